// The test client of the device emulator on Linux (emulator.h): starts the
// native device host for a test, puts the stand-in hidapi in front of the
// programs it runs, and runs them with their output captured.
#include "emulator.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "controlpipe.h"

#ifndef TARNIVEL_EMULATOR_LIB_DIR
#define TARNIVEL_EMULATOR_LIB_DIR ""
#endif

namespace {

// The monotonic clock keeps the timeouts right when the system time is changed.
double clockMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

bool writeText(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose runs first so that the file is closed even after a short write; it also reports
    // errors that show up when buffered data is flushed.
    return fclose(file) == 0 && ok;
}

// Ends with status 127 when exec fails, as a shell does.
[[noreturn]] void execProgram(const std::string &exe, const std::vector<std::string> &args)
{
    // The pointers borrow the strings of exe and args, which stay alive until execv replaces the
    // process image.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const std::string &argument : args)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent by fork, which
    // exit would run and flush a second time.
    _exit(127);
}

// Waits for pid up to timeoutMs; its exit status, or -1 after a signal.
// False on the timeout, with the process still running.
bool waitExit(pid_t pid, double timeoutMs, int &exitCode)
{
    double deadline = clockMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        // An error such as ECHILD, where there is no such child to wait for, counts as ended with
        // an unknown status, so callers don't wait out the timeout.
        if (done < 0 && errno != EINTR) {
            exitCode = -1;
            return true;
        }
        // Tested after waitpid, so even a timeout of 0 looks at the process once.
        if (clockMs() > deadline)
            return false;
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

std::string emulatorBinDir()
{
    char path[PATH_MAX + 1];
    // readlink adds no terminating zero, which is why the string is built from the returned
    // length.
    ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0)
        return ".";
    std::string text(path, (size_t)length);
    size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::string emulatorLibDir()
{
    return TARNIVEL_EMULATOR_LIB_DIR;
}

long Emulator::processId()
{
    return (long)getpid();
}

bool Emulator::writeScenario(const std::string &text)
{
    char scenarioFile[] = "/tmp/tarnivel-emu-scenario-XXXXXX";
    int fd = mkstemp(scenarioFile);
    if (fd < 0)
        return false;
    close(fd);
    // Stored before the text is written, so stop() removes the file even when the write fails.
    scenarioPath_ = scenarioFile;
    return writeText(scenarioPath_, text);
}

// True says no more than that fork worked. If the host can't be executed, the child ends with 127,
// and start() learns of it through hostEnded().
bool Emulator::launchHost(const std::vector<std::string> &args)
{
    std::string exe = emulatorBinDir() + "/devicehost";
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0)
            dup2(null, 0);
        execProgram(exe, args);
    }
    pid_ = pid;
    return true;
}

bool Emulator::hostEnded(int waitMs)
{
    int exitCode;
    if (!waitExit((pid_t)pid_, waitMs, exitCode))
        return false;
    pid_ = 0;  // reaped: stop() has nothing left to end
    return true;
}

// Changes this process's own environment, which the programs started later by runProgram inherit
// through execv.
void Emulator::useHost()
{
    setenv("TARNIVEL_EMULATOR", name_.c_str(), 1);
    // The stand-in first; what was there already stays behind it.
    std::string libraries = emulatorLibDir();
    const char *before = getenv("LD_LIBRARY_PATH");
    std::string rest = before ? before : "";
    // Prepends the directory unless it already leads the list, so repeated starts don't make it
    // grow: "/x" becomes "/lib:/x" for a directory "/lib", and the next call keeps that as it is.
    if (!rest.empty() && rest != libraries && rest.compare(0, libraries.size() + 1, libraries + ":") != 0)
        libraries += ":" + rest;
    else if (!rest.empty())
        libraries = rest;
    setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
}

// Can be called repeatedly: a zero pid_ and an empty scenarioPath_ mean there is nothing left to
// do. A host gets a "quit" and 5 s to leave before it is killed.
void Emulator::stop()
{
    if (pid_) {
        std::string reply;
        emulatorExchange(name_, "quit", reply, 500);
        int exitCode;
        if (!waitExit((pid_t)pid_, 5000, exitCode)) {
            kill((pid_t)pid_, SIGKILL);
            // A killed child stays a zombie until it is waited for, so this second wait reaps it.
            waitExit((pid_t)pid_, 5000, exitCode);
        }
        pid_ = 0;
    }
    if (!scenarioPath_.empty()) {
        unlink(scenarioPath_.c_str());
        scenarioPath_.clear();
    }
}

// An exitCode of -1 stands for a program that did not start, was ended by a signal or ran out of
// time. Output captured before a timeout is kept.
RunResult runProgram(const std::string &exe, const std::vector<std::string> &args, int timeoutMs)
{
    RunResult result{-1, "", "", 0};
    if (access(exe.c_str(), X_OK) != 0)
        return result;  // could not start, as on Windows
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the program; the copies dup2 makes as 1
    // and 2 don't carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    double started = clockMs();
    pid_t pid = fork();
    if (pid == 0) {
        // Its own process group, so a timeout ends whatever it started too.
        setpgid(0, 0);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execProgram(exe, args);
    }
    // The parent has to drop its write ends, or the reads below would never see the end of the
    // output.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }
    // Both pipes are watched together: draining one first could leave the program blocked on the
    // other once that is full.
    struct pollfd watch[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[2] = {&result.out, &result.err};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        double left = started + timeoutMs - clockMs();
        if (left <= 0) {
            timedOut = true;
            // The negative pid reaches the whole group. The second kill covers a child that has
            // not yet got to its setpgid call.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        // Adding 1 rounds up: with 0.4 ms left the wait is 1 ms, not a busy loop of zero waits.
        int ready = poll(watch, 2, (int)left + 1);
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2 && ready > 0; i++) {
            if (!watch[i].revents)
                continue;
            char buffer[65536];
            ssize_t got = read(watch[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, (size_t)got);
            } else if (got == 0 || errno != EINTR) {
                watch[i].fd = -1;  // poll skips it from now on
                open--;
            }
        }
    }
    int exitCode = -1;
    // A program can close both outputs and keep running, so its exit is awaited separately, with a
    // fresh limit of timeoutMs.
    if (!waitExit(pid, timedOut ? 5000 : timeoutMs, exitCode)) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitExit(pid, 5000, exitCode);
        exitCode = -1;
    }
    result.exitCode = timedOut ? -1 : exitCode;
    result.ms = clockMs() - started;
    close(out[0]);
    close(err[0]);
    return result;
}
