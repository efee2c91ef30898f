// pindle.exe under Wine for the end-to-end tests: started from the test
// program's folder; console text arrives with CR LF and is compared after
// removing the CRs.
#include <windows.h>
#include "pindle_run.h"

// Runs pindle.exe either whole, through runProgram, or watched, through a pipe that takes both
// standard output and error. The watched run reads until the awaited text appears, polls the
// process, then reads on to the end. CRs are dropped from the finished texts, but the watched
// run's seen part keeps them.
const char notFoundHint[] =
    "Hint: is the device plugged in? In Device Manager, under \"Human Interface Devices\", "
    "its hardware ids hold VID_16C0&PID_05DF; vendor \"" TARNIVEL_VENDOR_TEXT "\", product \"Tarnivel\"\n";

static std::string withoutCr(const std::string &text)
{
    // Drops every CR, not just one before an LF: "OK\r\n" becomes "OK\n".
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

static std::string pindlePath()
{
    return emulatorBinDir() + "\\pindle.exe";
}

RunResult runPindle(const std::vector<std::string> &args)
{
    RunResult run = runProgram(pindlePath(), args);
    run.out = withoutCr(run.out);
    run.err = withoutCr(run.err);
    return run;
}

WatchedRun watchPindle(const std::vector<std::string> &args, const std::string &text)
{
    WatchedRun run = {"", false, ""};
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return run;
    // The pipe is created with both ends inheritable; the child should get the write end only.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process;
    std::string commandLine = "\"" + pindlePath() + "\"";
    for (const std::string &argument : args)
        commandLine += " " + argument;
    if (!CreateProcessA(NULL, &commandLine[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return run;
    }
    // The child has its own handle by now. While this one stayed open, the ReadFile loops would
    // not see the pipe end.
    CloseHandle(writeEnd);

    char chunk[256];
    DWORD got;
    while (run.seen.find(text) == std::string::npos && ReadFile(readEnd, chunk, sizeof chunk, &got, NULL) && got > 0)
        run.seen.append(chunk, got);
    // A timeout of 0 only polls, so the answer describes the moment the first loop stopped.
    run.stillRunning = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
    std::string all = run.seen;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, NULL) && got > 0)
        all.append(chunk, got);
    // The pipe's end can come just before the process exits, hence a wait, limited to 30 s.
    WaitForSingleObject(process.hProcess, 30000);
    run.all = withoutCr(all);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(readEnd);
    return run;
}
