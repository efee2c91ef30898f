// The device host: holds the emulated devices of one scenario and serves
// each openable interface as a message-mode named pipe, plus a control pipe.
// Everything the devices do is in the portable rig; this file adds the
// pipes, the clock and a few threads around one I/O completion port (a
// thread per pipe instance would run Wine out of file descriptors with a
// hundred interfaces).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "hostoptions.h"
#include "rig.h"
#include "wire.h"

namespace {

// Instances kept waiting per pipe, so that clients opening in quick
// succession (searches of several programs racing) never find it busy.
const int waitingPerPipe = 8;
const int workerThreads = 4;
const size_t replyPiece = 32768;

CRITICAL_SECTION rigLock;  // guards everything below and the rig
Rig rig;
HostOptions host;  // as the command line gave it
LARGE_INTEGER clockStart, clockFrequency;
HANDLE quitEvent;
HANDLE port;

struct Instance;

// One listening period of a pipe: for a device from plug to unplug, for
// the control pipe the life of the process (index -1).
struct Epoch {
    int index;
    unsigned generation;
    bool gone;
    int waiting;
    std::set<Instance *> instances;
};

enum InstanceState { instanceConnecting, instanceReading, instanceWriting };

// A pipe instance always has exactly one overlapped operation outstanding
// while rigLock is free; its completion decides the next one.
struct Instance {
    OVERLAPPED overlapped;
    HANDLE pipe;
    Epoch *epoch;
    InstanceState state;
    bool tooLong;
    uint8_t buffer[(int)rigMaxLine > (int)wireMaxMessage ? (int)rigMaxLine : (int)wireMaxMessage];
    std::string out;  // reply still to write
    size_t outOffset;
};

Epoch *control;
std::vector<Epoch *> listening;  // per interface, null when not served

double nowMs()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)(now.QuadPart - clockStart.QuadPart) * 1000.0 / (double)clockFrequency.QuadPart;
}

std::string pipeName(const Epoch *epoch)
{
    return "\\\\.\\pipe\\tarnivel-emu-" + host.instanceName + "-" +
           (epoch->index < 0 ? std::string("control") : std::to_string(epoch->index));
}

HANDLE createPipe(const std::string &name, DWORD extraFlags)
{
    return CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extraFlags,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536,
                            65536, 0, nullptr);
}

void closeInstance(Instance *instance)
{
    if (instance->pipe != INVALID_HANDLE_VALUE)
        CloseHandle(instance->pipe);
    instance->pipe = INVALID_HANDLE_VALUE;
}

// Frees an instance whose last operation has completed; the epoch goes with
// its last instance once the device has left.
void freeInstance(Instance *instance)
{
    Epoch *epoch = instance->epoch;
    closeInstance(instance);
    epoch->instances.erase(instance);
    delete instance;
    if (epoch->gone && epoch->instances.empty())
        delete epoch;
}

void startRead(Instance *instance);
void startConnect(Epoch *epoch, HANDLE pipe);
void onConnected(Instance *instance);

// Keeps waitingPerPipe instances listening.
void fillWaiting(Epoch *epoch)
{
    for (int attempt = 0; attempt < 2 * waitingPerPipe && !epoch->gone && epoch->waiting < waitingPerPipe; attempt++) {
        HANDLE pipe = createPipe(pipeName(epoch), 0);
        if (pipe == INVALID_HANDLE_VALUE)
            return;
        startConnect(epoch, pipe);
    }
}

void startConnect(Epoch *epoch, HANDLE pipe)
{
    Instance *instance = new Instance;
    memset(&instance->overlapped, 0, sizeof instance->overlapped);
    instance->pipe = pipe;
    instance->epoch = epoch;
    instance->state = instanceConnecting;
    instance->tooLong = false;
    instance->outOffset = 0;
    epoch->instances.insert(instance);
    if (!CreateIoCompletionPort(pipe, port, 0, 0)) {
        freeInstance(instance);
        return;
    }
    BOOL done = ConnectNamedPipe(pipe, &instance->overlapped);
    DWORD error = GetLastError();
    if (!done && error == ERROR_IO_PENDING) {
        epoch->waiting++;
    } else if (!done && error == ERROR_PIPE_CONNECTED) {
        onConnected(instance);  // a client came first; no completion will follow
    } else if (done) {
        epoch->waiting++;  // completed at once; the completion still arrives
    } else {
        freeInstance(instance);
    }
}

