// The device host: holds the emulated devices of one scenario and serves
// each openable interface as a message-mode named pipe, plus a control pipe.
// Everything the devices do is in the portable rig; this file adds the
// pipes, the threads and the clock.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "rig.h"
#include "wire.h"

namespace {

CRITICAL_SECTION rigLock;
Rig rig;
std::string instanceName;
std::string statePath;
std::string logPath;
LARGE_INTEGER clockStart, clockFrequency;
HANDLE quitEvent;

// One listening period of an interface: from plug to unplug. Its event is
// set when the interface leaves the bus; every pipe instance of the period
// then closes.
// Several instances wait at once, so that clients opening in quick
// succession (a search racing a search) never find the pipe busy.
const int listenersPerPipe = 4;

struct Epoch {
    int index;
    unsigned generation;
    HANDLE goneEvent;
    HANDLE listeners[listenersPerPipe];
};
std::vector<Epoch *> listening; // per interface, null when not served

double nowMs() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)(now.QuadPart - clockStart.QuadPart) * 1000.0 / (double)clockFrequency.QuadPart;
}

std::string pipeName(const std::string &suffix) {
    return "\\\\.\\pipe\\tarnivel-emu-" + instanceName + "-" + suffix;
}

DWORD WINAPI listenDevice(void *parameter);

// Brings the pipes in line with the rig: serve what is plugged, close what left.
// Called with rigLock held.
void reconcile() {
    for (size_t i = 0; i < rig.interfaces.size(); i++) {
        bool want = rigServed(rig, (int)i);
        if (want && !listening[i]) {
            Epoch *epoch = new Epoch{(int)i, rig.interfaces[i].device.generation,
                                     CreateEventA(nullptr, TRUE, FALSE, nullptr), {}};
            listening[i] = epoch;
            for (HANDLE &thread : epoch->listeners) thread = CreateThread(nullptr, 0, listenDevice, epoch, 0, nullptr);
        } else if (!want && listening[i]) {
            // Once this returns, the path no longer opens. The epoch stays
            // allocated: sessions of it may still hold it.
            Epoch *epoch = listening[i];
            listening[i] = nullptr;
            SetEvent(epoch->goneEvent);
            for (HANDLE thread : epoch->listeners) {
                if (!thread) continue;
                WaitForSingleObject(thread, 2000);
                CloseHandle(thread);
            }
        }
    }
}

void writeFileAll(const std::string &path, const std::string &text, bool append) {
    HANDLE file = CreateFileA(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
    CloseHandle(file);
}

bool readFileAll(const std::string &path, std::string &text, DWORD limit) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(file, nullptr);
    bool ok = size != INVALID_FILE_SIZE && size <= limit;
    if (ok) {
        text.resize(size);
        DWORD got = 0;
        ok = size == 0 || (ReadFile(file, &text[0], size, &got, nullptr) && got == size);
    }
    CloseHandle(file);
    return ok;
}

// Log lines to the file, the EEPROM to the state file. Called with rigLock held.
void persist() {
    if (!logPath.empty() && !rig.unwritten.empty()) {
        std::string text;
        for (const std::string &line : rig.unwritten) text += line + "\r\n";
        rig.unwritten.clear();
        writeFileAll(logPath, text, true);
    }
    if (!statePath.empty() && rig.eepromChanged) {
        rig.eepromChanged = false;
        std::string temporary = statePath + ".new";
        writeFileAll(temporary, rigStateText(rig), false);
        MoveFileExA(temporary.c_str(), statePath.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
}

// Waits for an overlapped operation or for the device to leave the bus.
// Returns false when it left (the operation is cancelled).
bool waitIo(HANDLE pipe, OVERLAPPED &overlapped, HANDLE goneEvent) {
    HANDLE events[2] = {overlapped.hEvent, goneEvent};
    DWORD which = WaitForMultipleObjects(goneEvent ? 2 : 1, events, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0) return true;
    CancelIo(pipe);
    DWORD ignored;
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    return false;
}

// Reads one message; false on a closed pipe, a message too long or the device gone.
bool readMessage(HANDLE pipe, HANDLE goneEvent, HANDLE ioEvent, uint8_t *buffer, DWORD size, DWORD &got,
                 bool &tooLong) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = ioEvent;
    tooLong = false;
    BOOL done = ReadFile(pipe, buffer, size, &got, &overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (!waitIo(pipe, overlapped, goneEvent)) return false;
        done = GetOverlappedResult(pipe, &overlapped, &got, FALSE);
    }
    if (!done && GetLastError() == ERROR_MORE_DATA) {
        // Drain the rest of the message.
        tooLong = true;
        uint8_t scrap[512];
        DWORD more;
        for (;;) {
            OVERLAPPED next = {};
            next.hEvent = ioEvent;
            BOOL ok = ReadFile(pipe, scrap, sizeof scrap, &more, &next);
            if (!ok && GetLastError() == ERROR_IO_PENDING) {
                if (!waitIo(pipe, next, goneEvent)) return false;
                ok = GetOverlappedResult(pipe, &next, &more, FALSE);
            }
            if (ok) break;
            if (GetLastError() != ERROR_MORE_DATA) return false;
        }
        return true;
    }
    return done != FALSE;
}

bool writeMessage(HANDLE pipe, HANDLE goneEvent, HANDLE ioEvent, const void *data, DWORD size) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = ioEvent;
    DWORD written = 0;
    BOOL done = WriteFile(pipe, data, size, &written, &overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (!waitIo(pipe, overlapped, goneEvent)) return false;
        done = GetOverlappedResult(pipe, &overlapped, &written, FALSE);
    }
    return done && written == size;
}

