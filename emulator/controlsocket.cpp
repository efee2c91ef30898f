// The Linux side of controlpipe.h: the device host's sockets live in one
// folder per instance; a control command is one connection, one line out,
// the reply read until the host closes it.
#include "controlpipe.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

std::string emulatorSocketDir(const std::string &instance)
{
    const char *base = getenv("TARNIVEL_EMULATOR_DIR");
    return std::string(base && *base ? base : "/tmp") + "/tarnivel-emu-" + instance;
}

std::string emulatorControlPath(const std::string &instance)
{
    return emulatorSocketDir(instance) + "/control";
}

std::string emulatorDevicePath(const std::string &instance, int index)
{
    return emulatorSocketDir(instance) + "/" + std::to_string(index);
}

int emulatorConnect(const std::string &path, int type)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

namespace {

double clockMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

}  // namespace

bool emulatorExchange(const std::string &instance, const std::string &line, std::string &reply, unsigned waitMs)
{
    reply.clear();
    int fd = emulatorConnect(emulatorControlPath(instance), SOCK_STREAM);
    if (fd < 0)
        return false;
    std::string out = line + "\n";
    size_t sent = 0;
    while (sent < out.size()) {
        ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        sent += (size_t)n;
    }
    // A long log takes the host a while to write; what bounds the wait is
    // the host going quiet, not the reply's size.
    double quietSince = clockMs();
    char buffer[65536];
    for (;;) {
        struct pollfd watch = {fd, POLLIN, 0};
        int ready = poll(&watch, 1, 50);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (clockMs() - quietSince > waitMs)
                break;
            continue;
        }
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            close(fd);
            return got == 0 && !reply.empty();
        }
        reply.append(buffer, (size_t)got);
        quietSince = clockMs();
    }
    close(fd);
    return false;
}
