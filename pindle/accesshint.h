// The hint after "Access to device denied" on Linux, chosen by whether the
// udev rule that hands the device to the group tarnivel is in place. POSIX
// only; the folders are a parameter so the tests need no root-owned paths.
#pragma once
#include <stddef.h>

// The rule's file name and the folders udev reads rules from, in udev's
// order (a file in an earlier one hides one of the same name in a later
// one): the program looks there and nowhere else.
extern const char udevRuleName[];
extern const char *const udevRuleDirectories[];
enum { udevRuleDirectoryCount = 5 };

// True when the first of directories that holds a file called name holds a
// rule there, not a mask (a link to /dev/null, which udev reads as "no
// rule"). Names that don't fit a path buffer count as absent.
bool udevRuleInstalled(const char *const *directories, size_t count, const char *name);

// The hint line (no line end) for a refused device node: how to join the
// group when the rule is installed, where to get the rule when not.
const char *accessDeniedHint(const char *const *directories, size_t count);
