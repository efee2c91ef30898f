// The notify protocol spoken directly: it is stable and small, and linking
// libsystemd for it would map its compression and crypto libraries into a
// process that guards the machine.
#include "notify.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The address NOTIFY_SOCKET names: a path ("/run/systemd/notify") or, after
// a leading '@', an abstract name, whose bytes are the name exactly with no
// terminator. A name that does not fit is refused, never cut: a cut name
// would be some other socket.
static bool notifyAddress(const char *name, struct sockaddr_un *address, socklen_t *length)
{
    size_t size = strlen(name);
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (name[0] == '/' && size < sizeof address->sun_path) {
        memcpy(address->sun_path, name, size + 1);
        *length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + size + 1);
        return true;
    }
    if (name[0] == '@' && size >= 2 && size <= sizeof address->sun_path) {
        // sun_path[0] stays 0: the abstract namespace.
        memcpy(address->sun_path + 1, name + 1, size - 1);
        *length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + size);
        return true;
    }
    return false;
}

int notifyManager(const char *message)
{
    const char *name = getenv("NOTIFY_SOCKET");
    if (!name || !*name)
        return notifyNoSocket;
    struct sockaddr_un address;
    socklen_t length;
    if (!notifyAddress(name, &address, &length))
        return notifyBadSocket;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return notifySendFailed;
    // MSG_DONTWAIT: a manager that is slow to read loses a message; the
    // heartbeat loop never waits on anything but the device.
    ssize_t sent;
    do
        sent = sendto(fd, message, strlen(message), MSG_NOSIGNAL | MSG_DONTWAIT, (struct sockaddr *)&address, length);
    while (sent < 0 && errno == EINTR);
    close(fd);
    return sent == (ssize_t)strlen(message) ? notifySent : notifySendFailed;
}
