// The client side of the device host's control channel: see controlpipe.h.
#include "controlpipe.h"

#include <windows.h>

// Client half of the control channel: an exchange opens the instance's control pipe, sends the
// line as one message and appends reply pieces until replyComplete is satisfied. The names built
// here must match the host's pipeName.
std::string emulatorDevicePath(const std::string &instance, int index)
{
    return "\\\\.\\pipe\\tarnivel-emu-" + instance + "-" + std::to_string(index);
}

namespace {

bool replyComplete(const std::string &line, const std::string &reply)
{
    if (reply.empty() || reply.back() != '\n')
        return false;
    // Only "log" alone or followed by a space gets the multi-line rule; "logs" would end at its
    // first newline.
    if (line.compare(0, 3, "log") != 0 || (line.size() > 3 && line[3] != ' '))
        return true;
    // The newline before "end" keeps a log line such as "send" from passing as the terminator.
    return reply == "end\n" || (reply.size() >= 5 && reply.compare(reply.size() - 5, 5, "\nend\n") == 0);
}

}  // namespace

bool emulatorExchange(const std::string &instance, const std::string &line, std::string &reply, unsigned waitMs)
{
    reply.clear();
    std::string name = "\\\\.\\pipe\\tarnivel-emu-" + instance + "-control";
    HANDLE pipe = INVALID_HANDLE_VALUE;
    DWORD started = GetTickCount();
    for (;;) {
        pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        // Only a busy pipe is retried; the unsigned difference survives the tick counter's wrap.
        if (GetLastError() != ERROR_PIPE_BUSY || GetTickCount() - started > waitMs)
            return false;
        WaitNamedPipeA(name.c_str(), 100);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    DWORD written = 0;
    bool ok = WriteFile(pipe, line.data(), (DWORD)line.size(), &written, nullptr) && written == line.size();
    static const DWORD chunk = 65536;
    char *buffer = ok ? (char *)HeapAlloc(GetProcessHeap(), 0, chunk) : nullptr;
    while (ok && buffer && !replyComplete(line, reply)) {
        DWORD got = 0;
        BOOL done = ReadFile(pipe, buffer, chunk, &got, nullptr);
        // ERROR_MORE_DATA means a message longer than chunk: its first part is kept and the next
        // read continues it.
        if (!done && GetLastError() != ERROR_MORE_DATA)
            ok = false;
        reply.append(buffer, got);
    }
    if (buffer)
        HeapFree(GetProcessHeap(), 0, buffer);
    CloseHandle(pipe);
    return ok && buffer;
}