void onConnected(Instance *instance)
{
    if (instance->epoch->index >= 0)
        rigOpen(rig, instance->epoch->index, nowMs());
    startRead(instance);
}

void startRead(Instance *instance)
{
    memset(&instance->overlapped, 0, sizeof instance->overlapped);
    instance->state = instanceReading;
    DWORD size = instance->epoch->index < 0 ? (DWORD)rigMaxLine : (DWORD)wireMaxMessage;
    if (!ReadFile(instance->pipe, instance->buffer, size, nullptr, &instance->overlapped) &&
        GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
        // Failed without queuing a completion: the client is gone.
        if (instance->epoch->index >= 0 && !instance->epoch->gone)
            rigClose(rig, instance->epoch->index, nowMs());
        freeInstance(instance);
    }
}

void startWrite(Instance *instance, const void *data, DWORD size)
{
    memset(&instance->overlapped, 0, sizeof instance->overlapped);
    instance->state = instanceWriting;
    if (!WriteFile(instance->pipe, data, size, nullptr, &instance->overlapped) && GetLastError() != ERROR_IO_PENDING)
        freeInstance(instance);
}

void writeNextPiece(Instance *instance)
{
    size_t left = instance->out.size() - instance->outOffset;
    DWORD piece = (DWORD)(left < replyPiece ? left : replyPiece);
    const char *data = instance->out.data() + instance->outOffset;
    instance->outOffset += piece;
    startWrite(instance, data, piece);
}

std::string errorText(const char *what, const std::string &path, DWORD error)
{
    return std::string(what) + " " + path + ": error " + std::to_string((unsigned long)error);
}

// Empty when the whole text reached the file, including the close;
// otherwise what failed and the system's error code.
std::string writeFileAll(const std::string &path, const std::string &text, bool append)
{
    HANDLE file = CreateFileA(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return errorText("cannot open", path, GetLastError());
    DWORD written = 0, error = 0;
    if (!WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr))
        error = GetLastError();
    else if (written != text.size())
        error = ERROR_DISK_FULL;  // a short write without an error
    if (!CloseHandle(file) && error == 0)
        error = GetLastError();
    if (error != 0)
        return errorText("cannot write", path, error);
    return std::string();
}

// The EEPROM into the state file through a temporary beside it, moved
// over it only once it was written whole: a failed step keeps the old file.
void saveState(const std::string &text)
{
    std::string temporary = host.statePath + ".new";
    std::string failure = writeFileAll(temporary, text, false);
    if (failure.empty() && !MoveFileExA(temporary.c_str(), host.statePath.c_str(), MOVEFILE_REPLACE_EXISTING))
        failure = errorText("cannot rename", temporary, GetLastError());
    if (failure.empty())
        return;
    DeleteFileA(temporary.c_str());
    fprintf(stderr, "devicehost: state file %s not saved, the old one is kept (%s)\n", host.statePath.c_str(),
            failure.c_str());
}

// Log lines to the log file; the EEPROM to the state file, whole or not at all.
void persist()
{
    RigFileWrites writes = rigTakeFileWrites(rig, "\r\n");
    if (!writes.logLines.empty())  // kept only when there is a log file
        writeFileAll(host.logPath, writes.logLines, true);
    if (writes.stateChanged && !host.statePath.empty())
        saveState(writes.stateText);
}

// Brings the pipes in line with the rig: serve what is plugged, close
// what left. Once this returns for a device that left, its path no longer
// opens and every handle on it is dead.
void reconcile()
{
    for (size_t i = 0; i < rig.interfaces.size(); i++) {
        bool want = rigServed(rig, (int)i);
        if (want && !listening[i]) {
            listening[i] = new Epoch{(int)i, rig.interfaces[i].device.generation, false, 0, {}};
            fillWaiting(listening[i]);
        } else if (want) {
            fillWaiting(listening[i]);  // tops up after a failed creation
        } else if (listening[i]) {
            Epoch *epoch = listening[i];
            listening[i] = nullptr;
            epoch->gone = true;
            // Closed, not disconnected: a reply already written (to the
            // restart command) stays readable by its client.
            for (Instance *instance : epoch->instances)
                closeInstance(instance);
            if (epoch->instances.empty())
                delete epoch;
        }
    }
}

