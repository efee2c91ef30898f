// The atomic replacement and the bounded read of statefile.h.
#include "statefile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Replaces a file by writing a temporary one beside it and renaming that over the old name, and
// reads a file into a bounded buffer. replaceFile runs the steps in order: writeTemporary,
// renameTemporary, then syncFolder when the result must be durable. The writing functions return 0
// or an errno value, and a failure before the rename is done leaves the old file as it was.
// writeAll carries on after short writes and interrupted calls, and reports a write that takes
// nothing as EIO.
static int writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t wrote = write(fd, data, length);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : EIO;
        data += wrote;
        length -= (size_t)wrote;
    }
    return 0;
}

int writeTemporary(const char *temporary, const char *data, size_t length, int mode, bool durable)
{
    // O_NOFOLLOW and O_TRUNC: a link left at the temporary name is not
    // followed, a file left there by a write cut short is written over.
    int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    // The mode given to open is narrowed by the umask; fchmod sets exactly the one asked for,
    // before any data goes in.
    int failure = fchmod(fd, (mode_t)mode) == 0 ? 0 : errno;
    if (!failure)
        failure = writeAll(fd, data, length);
    // The data must reach the disk before the rename does, or a power loss could leave the final
    // name on an incomplete file.
    if (!failure && durable && fsync(fd) != 0)
        failure = errno;
    // An error from close counts too, but doesn't hide an earlier one.
    if (close(fd) != 0 && !failure)
        failure = errno;
    if (failure)
        unlink(temporary);
    return failure;
}

int renameTemporary(const char *temporary, const char *path)
{
    if (rename(temporary, path) == 0)
        return 0;
    // Saved first, since unlink may change errno.
    int failure = errno;
    unlink(temporary);
    return failure;
}

// A rename is a change to the folder, so the folder needs its own fsync to outlast a power loss.
// "/a/b" syncs "/a", "/b" syncs "/", and a bare "b" syncs ".".
int syncFolder(const char *path)
{
    char folder[512];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '/');
    if (slash && slash != folder)
        *slash = 0;
    else
        snprintf(folder, sizeof folder, slash ? "/" : ".");
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    int synced = fsync(dir) == 0 ? 0 : errno;
    close(dir);
    return synced;
}

int replaceFile(const char *path, const char *data, size_t length, int mode, bool durable)
{
    char temporary[512];
    if (snprintf(temporary, sizeof temporary, "%s.new", path) >= (int)sizeof temporary)
        return ENAMETOOLONG;
    int failure = writeTemporary(temporary, data, length, mode, durable);
    if (!failure)
        failure = renameTemporary(temporary, path);
    // A failure here is returned although the new file is already in place.
    if (!failure && durable)
        failure = syncFolder(path);
    return failure;
}

// Returns the byte count, -1 with errno set, or -2 when the file exceeds capacity: with a capacity
// of 4, a 4-byte file gives 4 and a 5-byte one -2. No terminator is added.
long readSmallFile(const char *path, char *out, size_t capacity)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t used = 0;
    for (;;) {
        char *at = out + used;
        size_t room = capacity - used;
        char spare;
        // One byte past the capacity tells a file that is too big.
        ssize_t got = room > 0 ? read(fd, at, room) : read(fd, &spare, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int failure = errno;
            close(fd);
            errno = failure;
            return -1;
        }
        if (got == 0)
            break;
        if (room == 0) {
            close(fd);
            return -2;
        }
        used += (size_t)got;
    }
    close(fd);
    return (long)used;
}
