// The native protocol spoken directly, as notify.cpp speaks the notify
// protocol: a datagram of "FIELD=value\n" lines, bounded here, which
// journald takes whole or not at all.
#include "journal.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "events.h"

static const char journalSocket[] = "/run/systemd/journal/socket";

// Whether standard error is the stream systemd connected to the journal:
// JOURNAL_STREAM is "device:inode" of it (systemd.exec(5)). A redirected
// standard error, in a test or a shell, keeps the words.
static bool stderrIsJournal()
{
    const char *stream = getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
        return false;
    unsigned long long device, inode;
    char end;
    if (sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2)
        return false;
    struct stat error;
    return fstat(STDERR_FILENO, &error) == 0 && (unsigned long long)error.st_dev == device &&
           (unsigned long long)error.st_ino == inode;
}

// Appends "text\n"; false when the entry would not fit.
static bool addField(char *entry, size_t capacity, size_t *used, const char *text)
{
    size_t length = strlen(text);
    if (memchr(text, '\n', length) || *used + length + 1 > capacity)
        return false;
    memcpy(entry + *used, text, length);
    entry[*used + length] = '\n';
    *used += length + 1;
    return true;
}

static bool sendEntry(const char *entry, size_t length)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, journalSocket, sizeof journalSocket);
    // MSG_DONTWAIT: a journal that is slow to read loses the entry to
    // standard error; the heartbeat loop waits on nothing but the device.
    ssize_t sent;
    do
        sent = sendto(fd, entry, length, MSG_NOSIGNAL | MSG_DONTWAIT, (struct sockaddr *)&address,
                      (socklen_t)(offsetof(struct sockaddr_un, sun_path) + sizeof journalSocket));
    while (sent < 0 && errno == EINTR);
    close(fd);
    return sent == (ssize_t)length;
}

enum { journalEntryCapacity = 2048 };

static void writeEntry(const char *messageId, int priority, const char *message, const char *const *fields,
                       int fieldCount)
{
    if (stderrIsJournal()) {
        char entry[journalEntryCapacity];
        char line[512];
        size_t used = 0;
        bool fits = true;
        snprintf(line, sizeof line, "MESSAGE=%s", message);
        fits = fits && addField(entry, sizeof entry, &used, line);
        if (messageId) {
            snprintf(line, sizeof line, "MESSAGE_ID=%s", messageId);
            fits = fits && addField(entry, sizeof entry, &used, line);
        }
        snprintf(line, sizeof line, "PRIORITY=%d", priority);
        fits = fits && addField(entry, sizeof entry, &used, line);
        fits = fits && addField(entry, sizeof entry, &used, "SYSLOG_IDENTIFIER=tarniveld");
        for (int i = 0; i < fieldCount; i++)
            fits = fits && addField(entry, sizeof entry, &used, fields[i]);
        if (fits && sendEntry(entry, used))
            return;
    }
    fprintf(stderr, "%s\n", message);
}

void journalEvent(int event, const char *message, const char *const *fields, int fieldCount)
{
    const EventInfo *info = eventInfo(event);
    writeEntry(info ? info->messageId : NULL, info ? info->priority : 6, message, fields, fieldCount);
}

void journalLine(int priority, const char *message)
{
    writeEntry(NULL, priority, message, NULL, 0);
}
