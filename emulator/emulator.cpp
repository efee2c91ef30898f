// The emulator client on Windows: device hosts, their logs and the programs under test.
#include "emulator.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "controlpipe.h"

namespace {

// Turns counter ticks into milliseconds: 25,000,000 ticks at 10,000,000 a second give 2500. The
// starting point is arbitrary, so only the difference of two calls means anything, as in
// runProgram.
double clockMs()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

// Quotes one argument the way CommandLineToArgvW and the C run-time split it.
std::string quoteArgument(const std::string &argument)
{
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the ones after it.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string text = "\"";
    // Backslashes are held back because their meaning depends on what follows: before a quote they
    // are doubled and one more escapes the quote, elsewhere they stay as they are. So a\"b becomes
    // "a\\\"b", with 1 * 2 + 1 = 3 backslashes.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"')
            text.append(backslashes * 2 + 1, '\\');
        else
            text.append(backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

// Replaces a file already at the path. A short write counts as failure, though the partial file
// stays on disk.
bool writeText(const std::string &path, const std::string &text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr) && written == text.size();
    CloseHandle(file);
    return ok;
}

// One output pipe and the text read from it so far. While its reader thread runs, text belongs to
// that thread; runProgram looks at it only after the thread has ended.
struct Drain {
    HANDLE pipe;
    std::string text;
};

DWORD WINAPI drainPipe(void *parameter)
{
    Drain *drain = (Drain *)parameter;
    char buffer[4096];
    DWORD got;
    // ReadFile fails once the last write end of the pipe is closed and the data is used up, which
    // is what normally ends the thread.
    while (ReadFile(drain->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        drain->text.append(buffer, got);
    return 0;
}

}  // namespace

std::string emulatorBinDir()
{
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return ".";
    std::string text(path, length);
    size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

long Emulator::processId()
{
    return (long)GetCurrentProcessId();
}

// The path is stored before the write, so stop() also deletes a file that was only partly written.
bool Emulator::writeScenario(const std::string &text)
{
    char temp[MAX_PATH + 1];
    DWORD length = GetTempPathA(MAX_PATH, temp);
    if (length == 0 || length > MAX_PATH)
        return false;
    scenarioPath_ = std::string(temp, length) + "tarnivel-emu-" + name_ + ".txt";
    return writeText(scenarioPath_, text);
}

// Returns as soon as the process exists, which does not mean that it answers yet. The process
// handle stays in process_ until stop() closes it.
bool Emulator::launchHost(const std::vector<std::string> &args)
{
    std::string exe = emulatorBinDir() + "\\devicehost.exe";
    std::string commandLine = quoteArgument(exe);
    for (const std::string &argument : args)
        commandLine += " " + quoteArgument(argument);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // CreateProcessA takes a writable, zero-terminated buffer, hence the copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info))
        return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    return true;
}

bool Emulator::hostEnded(int waitMs)
{
    return WaitForSingleObject(process_, (DWORD)waitMs) == WAIT_OBJECT_0;
}

void Emulator::useHost()
{
    // Children copy the environment when they are created, so this has to come before runProgram
    // for the program to see it.
    SetEnvironmentVariableA("TARNIVEL_EMULATOR", name_.c_str());
}

// Asks the host to quit, and ends it by force if it is still there after five seconds. Clearing
// the handle and the path makes a second call do nothing.
void Emulator::stop()
{
    if (process_) {
        std::string reply;
        emulatorExchange(name_, "quit", reply, 500);
        if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0)
            TerminateProcess(process_, 1);
        CloseHandle(process_);
        process_ = nullptr;
    }
    if (!scenarioPath_.empty()) {
        DeleteFileA(scenarioPath_.c_str());
        scenarioPath_.clear();
    }
}

RunResult runProgram(const std::string &exe, const std::vector<std::string> &args, int timeoutMs)
{
    RunResult result{-1, "", "", 0};
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0))
        return result;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return result;
    }
    // The pipes were created inheritable for the child's sake; the read ends are taken out again
    // so that the child receives only the write ends.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul =
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    std::string commandLine = quoteArgument(exe);
    for (const std::string &argument : args)
        commandLine += " " + quoteArgument(argument);
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info = {};
    // The program and whatever it starts live in one job, so a timeout ends
    // them all and no child is left holding the output pipes.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    double started = clockMs();
    // Starts suspended so that the program is in the job before its first instruction; a child it
    // started earlier would be outside the job and outlive the timeout.
    BOOL created = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                                  &startup, &info);
    if (created) {
        if (job)
            AssignProcessToJobObject(job, info.hProcess);
        ResumeThread(info.hThread);
    }
    // These copies of the write ends must go, or the readers would never see the end of the
    // output, even after the program exits.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    // Heap records: a reader stuck behind a child that keeps the pipe open
    // is left running with its own record rather than one on this stack.
    Drain *drains[2] = {new Drain{outRead, ""}, new Drain{errRead, ""}};
    HANDLE readers[2] = {nullptr, nullptr};
    if (created) {
        // Reading has to run alongside the wait: a program that fills a pipe blocks until someone
        // empties it, and would otherwise sit there until the timeout.
        for (int i = 0; i < 2; i++)
            readers[i] = CreateThread(nullptr, 0, drainPipe, drains[i], 0, nullptr);
        DWORD waited = WaitForSingleObject(info.hProcess, (DWORD)timeoutMs);
        DWORD code = (DWORD)-1;
        if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code)) {
            result.exitCode = (int)code;
        } else {
            if (job)
                TerminateJobObject(job, 1);
            // Covers the case where there is no job or the program could not be put in it.
            TerminateProcess(info.hProcess, 1);
            WaitForSingleObject(info.hProcess, 5000);
            result.exitCode = -1;
        }
        result.ms = clockMs() - started;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    // Must come before the waits on the readers, since a leftover child may still hold the write
    // ends open.
    if (job)
        CloseHandle(job);  // ends what the program left running
    for (int i = 0; i < 2; i++) {
        // Without a reader, as when the program did not start, there is nothing to wait for and
        // the record is freed at once.
        bool finished = !readers[i] || WaitForSingleObject(readers[i], 5000) == WAIT_OBJECT_0;
        if (readers[i])
            CloseHandle(readers[i]);
        if (!finished)
            continue;  // leaked with its thread
        (i == 0 ? result.out : result.err) = drains[i]->text;
        CloseHandle(drains[i]->pipe);
        delete drains[i];
    }
    return result;
}
