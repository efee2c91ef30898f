// Which hint fits a refused device node: see accesshint.h.
#include "accesshint.h"
#include <stdio.h>
#include <sys/stat.h>

const char udevRuleName[] = "70-tarnivel.rules";
// udev's own order (udev(7)): the administrator's, the run-time ones
// (written by other tools at boot), the local and the packaged ones.
const char *const udevRuleDirectories[udevRuleDirectoryCount] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                                                 "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                                                 "/lib/udev/rules.d"};

static const char groupHint[] =
    "Hint: the udev rule 70-tarnivel.rules gives the device to the group tarnivel; join it: "
    "sudo adduser $USER tarnivel, then log in again";
static const char ruleHint[] = "Hint: install the udev rule 70-tarnivel.rules (in the tarnivel package) and "
                               "replug the device, so that the desktop user may open it";

bool udevRuleInstalled(const char *const *directories, size_t count, const char *name)
{
    for (size_t i = 0; i < count; i++) {
        char path[512];
        int length = snprintf(path, sizeof path, "%s/%s", directories[i], name);
        if (length < 0 || (size_t)length >= sizeof path)
            continue;
        struct stat file;
        if (stat(path, &file) != 0)
            continue;
        // udev takes the first folder's file of a name and ignores the
        // others: a mask there hides the package's rule.
        return !S_ISCHR(file.st_mode);
    }
    return false;
}

const char *accessDeniedHint(const char *const *directories, size_t count)
{
    return udevRuleInstalled(directories, count, udevRuleName) ? groupHint : ruleHint;
}