struct Session {
    HANDLE pipe;
    Epoch *epoch; // null for the control pipe
};

DWORD WINAPI serveDevice(void *parameter) {
    Session session = *(Session *)parameter;
    delete (Session *)parameter;
    int index = session.epoch->index;
    HANDLE ioEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned generation = session.epoch->generation;
    EnterCriticalSection(&rigLock);
    // A client that slipped in as the device left gets a dead handle, unlogged.
    bool live = WaitForSingleObject(session.epoch->goneEvent, 0) != WAIT_OBJECT_0;
    if (live) rigOpen(rig, index, nowMs());
    LeaveCriticalSection(&rigLock);
    while (live) {
        uint8_t request[wireMaxMessage], reply[wireMaxMessage];
        DWORD got = 0;
        bool tooLong;
        if (!readMessage(session.pipe, session.epoch->goneEvent, ioEvent, request, sizeof request, got, tooLong)) {
            if (WaitForSingleObject(session.epoch->goneEvent, 0) != WAIT_OBJECT_0) {
                EnterCriticalSection(&rigLock);
                rigClose(rig, index, nowMs());
                LeaveCriticalSection(&rigLock);
            }
            break;
        }
        EnterCriticalSection(&rigLock);
        int length = tooLong ? -1 : rigRequest(rig, index, generation, request, (int)got, nowMs(), reply);
        reconcile();
        LeaveCriticalSection(&rigLock);
        if (length < 0) break; // device gone or nonsense: the handle is dead
        // The reply goes out even if this very request took the device off
        // the bus (restart): the server end is closed, not disconnected, so
        // the client still reads what is queued.
        if (!writeMessage(session.pipe, nullptr, ioEvent, reply, (DWORD)length)) break;
    }
    CloseHandle(session.pipe);
    CloseHandle(ioEvent);
    return 0;
}

DWORD WINAPI serveControl(void *parameter) {
    Session session = *(Session *)parameter;
    delete (Session *)parameter;
    HANDLE ioEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        char line[rigMaxLine + 1];
        DWORD got = 0;
        bool tooLong;
        if (!readMessage(session.pipe, nullptr, ioEvent, (uint8_t *)line, rigMaxLine, got, tooLong)) break;
        std::string reply;
        if (tooLong) {
            reply = "error line too long\n";
        } else {
            std::string text(line, got);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            EnterCriticalSection(&rigLock);
            reply = rigControl(rig, text, nowMs());
            reconcile();
            persist();
            if (rig.quit) SetEvent(quitEvent);
            LeaveCriticalSection(&rigLock);
        }
        // Long replies (the log) go out in pieces; the reader joins them.
        bool ok = true;
        for (size_t offset = 0; ok && offset < reply.size(); offset += 32768) {
            size_t piece = reply.size() - offset < 32768 ? reply.size() - offset : 32768;
            ok = writeMessage(session.pipe, nullptr, ioEvent, reply.data() + offset, (DWORD)piece);
        }
        if (!ok) break;
    }
    CloseHandle(session.pipe);
    CloseHandle(ioEvent);
    return 0;
}

