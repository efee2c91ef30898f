// Small files replaced whole: a reader sees the old file or the new one,
// never a part, even across a power loss.
#pragma once
#include <stddef.h>

// The two halves of a replacement. writeTemporary writes data to temporary
// with the given mode (the umask not applied), fsynced when durable;
// renameTemporary renames it over path, and syncFolder fsyncs path's folder.
// Each gives 0 or the errno of what failed; a failed half removes temporary.
int writeTemporary(const char *temporary, const char *data, size_t length, int mode, bool durable);
int renameTemporary(const char *temporary, const char *path);
int syncFolder(const char *path);

// The whole replacement through path + ".new".
int replaceFile(const char *path, const char *data, size_t length, int mode, bool durable);

// Reads at most capacity bytes of path. The length read; -1 with errno set
// when it cannot be read, -2 when it holds more than capacity.
long readSmallFile(const char *path, char *out, size_t capacity);
