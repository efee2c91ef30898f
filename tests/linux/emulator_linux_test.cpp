// The native device host and the client library as tests use them: its
// files, its folder, its life, several handles at once, the control tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <hidapi/hidapi.h>
#include "controlpipe.h"
#include "emulator.h"

namespace {

// Returns the file's bytes as they are. A file that can't be opened reads as an empty string, so a
// caller can't tell a missing file from an empty one.
std::string readText(const std::string &path)
{
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return text;
    char buffer[4096];
    size_t got;
    // The count from fread bounds each append, so a zero byte in the file doesn't end the text
    // early.
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}

// lstat looks at the path itself, so a symlink counts as existing even when its target is gone.
bool exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The process id keeps test programs running at the same time apart. Within one process the same
// word gives the same path, so tests that must not share a file need different words.
std::string temporaryPath(const char *what)
{
    return "/tmp/tarnivel-linux-test-" + std::to_string((long)getpid()) + "-" + what;
}

// A scenario file of the host's own, for starting it by hand.
std::string scenarioFile(const char *what, const char *text)
{
    // An existing file of that name is overwritten. The path is returned even if the file could
    // not be made, which is why several callers check exists() before they go on.
    std::string path = temporaryPath(what);
    FILE *file = fopen(path.c_str(), "wb");
    if (file) {
        fputs(text, file);
        fclose(file);
    }
    return path;
}

std::string hostPath()
{
    return emulatorBinDir() + "/devicehost";
}

// True once a host of that name answers; false after 200 tries 10 ms apart.
bool waitForHost(const std::string &name)
{
    std::string reply;
    for (int i = 0; i < 200; i++) {
        if (emulatorExchange(name, "ping", reply, 100))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(LinuxHost, LogAndStateFiles)
{
    std::string log = temporaryPath("log"), state = temporaryPath("state");
    // A state file left over from an earlier run would give the host stored delays at its start,
    // as the second half of this test shows.
    unlink(log.c_str());
    unlink(state.c_str());
    {
        Emulator emulator;
        ASSERT_TRUE(emulator.start("interface\n", state, "", log));
        hid_device *device = hid_open(0x16C0, 0x05DF, NULL);
        ASSERT_NE(device, (hid_device *)NULL);
        // Byte 0 is the report number and five zeros fill up the nine bytes. The log shows them in
        // hex, so 90 appears there as 5a, while the state file has the same delays in decimal: "0
        // 90 3".
        unsigned char store[9] = {0, 0x10, 90, 3};
        EXPECT_EQ(hid_send_feature_report(device, store, sizeof store), 9);
        hid_close(device);
        // The host has ended before its log and state files are read below.
        emulator.stop();
    }
    std::string text = readText(log);
    EXPECT_NE(text.find(" 0 set 9 00 10 5a 03 00 00 00 00 00\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(readText(state), "0 90 3\n");

    // The next host starts from the stored delays.
    Emulator again;
    ASSERT_TRUE(again.start("interface\n", state));
    EXPECT_NE(again.command("state 0").find("eeprom-reset=90 eeprom-autostart=3"), std::string::npos);
    again.stop();
    unlink(log.c_str());
    unlink(state.c_str());
}

// A state file that can't be written whole is not replaced: the old one
// stays as it was, and the host says on stderr what failed.
TEST(LinuxHost, FailedStateWriteKeepsTheOldFile)
{
    // One way to make saving fail. make puts an obstacle at the path of the host's temporary file,
    // and reason is a printf format whose single %s takes that path.
    struct Fault {
        const char *name;
        bool (*make)(const std::string &temporary);
        const char *reason;
    };
    // The second fault is a directory in the file's place: opening it for writing fails with
    // EISDIR even for root, whom file permissions would not stop.
    const Fault faults[] = {
        // The write goes to /dev/full, as on a full disk: only the flush fails.
        {"full disk", [](const std::string &t) { return symlink("/dev/full", t.c_str()) == 0; },
         "cannot write %s: No space left on device"},
        {"no file can be made", [](const std::string &t) { return mkdir(t.c_str(), 0700) == 0; },
         "cannot open %s: Is a directory"},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        // The temporary name must be the one the host itself uses, the state path plus ".new", or
        // the obstacle would miss it. It is in place before the host starts.
        std::string state = scenarioFile("kept-state", "0 60 5\n"), temporary = state + ".new";
        std::string scenario = scenarioFile("kept-scenario", "interface\n");
        ASSERT_TRUE(f.make(temporary));
        std::string name = "kept-" + std::to_string((long)getpid());
        RunResult run;
        // runProgram returns only when the host has ended, so it runs on its own thread while this
        // one sends the commands.
        std::thread host([&] {
            run = runProgram(hostPath(), {"--name", name, "--scenario", scenario, "--state", state}, 20000);
        });
        // EXPECT and not ASSERT from here to the join: returning early would destroy a thread that
        // is still joinable, which ends the whole test program.
        EXPECT_TRUE(waitForHost(name));
        std::string reply;
        // Makes the delays differ from the file. Had the host saved them, the file would read "0
        // 90 5" and not "0 60 5".
        EXPECT_TRUE(emulatorExchange(name, "set 0 eeprom-reset 90", reply));
        EXPECT_TRUE(emulatorExchange(name, "quit", reply));
        // The other thread writes run, so it may be read only after this join.
        host.join();

        EXPECT_EQ(run.exitCode, 0) << run.err;
        struct stat info;
        // lstat and not stat: if the symlink had been renamed over the state file, stat would
        // follow it, while lstat shows the link itself.
        ASSERT_EQ(lstat(state.c_str(), &info), 0);
        ASSERT_TRUE(S_ISREG(info.st_mode)) << "the state file was replaced";
        EXPECT_EQ(readText(state), "0 60 5\n");
        char reason[512];
        snprintf(reason, sizeof reason, f.reason, temporary.c_str());
        EXPECT_NE(
            run.err.find("devicehost: state file " + state + " not saved, the old one is kept (" + reason + ")\n"),
            std::string::npos)
            << run.err;
        // The obstacle is a symlink in one case and a directory in the other. unlink removes the
        // link and not /dev/full, rmdir removes the directory, and the call that doesn't fit just
        // fails.
        unlink(temporary.c_str());
        rmdir(temporary.c_str());
        unlink(state.c_str());
        unlink(scenario.c_str());
    }
}

TEST(LinuxHost, FolderComesAndGoesWithTheHost)
{
    Emulator emulator;
    // Interface 1 is declared openable=no, so it is expected to have no path in the folder, unlike
    // interface 0.
    ASSERT_TRUE(emulator.start("interface\ninterface openable=no\n"));
    std::string folder = emulatorSocketDir(emulator.name());
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // Only the owner may enter the folder. The mask drops the file type bits that st_mode also
    // holds.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(exists(emulatorDevicePath(emulator.name(), 0)));
    EXPECT_FALSE(exists(emulatorDevicePath(emulator.name(), 1)));
    ASSERT_EQ(emulator.command("unplug 0"), "ok");
    EXPECT_FALSE(exists(emulatorDevicePath(emulator.name(), 0)));
    ASSERT_EQ(emulator.command("replug 0"), "ok");
    EXPECT_TRUE(exists(emulatorDevicePath(emulator.name(), 0)));
    emulator.stop();
    EXPECT_FALSE(exists(folder));
}

TEST(LinuxHost, SecondHostOfTheSameNameIsRefused)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    std::string scenario = scenarioFile("scenario", "interface\n");
    ASSERT_TRUE(exists(scenario));
    // Started by hand because the test needs the exit status and the exact error text. The ping
    // afterwards shows that the refused start left the first host working.
    RunResult second = runProgram(hostPath(), {"--name", emulator.name(), "--scenario", scenario}, 10000);
    EXPECT_EQ(second.exitCode, 2);
    EXPECT_EQ(second.err, "devicehost: instance \"" + emulator.name() + "\" is already running\n");
    EXPECT_EQ(emulator.command("ping"), "ok");
    unlink(scenario.c_str());
}

// args leaves out the program's own path. firstLine is compared as a prefix of stderr, so more
// text may follow it.
struct RefusedStart {
    std::vector<std::string> args;
    std::string firstLine;
};

TEST(LinuxHost, BadCommandLinesEndWithStatusTwo)
{
    std::string scenario = scenarioFile("bad-scenario", "interface\ninterface vid=70000\n");
    ASSERT_TRUE(exists(scenario));
    // The row with "a/b" also passes the bad scenario, yet expects the complaint about the name:
    // the name is checked first.
    const RefusedStart cases[] = {
        {{"--name"}, "devicehost: missing value\n"},
        {{"--bogus", "1"}, "devicehost: unknown option\n"},
        {{"--name", "a/b", "--scenario", scenario}, "devicehost: --name: 1-64 letters, digits, '-', '_' or '.'\n"},
        {{"--name", "x", "--scenario", "/nonexistent"}, "devicehost: cannot read the scenario\n"},
        {{"--name", "x", "--scenario", scenario}, "devicehost: " + scenario + ": line 2: bad option \"vid=70000\"\n"},
    };
    for (const RefusedStart &c : cases) {
        RunResult run = runProgram(hostPath(), c.args, 10000);
        EXPECT_EQ(run.exitCode, 2) << c.firstLine;
        EXPECT_EQ(run.err.compare(0, c.firstLine.size(), c.firstLine), 0) << run.err;
    }
    unlink(scenario.c_str());
}

// A test that dies leaves no host behind: it ends with its parent.
TEST(LinuxHost, EndsWithItsParent)
{
    std::string scenario = scenarioFile("parent-scenario", "interface\n");
    ASSERT_TRUE(exists(scenario));
    std::string name = "parent-" + std::to_string((long)getpid());
    // Three processes take part: this test, the parent it forks, and the host forked by that
    // parent. The host is not this test's own child, so waitpid can't watch it, and its folder is
    // watched instead.
    pid_t parent = fork();
    if (parent == 0) {
        // A stand-in parent that starts the host and sleeps until killed.
        pid_t host = fork();
        if (host == 0) {
            // In the new child getppid() is the forked parent, the process whose end the host has
            // to notice.
            std::string exe = hostPath(), self = std::to_string((long)getppid());
            execl(exe.c_str(), exe.c_str(), "--name", name.c_str(), "--scenario", scenario.c_str(), "--parent",
                  self.c_str(), (char *)NULL);
            // Reached only if execl fails. _exit skips the exit handlers and buffered output
            // copied from the test program.
            _exit(127);
        }
        pause();
        _exit(0);
    }
    // The host must be up before its parent is killed, or the missing folder below would prove
    // nothing.
    EXPECT_TRUE(waitForHost(name));
    // SIGKILL can't be caught, so the parent has no chance to stop the host itself.
    kill(parent, SIGKILL);
    waitpid(parent, NULL, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; i++) {
        gone = !exists(emulatorSocketDir(name));
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    unlink(scenario.c_str());
}

TEST(LinuxHost, SeveralHandlesAtOnce)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    std::vector<hid_device *> handles;
    for (int i = 0; i < 20; i++) {
        hid_device *device = hid_open_path(emulatorDevicePath(emulator.name(), 0).c_str());
        ASSERT_NE(device, (hid_device *)NULL);
        handles.push_back(device);
    }
    unsigned char report[9] = {0};
    // Each handle reads a report while the other nineteen are still open.
    for (hid_device *device : handles)
        EXPECT_EQ(hid_get_feature_report(device, report, sizeof report), 9);
    for (hid_device *device : handles)
        hid_close(device);
    // Asked after the handles are closed, so opens counts the opens made and not the handles still
    // held.
    EXPECT_NE(emulator.command("state 0").find("opens=20"), std::string::npos);
}

TEST(LinuxHost, EmuctlSendsOneCommand)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    std::string emuctl = emulatorBinDir() + "/emuctl";
    RunResult state = runProgram(emuctl, {emulator.name(), "state", "0"});
    EXPECT_EQ(state.exitCode, 0);
    // 9 is the length of "ok reset=". Only the start is compared, as the values follow it.
    EXPECT_EQ(state.out.compare(0, 9, "ok reset="), 0) << state.out;
    RunResult refused = runProgram(emuctl, {emulator.name(), "unplug", "9"});
    // A host's error reply goes to stdout, a host that doesn't answer is reported on stderr, and
    // both end with status 1.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "error no interface 9\n");
    RunResult nobody = runProgram(emuctl, {"nobody-at-all", "ping"});
    EXPECT_EQ(nobody.exitCode, 1);
    EXPECT_EQ(nobody.err, "emuctl: no device host \"nobody-at-all\" answers\n");
}

TEST(LinuxClient, RunProgramCapturesBothStreamsAndTheExitCode)
{
    RunResult run = runProgram("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, "out");
    EXPECT_EQ(run.err, "err");
    EXPECT_EQ(runProgram("/nonexistent/program", {}).exitCode, -1);
    // The limit of 200 ms cuts off a sleep of 30 s. The run counts as failed with -1, and a time
    // under 10 s shows that the sleep was not waited out.
    RunResult slow = runProgram("/bin/sh", {"-c", "sleep 30"}, 200);
    EXPECT_EQ(slow.exitCode, -1);
    EXPECT_LT(slow.ms, 10000);
}

}  // namespace
