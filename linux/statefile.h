// Small files replaced whole: a reader sees the old file or the new one,
// never a part, even across a power loss.
#pragma once
#include <stddef.h>

// Writes a temporary file beside path with the given mode (the umask not
// applied), renames it over path and, when durable, fsyncs the file before
// and the folder after. 0, or the errno of the step that failed (the
// temporary file then removed).
int replaceFile(const char *path, const char *data, size_t length, int mode, bool durable);

// Reads at most capacity bytes of path. The length read; -1 with errno set
// when it cannot be read, -2 when it holds more than capacity.
long readSmallFile(const char *path, char *out, size_t capacity);