// Keeps one pipe instance waiting for a client; each client gets its own
// thread. Ends when the epoch's device leaves (epoch null: the control pipe,
// which ends with the process).
void listenLoop(const std::string &name, Epoch *epoch, LPTHREAD_START_ROUTINE serve) {
    HANDLE ioEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE goneEvent = epoch ? epoch->goneEvent : nullptr;
    for (;;) {
        if (goneEvent && WaitForSingleObject(goneEvent, 0) == WAIT_OBJECT_0) break;
        HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            Sleep(50);
            continue;
        }
        OVERLAPPED overlapped = {};
        overlapped.hEvent = ioEvent;
        ResetEvent(ioEvent);
        BOOL connected = ConnectNamedPipe(pipe, &overlapped);
        DWORD error = GetLastError();
        if (!connected && error == ERROR_IO_PENDING) {
            if (!waitIo(pipe, overlapped, goneEvent)) {
                CloseHandle(pipe);
                break;
            }
            DWORD ignored;
            connected = GetOverlappedResult(pipe, &overlapped, &ignored, FALSE);
        } else if (!connected && error == ERROR_PIPE_CONNECTED) {
            connected = TRUE;
        }
        if (!connected) {
            CloseHandle(pipe);
            continue;
        }
        HANDLE thread = CreateThread(nullptr, 0, serve, new Session{pipe, epoch}, 0, nullptr);
        if (thread) CloseHandle(thread);
        else CloseHandle(pipe);
    }
    CloseHandle(ioEvent);
}

DWORD WINAPI listenDevice(void *parameter) {
    Epoch *epoch = (Epoch *)parameter;
    listenLoop(pipeName(std::to_string(epoch->index)), epoch, serveDevice);
    return 0;
}

DWORD WINAPI listenControl(void *) {
    listenLoop(pipeName("control"), nullptr, serveControl);
    return 0;
}

int usage(const char *why) {
    fprintf(stderr, "devicehost: %s\nusage: devicehost.exe --name <instance> --scenario <file> "
                    "[--state <file>] [--log <file>] [--parent <pid>]\n", why);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string scenarioPath;
    DWORD parentId = 0;
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        if (i + 1 >= argc) return usage("missing value");
        std::string value = argv[++i];
        if (option == "--name") instanceName = value;
        else if (option == "--scenario") scenarioPath = value;
        else if (option == "--state") statePath = value;
        else if (option == "--log") logPath = value;
        else if (option == "--parent") parentId = strtoul(value.c_str(), nullptr, 10);
        else return usage("unknown option");
    }
    if (!rigValidInstanceName(instanceName)) return usage("--name: 1-64 letters, digits, '-', '_' or '.'");
    std::string scenario;
    if (scenarioPath.empty() || !readFileAll(scenarioPath, scenario, 1 << 20))
        return usage("cannot read the scenario");
    std::string error;
    if (!rigParseScenario(rig, scenario, error)) {
        fprintf(stderr, "devicehost: %s: %s\n", scenarioPath.c_str(), error.c_str());
        return 2;
    }
    std::string state;
    if (!statePath.empty() && readFileAll(statePath, state, 1 << 20)) rigLoadState(rig, state);
    rig.keepUnwritten = !logPath.empty();

    QueryPerformanceFrequency(&clockFrequency);
    QueryPerformanceCounter(&clockStart);
    InitializeCriticalSection(&rigLock);
    quitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE parent = parentId ? OpenProcess(SYNCHRONIZE, FALSE, parentId) : nullptr;

    // Refuse a second host of the same name: the control pipe is ours alone.
    HANDLE probe = CreateNamedPipeA(pipeName("control").c_str(),
                                    PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                    PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "devicehost: instance \"%s\" is already running\n", instanceName.c_str());
        return 2;
    }

    EnterCriticalSection(&rigLock);
    listening.assign(rig.interfaces.size(), nullptr);
    rigPowerUp(rig, nowMs());
    reconcile();
    LeaveCriticalSection(&rigLock);
    for (int i = 0; i < listenersPerPipe; i++) {
        HANDLE control = CreateThread(nullptr, 0, listenControl, nullptr, 0, nullptr);
        if (control) CloseHandle(control);
    }
    CloseHandle(probe);

    HANDLE waits[2] = {quitEvent, parent};
    for (;;) {
        DWORD which = WaitForMultipleObjects(parent ? 2 : 1, waits, FALSE, 20);
        EnterCriticalSection(&rigLock);
        rigTick(rig, nowMs());
        reconcile();
        persist();
        LeaveCriticalSection(&rigLock);
        if (which == WAIT_OBJECT_0 || which == WAIT_OBJECT_0 + 1) break;
    }
    // Let the "quit" reply reach its reader before the pipes close.
    Sleep(50);
    EnterCriticalSection(&rigLock);
    persist();
    LeaveCriticalSection(&rigLock);
    ExitProcess(0);
}