void onDeviceRequest(Instance *instance, DWORD got)
{
    Epoch *epoch = instance->epoch;
    int length =
        rigRequest(rig, epoch->index, epoch->generation, instance->buffer, (int)got, nowMs(), instance->buffer);
    if (length < 0) {
        freeInstance(instance);  // the device left, or nonsense: the handle is dead
        reconcile();
        return;
    }
    // The reply is queued before the pipes follow the rig, so that a restart
    // command is answered before the device leaves.
    startWrite(instance, instance->buffer, (DWORD)length);
    reconcile();
}

void onControlLine(Instance *instance, DWORD got)
{
    std::string reply;
    if (instance->tooLong) {
        instance->tooLong = false;
        reply = "error line too long\n";
    } else {
        std::string text((const char *)instance->buffer, got);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        reply = rigControl(rig, text, nowMs());
        reconcile();
        persist();
        if (rig.quit)
            SetEvent(quitEvent);
    }
    instance->out.swap(reply);
    instance->outOffset = 0;
    writeNextPiece(instance);
}

void onCompletion(Instance *instance, BOOL ok, DWORD bytes, DWORD error)
{
    Epoch *epoch = instance->epoch;
    if (instance->pipe == INVALID_HANDLE_VALUE) {
        freeInstance(instance);  // closed under it: the device left
        return;
    }
    switch (instance->state) {
    case instanceConnecting:
        epoch->waiting--;
        fillWaiting(epoch);  // the next instance first
        if (ok || error == ERROR_PIPE_CONNECTED)
            onConnected(instance);
        else
            freeInstance(instance);
        return;
    case instanceReading:
        if (!ok && error == ERROR_MORE_DATA) {
            if (epoch->index >= 0) {
                freeInstance(instance);  // no request is that long
                return;
            }
            instance->tooLong = true;  // drain the rest, then say so
            startRead(instance);
            return;
        }
        if (!ok) {
            if (epoch->index >= 0 && !epoch->gone)
                rigClose(rig, epoch->index, nowMs());
            freeInstance(instance);
            return;
        }
        if (epoch->index >= 0)
            onDeviceRequest(instance, bytes);
        else
            onControlLine(instance, bytes);
        return;
    case instanceWriting:
        if (!ok) {
            freeInstance(instance);
        } else if (instance->outOffset < instance->out.size()) {
            writeNextPiece(instance);
        } else {
            instance->out.clear();
            startRead(instance);
        }
        return;
    }
}

DWORD WINAPI worker(void *)
{
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED *overlapped = nullptr;
        BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE);
        DWORD error = ok ? 0 : GetLastError();
        if (!overlapped) {
            if (!ok)
                return 0;
            continue;
        }
        EnterCriticalSection(&rigLock);
        onCompletion((Instance *)overlapped, ok, bytes, error);
        LeaveCriticalSection(&rigLock);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int refused = hostStart(argc, argv, "devicehost.exe", host, rig);
    if (refused)
        return refused;
    DWORD parentId = (DWORD)host.parentId;

    QueryPerformanceFrequency(&clockFrequency);
    QueryPerformanceCounter(&clockStart);
    InitializeCriticalSection(&rigLock);
    quitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    HANDLE parent = parentId ? OpenProcess(SYNCHRONIZE, FALSE, parentId) : nullptr;

    EnterCriticalSection(&rigLock);
    control = new Epoch{-1, 0, false, 0, {}};
    // The first control instance refuses a second host of the same name.
    HANDLE first = createPipe(pipeName(control), FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (first == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "devicehost: instance \"%s\" is already running\n", host.instanceName.c_str());
        return 2;
    }
    listening.assign(rig.interfaces.size(), nullptr);
    rigPowerUp(rig, nowMs());
    reconcile();
    startConnect(control, first);
    fillWaiting(control);
    LeaveCriticalSection(&rigLock);
    for (int i = 0; i < workerThreads; i++) {
        HANDLE thread = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
        if (thread)
            CloseHandle(thread);
    }

    HANDLE waits[2] = {quitEvent, parent};
    for (;;) {
        DWORD which = WaitForMultipleObjects(parent ? 2 : 1, waits, FALSE, 20);
        EnterCriticalSection(&rigLock);
        rigTick(rig, nowMs());
        reconcile();
        fillWaiting(control);
        persist();
        LeaveCriticalSection(&rigLock);
        if (which == WAIT_OBJECT_0 || which == WAIT_OBJECT_0 + 1)
            break;
    }
    // Let the "quit" reply reach its reader before the pipes close.
    Sleep(50);
    EnterCriticalSection(&rigLock);
    persist();
    LeaveCriticalSection(&rigLock);
    ExitProcess(0);
}
