// The device host on Linux: holds the emulated devices of one scenario and
// serves each reachable interface as a Unix seqpacket socket (one message a
// request, like the Windows host's message-mode pipes), plus a stream
// socket for control lines. Everything the devices do is in the portable
// rig; this file adds the sockets, the clock and one poll loop.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "controlpipe.h"
#include "hostoptions.h"
#include "rig.h"
#include "wire.h"

namespace {

// The greeting a device socket sends on connect: the open went through, or
// the node refused this user (the stand-in then fails with EACCES).
const uint8_t greetingOpen[wireHeaderSize] = {wireReplyOk, 0, 0, 0};
const uint8_t greetingDenied[wireHeaderSize] = {wireReplyFailed, 0, 0, 0};

enum { tickMs = 20, listenBacklog = 64, maxClients = 4096 };

struct Client {
    int fd;
    int index;            // the interface, or -1 for a control connection
    unsigned generation;  // of the device when it was opened
    std::string in, out;  // control: the line read so far, the reply left to write
    bool replying;
};

Rig rig;
HostOptions host;  // as the command line gave it
std::string socketDir;
std::vector<int> listening;  // per interface, -1 when its path does not exist
int controlFd = -1;
std::vector<Client> clients;
struct timespec clockStart;
volatile sig_atomic_t stopSignal = 0;

double nowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - clockStart.tv_sec) * 1000.0 + (now.tv_nsec - clockStart.tv_nsec) / 1e6;
}

void onStopSignal(int)
{
    stopSignal = 1;
}

