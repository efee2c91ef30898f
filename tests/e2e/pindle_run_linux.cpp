// pindle on Linux for the end-to-end tests: the native binary beside the
// test program, loading the stand-in hidapi that Emulator::start put in
// front through LD_LIBRARY_PATH. Output is taken as it comes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "pindle_run.h"

// Runs pindle either whole through runProgram or, in watchPindle, as a forked child whose output
// is read from a pipe in two stages, with a check between them whether it still runs.
const char notFoundHint[] =
    "Hint: is the device plugged in? \"sudo lsusb -v -d 16c0:05df\" lists it with iManufacturer "
    "\"" TARNIVEL_VENDOR_TEXT "\" and iProduct \"Tarnivel\"\n";

static std::string pindlePath()
{
    return emulatorBinDir() + "/pindle";
}

RunResult runPindle(const std::vector<std::string> &args)
{
    return runProgram(pindlePath(), args);
}

WatchedRun watchPindle(const std::vector<std::string> &args, const std::string &text)
{
    WatchedRun run = {"", false, ""};
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return run;
    std::string exe = pindlePath();
    std::vector<char *> argv = {const_cast<char *>(exe.c_str())};
    for (const std::string &argument : args)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 lack O_CLOEXEC, so only descriptors 1 and 2 keep the pipe open
        // after execv.
        dup2(output[1], 1);
        dup2(output[1], 2);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held this write end, read would never report end of file.
    close(output[1]);
    if (pid < 0) {
        close(output[0]);
        return run;
    }
    char chunk[256];
    ssize_t got;
    while (run.seen.find(text) == std::string::npos && (got = read(output[0], chunk, sizeof chunk)) > 0)
        run.seen.append(chunk, (size_t)got);
    int status = 0;
    // With WNOHANG, 0 means not yet ended; a child that has ended is reaped here, so the later
    // blocking waitpid is only for one still running.
    run.stillRunning = waitpid(pid, &status, WNOHANG) == 0;
    run.all = run.seen;
    while ((got = read(output[0], chunk, sizeof chunk)) > 0)
        run.all.append(chunk, (size_t)got);
    if (run.stillRunning)
        waitpid(pid, &status, 0);
    close(output[0]);
    return run;
}