// Empty when the whole text reached the file, including the flush and
// the close (where a full disk shows); otherwise what failed and why.
std::string writeFileAll(const std::string &path, const std::string &text, bool append)
{
    FILE *file = fopen(path.c_str(), append ? "ab" : "wb");
    if (!file)
        return "cannot open " + path + ": " + strerror(errno);
    int error = 0;
    if (fwrite(text.data(), 1, text.size(), file) != text.size() || fflush(file) != 0)
        error = errno != 0 ? errno : EIO;
    if (fclose(file) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    if (error != 0)
        return "cannot write " + path + ": " + strerror(error);
    return std::string();
}

// The EEPROM into the state file through a temporary beside it, renamed
// over it only once it was written whole: a failed step keeps the old file.
void saveState(const std::string &text)
{
    std::string temporary = host.statePath + ".new";
    std::string failure = writeFileAll(temporary, text, false);
    if (failure.empty() && rename(temporary.c_str(), host.statePath.c_str()) != 0)
        failure = "cannot rename " + temporary + ": " + strerror(errno);
    if (failure.empty())
        return;
    unlink(temporary.c_str());
    fprintf(stderr, "devicehost: state file %s not saved, the old one is kept (%s)\n", host.statePath.c_str(),
            failure.c_str());
}

// Log lines to the log file; the EEPROM to the state file, whole or not at all.
void persist()
{
    RigFileWrites writes = rigTakeFileWrites(rig, "\n");
    if (!writes.logLines.empty())  // kept only when there is a log file
        writeFileAll(host.logPath, writes.logLines, true);
    if (writes.stateChanged && !host.statePath.empty())
        saveState(writes.stateText);
}

int listenOn(const std::string &path, int type)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    if (bind(fd, (struct sockaddr *)&address, sizeof address) != 0 || listen(fd, listenBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connections end by closing at once (a dead handle fails its next call);
// the records go in sweepClients, so none moves while a handler runs.
void endClient(Client &client)
{
    if (client.fd >= 0)
        close(client.fd);
    client.fd = -1;
}

void sweepClients()
{
    size_t kept = 0;
    for (size_t c = 0; c < clients.size(); c++) {
        if (clients[c].fd < 0)
            continue;
        if (kept != c)
            clients[kept] = std::move(clients[c]);
        kept++;
    }
    clients.resize(kept);
}

// Brings the sockets in line with the rig: a path for every reachable
// interface; once a device has left (or came back as a new session), its
// path is gone and every connection on the old one is closed.
void reconcile()
{
    for (size_t i = 0; i < rig.interfaces.size(); i++) {
        bool want = rigReachable(rig, (int)i);
        if (want && listening[i] < 0) {
            listening[i] = listenOn(emulatorDevicePath(host.instanceName, (int)i), SOCK_SEQPACKET);
        } else if (!want && listening[i] >= 0) {
            close(listening[i]);
            listening[i] = -1;
            unlink(emulatorDevicePath(host.instanceName, (int)i).c_str());
        }
    }
    for (Client &client : clients) {
        if (client.index < 0 || client.fd < 0)
            continue;
        const DeviceModel &device = rig.interfaces[client.index].device;
        if (!device.plugged || device.generation != client.generation)
            endClient(client);
    }
}

void acceptDevice(int index)
{
    int fd = accept4(listening[index], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (clients.size() >= maxClients) {
        close(fd);  // no greeting: the stand-in takes it as a device gone
        return;
    }
    if (!rigServed(rig, index)) {
        rigOpenDenied(rig, index, nowMs());
        send(fd, greetingDenied, sizeof greetingDenied, MSG_NOSIGNAL);
        close(fd);
        return;
    }
    unsigned generation = rigOpen(rig, index, nowMs());
    if (send(fd, greetingOpen, sizeof greetingOpen, MSG_NOSIGNAL) != (ssize_t)sizeof greetingOpen) {
        rigClose(rig, index, nowMs());
        close(fd);
        return;
    }
    clients.push_back(Client{fd, index, generation, std::string(), std::string(), false});
}

void acceptControl()
{
    int fd = accept4(controlFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (clients.size() >= maxClients) {
        close(fd);
        return;
    }
    clients.push_back(Client{fd, -1, 0, std::string(), std::string(), false});
}

// One request on a device connection. False when the connection ends.
bool serveDevice(Client &client)
{
    uint8_t message[wireMaxMessage];
    // MSG_TRUNC: the real size of a message too long for any request.
    ssize_t got = recv(client.fd, message, sizeof message, MSG_TRUNC);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    if (got == 0 || got > (ssize_t)sizeof message) {
        if (got == 0)
            rigClose(rig, client.index, nowMs());
        return false;
    }
    uint8_t reply[wireMaxMessage];
    int length = rigRequest(rig, client.index, client.generation, message, (int)got, nowMs(), reply);
    if (length < 0)
        return false;  // the device left, or nonsense: the handle is dead
    // Sent before the sockets follow the rig, so a restart command is
    // answered before the device leaves.
    return send(client.fd, reply, (size_t)length, MSG_NOSIGNAL | MSG_DONTWAIT) == length;
}

// Reads a control line; once it is whole, the reply is queued.
bool readControl(Client &client)
{
    char buffer[4096];
    ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    if (got == 0 && client.in.empty())
        return false;
    client.in.append(buffer, (size_t)got);
    size_t end = client.in.find('\n');
    if (end == std::string::npos && got > 0 && client.in.size() <= rigMaxLine)
        return true;
    if (end == std::string::npos && client.in.size() > rigMaxLine) {
        client.out = "error line too long\n";
    } else {
        std::string line = client.in.substr(0, end);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        client.out = rigControl(rig, line, nowMs());
        reconcile();
        persist();
    }
    client.in.clear();
    client.replying = true;
    return true;
}

// Writes what it can of the reply; false once it is all out (the
// connection then closes, which ends the reply for the reader).
bool writeControl(Client &client)
{
    while (!client.out.empty()) {
        ssize_t sent = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
            return errno == EAGAIN || errno == EINTR;
        client.out.erase(0, (size_t)sent);
    }
    return false;
}

// The instance's folder: made for this user alone, or taken over from a
// host that ended without clearing it. False when another host answers.
bool claimSocketDir()
{
    if (mkdir(socketDir.c_str(), 0700) != 0) {
        struct stat info;
        if (errno != EEXIST || lstat(socketDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != geteuid()) {
            fprintf(stderr, "devicehost: cannot use the folder %s\n", socketDir.c_str());
            return false;
        }
        std::string reply;
        if (emulatorExchange(host.instanceName, "ping", reply, 500)) {
            fprintf(stderr, "devicehost: instance \"%s\" is already running\n", host.instanceName.c_str());
            return false;
        }
    }
    return true;
}

// After "quit", the host ends once its replies are out.
bool replying()
{
    for (const Client &client : clients)
        if (client.index < 0 && client.replying && client.fd >= 0)
            return true;
    return false;
}

void removeSockets()
{
    for (size_t i = 0; i < listening.size(); i++)
        if (listening[i] >= 0)
            unlink(emulatorDevicePath(host.instanceName, (int)i).c_str());
    unlink(emulatorControlPath(host.instanceName).c_str());
    rmdir(socketDir.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    int refused = hostStart(argc, argv, "devicehost", host, rig);
    if (refused)
        return refused;
    // hidraw hands a feature transfer's length to the device as it is; the
    // device takes its own report's 9 bytes (id and 8) and refuses others.
    rig.reportSize = 9;
    long parentId = (long)host.parentId;

    socketDir = emulatorSocketDir(host.instanceName);
    struct sockaddr_un probe;
    if (emulatorDevicePath(host.instanceName, rigMaxInterfaces).size() >= sizeof probe.sun_path) {
        fprintf(stderr, "devicehost: the socket folder %s is too long for a socket path\n", socketDir.c_str());
        return 2;
    }
    if (!claimSocketDir())
        return 2;

    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop;
    memset(&stop, 0, sizeof stop);
    stop.sa_handler = onStopSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    clock_gettime(CLOCK_MONOTONIC, &clockStart);
    listening.assign(rig.interfaces.size(), -1);
    rigPowerUp(rig, nowMs());
    reconcile();
    controlFd = listenOn(emulatorControlPath(host.instanceName), SOCK_STREAM);
    if (controlFd < 0) {
        fprintf(stderr, "devicehost: cannot listen on %s: %s\n", emulatorControlPath(host.instanceName).c_str(),
                strerror(errno));
        removeSockets();
        return 2;
    }

    std::vector<struct pollfd> watch;
    std::vector<int> owner;  // what each watched descriptor is: -2 control listener, -1 - i an interface, >= 0 a client
    while (!stopSignal && !(rig.quit && !replying())) {
        watch.clear();
        owner.clear();
        watch.push_back({controlFd, POLLIN, 0});
        owner.push_back(-2);
        for (size_t i = 0; i < listening.size(); i++) {
            if (listening[i] < 0)
                continue;
            watch.push_back({listening[i], POLLIN, 0});
            owner.push_back(-3 - (int)i);
        }
        for (size_t c = 0; c < clients.size(); c++) {
            watch.push_back({clients[c].fd, (short)(clients[c].replying ? POLLOUT : POLLIN), 0});
            owner.push_back((int)c);
        }
        int ready = poll(watch.data(), watch.size(), tickMs);
        if (ready < 0 && errno != EINTR)
            break;
        // Clients first; new connections are accepted after, so the
        // numbers in owner still hold.
        for (size_t w = 0; ready > 0 && w < watch.size(); w++) {
            if (!watch[w].revents || owner[w] < 0)
                continue;
            Client &client = clients[owner[w]];
            if (client.fd < 0)
                continue;  // ended by a control command just now
            bool keep;
            if (client.index >= 0)
                keep = serveDevice(client);
            else if (client.replying)
                keep = writeControl(client);
            else
                keep = readControl(client);
            if (!keep)
                endClient(client);
        }
        for (size_t w = 0; ready > 0 && w < watch.size(); w++) {
            if (!watch[w].revents || owner[w] >= 0)
                continue;
            if (owner[w] == -2)
                acceptControl();
            else if (listening[-3 - owner[w]] >= 0)
                acceptDevice(-3 - owner[w]);
        }
        rigTick(rig, nowMs());
        reconcile();
        persist();
        sweepClients();
        if (parentId > 0 && kill((pid_t)parentId, 0) != 0 && errno == ESRCH)
            break;
    }
    for (Client &client : clients)
        endClient(client);
    persist();
    removeSockets();
    return 0;
}
