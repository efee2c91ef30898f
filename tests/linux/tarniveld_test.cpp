// tarniveld, the shipped binary, against the native emulator: the cycle
// and its period from the report log, the notify messages from a socket
// the test owns as NOTIFY_SOCKET, the stops, and the command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "emulator.h"
#include "namedcases.h"

namespace {

// The device's report size: the id and 8 bytes, as hidraw hands it over.
const char heartbeatHex[] = "00 00 00 00 00 00 00 00 00";
const char timerOffHex[] = "00 01 00 00 00 00 00 00 00";
const char sentStatus[] = "WATCHDOG=1\nSTATUS=heartbeat sent";

double nowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

void sleepMs(int ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

std::string hexOf(const EmulatorReport &report)
{
    std::string text;
    char byte[4];
    for (uint8_t b : report.bytes) {
        snprintf(byte, sizeof byte, text.empty() ? "%02x" : " %02x", b);
        text += byte;
    }
    return text;
}

// The daemon under test, beside the test program: the shipped build, or the
// sanitized build of the same source that TARNIVELD_PROGRAM names.
std::string daemonPath()
{
    const char *name = getenv("TARNIVELD_PROGRAM");
    return emulatorBinDir() + "/" + (name && *name ? name : "tarniveld");
}

struct Notice {
    double ms;
    std::string text;
};

// The datagram socket systemd would own: tarniveld finds it through
// NOTIFY_SOCKET, as a path or, with a leading '@', an abstract name. A path
// given is bound as it is (up to the 108 bytes of sun_path, unterminated).
class NotifySocket {
public:
    enum Kind { pathName, abstractName };
    explicit NotifySocket(Kind kind = pathName, const std::string &given = "")
    {
        static int counter = 0;
        std::string unique = "tarniveld-notify-" + std::to_string((long)getpid()) + "-" + std::to_string(++counter);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        socklen_t length = sizeof address;
        if (kind == abstractName) {
            name_ = "@" + unique;
            memcpy(address.sun_path + 1, unique.data(), unique.size());
            length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + name_.size());
        } else {
            name_ = given.empty() ? "/tmp/" + unique : given;
            file_ = name_;
            unlink(file_.c_str());
            memcpy(address.sun_path, name_.data(), std::min(name_.size(), sizeof address.sun_path));
        }
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && bind(fd_, (struct sockaddr *)&address, length) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!file_.empty())
            unlink(file_.c_str());
    }
    bool ok() const { return fd_ >= 0; }
    // What NOTIFY_SOCKET says.
    const std::string &path() const { return name_; }

    // The next message, or false when none comes within timeoutMs.
    bool next(Notice &notice, int timeoutMs)
    {
        struct pollfd watch = {fd_, POLLIN, 0};
        if (poll(&watch, 1, timeoutMs) != 1)
            return false;
        char buffer[4096];
        ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0)
            return false;
        notice = {nowMs(), std::string(buffer, (size_t)got)};
        return true;
    }

private:
    std::string name_;
    std::string file_;  // a path socket's file, removed at the end
    int fd_ = -1;
};

// tarniveld running as a child, its standard error into a pipe, the
// notify socket named in its environment.
class Daemon {
public:
    // Set in the daemon's environment; the value "self" stands for its own pid.
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> args;  // after the program's name
    // brokenErr: standard error is a pipe nobody reads, so every write to
    // it fails with EPIPE (and raises SIGPIPE).
    bool start(const std::string &notifyPath, bool brokenErr = false)
    {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return false;
        std::string exe = daemonPath();
        // A state folder of its own, unless the test names one: the
        // machine's /var/lib/tarnivel is never touched.
        bool named = false;
        for (const auto &variable : environment)
            named = named || variable.first == "STATE_DIRECTORY";
        if (!named) {
            char folder[] = "/tmp/tarniveld-state-XXXXXX";
            if (!mkdtemp(folder))
                return false;
            stateFolder_ = folder;
            environment.push_back({"STATE_DIRECTORY", stateFolder_});
        }
        startedMs_ = nowMs();
        pid_ = fork();
        if (pid_ == 0) {
            if (notifyPath.empty())
                unsetenv("NOTIFY_SOCKET");
            else
                setenv("NOTIFY_SOCKET", notifyPath.c_str(), 1);
            for (const auto &variable : environment)
                setenv(variable.first.c_str(),
                       variable.second == "self" ? std::to_string((long)getpid()).c_str() : variable.second.c_str(), 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err[1], 2);
            std::vector<char *> argv = {(char *)exe.c_str()};
            for (const std::string &arg : args)
                argv.push_back((char *)arg.c_str());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(err[1]);
        errFd_ = err[0];
        if (brokenErr) {
            close(errFd_);
            errFd_ = -1;
        }
        return pid_ > 0;
    }
    ~Daemon()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (errFd_ >= 0)
            close(errFd_);
        if (!stateFolder_.empty())
            (void)!system(("rm -rf '" + stateFolder_ + "'").c_str());
    }
    double startedMs() const { return startedMs_; }
    // The state folder the daemon was given by the harness ("" when the test named one).
    const std::string &stateFolder() const { return stateFolder_; }
    pid_t pid() const { return pid_; }

    // Sends sig and waits up to timeoutMs for the end. The exit status,
    // -1 for an end by a signal, -2 when it still runs.
    int stop(int sig, int timeoutMs, double &tookMs)
    {
        double sent = nowMs();
        kill(pid_, sig);
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                tookMs = nowMs() - sent;
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (nowMs() - sent > timeoutMs) {
                tookMs = nowMs() - sent;
                return -2;
            }
            struct timespec pause = {0, 500 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    // Everything it wrote to standard error; call once it has ended.
    std::string err()
    {
        std::string text;
        if (errFd_ < 0)
            return text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(errFd_, buffer, sizeof buffer)) > 0)
            text.append(buffer, (size_t)got);
        return text;
    }

private:
    pid_t pid_ = 0;
    int errFd_ = -1;
    std::string stateFolder_;
    double startedMs_ = 0;
};

// A running daemon with its emulator and notify socket.
struct Rig {
    explicit Rig(NotifySocket::Kind kind = NotifySocket::pathName) : notify(kind) {}
    Emulator emulator;
    NotifySocket notify;
    Daemon daemon;

    bool start(const std::string &scenario, bool brokenErr = false)
    {
        return emulator.start(scenario) && notify.ok() && daemon.start(notify.path(), brokenErr);
    }
    // The next cycle's notice (READY=1 skipped); empty when none comes in time.
    std::string nextCycle(int timeoutMs = 6500)
    {
        Notice notice;
        while (notify.next(notice, timeoutMs))
            if (notice.text != "READY=1")
                return notice.text;
        return "";
    }
    std::vector<EmulatorReport> sets()
    {
        std::vector<EmulatorReport> result;
        for (const EmulatorReport &r : emulator.transfers())
            if (r.event == "set")
                result.push_back(r);
        return result;
    }
    std::vector<std::string> setHex()
    {
        std::vector<std::string> result;
        for (const EmulatorReport &r : sets())
            result.push_back(hexOf(r));
        return result;
    }
};

// Every 5000 ms one cycle: open, the 9-byte heartbeat, close; the wait
// starts afresh after the cycle. Notify: READY=1 first, then per cycle
// WATCHDOG=1 with the status; standard error gets one line, not one per cycle.
TEST(Tarniveld, HeartbeatEvery5000MsWithTheNotifyMessages)
{
    Rig rig;
    ASSERT_TRUE(rig.start("interface\n"));
    Notice ready;
    ASSERT_TRUE(rig.notify.next(ready, 2000));
    EXPECT_EQ(ready.text, "READY=1");

    std::vector<Notice> cycles;
    Notice notice;
    while (cycles.size() < 3 && rig.notify.next(notice, 6500))
        cycles.push_back(notice);
    ASSERT_EQ(cycles.size(), 3u);
    for (const Notice &n : cycles)
        EXPECT_EQ(n.text, sentStatus);
    // The first cycle comes after a full wait, as the Windows service's does.
    EXPECT_GE(cycles[0].ms - ready.ms, 4990);
    EXPECT_LE(cycles[0].ms - ready.ms, 5300);

    std::vector<EmulatorReport> reports = rig.emulator.reports();
    std::vector<double> sendTimes;
    for (size_t i = 0; i < reports.size(); i++) {
        if (reports[i].event != "set")
            continue;
        EXPECT_EQ(hexOf(reports[i]), heartbeatHex);
        sendTimes.push_back(reports[i].ms);
        ASSERT_GE(i, 1u);
        EXPECT_EQ(reports[i - 1].event, "open");
    }
    ASSERT_EQ(sendTimes.size(), 3u);
    for (size_t i = 1; i < sendTimes.size(); i++) {
        EXPECT_GE(sendTimes[i] - sendTimes[i - 1], 5000) << "heartbeat " << i;
        EXPECT_LE(sendTimes[i] - sendTimes[i - 1], 5250) << "heartbeat " << i;
    }
    // Nothing is held between cycles: every open was closed.
    sleepMs(100);
    int opens = 0, closes = 0;
    for (const EmulatorReport &r : rig.emulator.reports()) {
        opens += r.event == "open";
        closes += r.event == "close";
    }
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(closes, 3);

    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    EXPECT_EQ(rig.daemon.err(), "heartbeat sent\nstopped, timer off\n");
}

// A device that leaves and comes back: the cycles go on, each searching
// anew, and the next one after the replug feeds it again.
TEST(Tarniveld, UnplugAndReplug)
{
    Rig rig;
    ASSERT_TRUE(rig.start("interface\n"));
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    ASSERT_EQ(rig.emulator.command("unplug 0"), "ok");
    EXPECT_EQ(rig.nextCycle(), "WATCHDOG=1\nSTATUS=device not found");
    EXPECT_EQ(rig.setHex().size(), 1u);
    ASSERT_EQ(rig.emulator.command("replug 0"), "ok");
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    EXPECT_EQ(rig.setHex(), std::vector<std::string>({heartbeatHex, heartbeatHex}));
    EXPECT_NE(rig.emulator.command("state 0").find("timer=counting"), std::string::npos);

    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    EXPECT_EQ(rig.daemon.err(), "heartbeat sent\ndevice not found\nheartbeat sent\nstopped, timer off\n");
}

struct CycleCase {
    const char *name;
    std::string scenario;
    std::string beforeFirstCycle;  // a control command, or empty
    std::string status;            // the STATUS= text of the first cycle
    std::string secondStatus;      // of the second
    std::string stopLine;
};

// What a cycle finds and says, and whether the clean stop can reach the device.
const std::vector<CycleCase> cycleCases = {
    {"NoDevice", "", "", "device not found", "device not found", "stopped, timer not turned off: device not found"},
    {"DecoyOnly", "interface manufacturer=other\n", "", "device not found", "device not found",
     "stopped, timer not turned off: device not found"},
    {"NodeDenied", "interface denied\n", "", "access denied", "access denied",
     "stopped, timer not turned off: access denied"},
    {"SendFailsOnce", "interface\n", "fail-set 0 1", "heartbeat failed", "heartbeat sent", "stopped, timer off"},
    {"StringUnreadable", "interface manufacturer-fails\n", "", "heartbeat failed", "heartbeat failed",
     "stopped, turning the timer off failed"},
};

PRINTS_CASE_NAME(CycleCase)

class Cycle : public testing::TestWithParam<CycleCase> {};

TEST_P(Cycle, StatusAndOneLinePerChange)
{
    const CycleCase &c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.start(c.scenario));
    if (!c.beforeFirstCycle.empty()) {
        ASSERT_EQ(rig.emulator.command(c.beforeFirstCycle), "ok");
    }
    EXPECT_EQ(rig.nextCycle(), "WATCHDOG=1\nSTATUS=" + c.status);
    EXPECT_EQ(rig.nextCycle(), "WATCHDOG=1\nSTATUS=" + c.secondStatus);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    std::string lines = c.status + "\n";
    if (c.secondStatus != c.status)
        lines += c.secondStatus + "\n";
    EXPECT_EQ(rig.daemon.err(), lines + c.stopLine + "\n");
}

INSTANTIATE_TEST_SUITE_P(Finds, Cycle, testing::ValuesIn(cycleCases), CaseName());

struct StopCase {
    const char *name;
    int signal;
    bool afterHeartbeat;  // stopped after the first cycle, else during the first wait
};

const std::vector<StopCase> stopCases = {
    {"TermDuringFirstWait", SIGTERM, false},
    {"IntDuringFirstWait", SIGINT, false},
    {"TermAfterHeartbeat", SIGTERM, true},
    {"IntAfterHeartbeat", SIGINT, true},
};

PRINTS_CASE_NAME(StopCase)

class CleanStop : public testing::TestWithParam<StopCase> {};

// SIGTERM or SIGINT: the end within 100 ms with status 0, the timer
// turned off on the way, nothing sent after it.
TEST_P(CleanStop, EndsAtOnceAndTurnsTheTimerOff)
{
    const StopCase &c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.start("interface\n"));
    Notice ready;
    ASSERT_TRUE(rig.notify.next(ready, 2000));
    if (c.afterHeartbeat)
        ASSERT_EQ(rig.nextCycle(), sentStatus);
    else
        sleepMs(1000);

    double took = 0;
    EXPECT_EQ(rig.daemon.stop(c.signal, 2000, took), 0);
    EXPECT_LT(took, 100);
    Notice stopping;
    ASSERT_TRUE(rig.notify.next(stopping, 500));
    EXPECT_EQ(stopping.text, "STOPPING=1\nSTATUS=stopping");

    std::vector<std::string> expected;
    if (c.afterHeartbeat)
        expected.push_back(heartbeatHex);
    expected.push_back(timerOffHex);
    sleepMs(300);
    EXPECT_EQ(rig.setHex(), expected);
    std::vector<EmulatorReport> reports = rig.emulator.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().event, "close");
    EXPECT_NE(rig.emulator.command("state 0").find("timer=off"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, CleanStop, testing::ValuesIn(stopCases), CaseName());

// A stop that comes while nothing can be reached still ends at once and cleanly.
TEST(Tarniveld, CleanStopWithoutDevice)
{
    Rig rig;
    ASSERT_TRUE(rig.start(""));
    Notice ready;
    ASSERT_TRUE(rig.notify.next(ready, 2000));
    double took = 0;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    EXPECT_LT(took, 100);
    EXPECT_EQ(rig.daemon.err(), "stopped, timer not turned off: device not found\n");
}

// A crash (SIGKILL) sends nothing more: the timer keeps counting, and the
// next cycle's time passes without a report.
TEST(Tarniveld, KilledSendsNothingMore)
{
    Rig rig;
    ASSERT_TRUE(rig.start("interface\n"));
    ASSERT_EQ(rig.nextCycle(), sentStatus);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGKILL, 2000, took), -1);
    sleepMs(5500);
    EXPECT_EQ(rig.setHex(), std::vector<std::string>({heartbeatHex}));
    EXPECT_NE(rig.emulator.command("state 0").find("timer=counting"), std::string::npos);
    Notice notice;
    EXPECT_FALSE(rig.notify.next(notice, 0));
}

class NotifyKinds : public testing::TestWithParam<NotifySocket::Kind> {};

// The whole conversation over either kind of address systemd hands out:
// READY=1, a cycle's WATCHDOG=1 and status, STOPPING=1 on the way out.
TEST_P(NotifyKinds, ReadyCycleAndStopping)
{
    Rig rig(GetParam());
    ASSERT_TRUE(rig.start("interface\n"));
    Notice notice;
    ASSERT_TRUE(rig.notify.next(notice, 2000));
    EXPECT_EQ(notice.text, "READY=1");
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    ASSERT_TRUE(rig.notify.next(notice, 500));
    EXPECT_EQ(notice.text, "STOPPING=1\nSTATUS=stopping");
    EXPECT_EQ(rig.daemon.err(), "heartbeat sent\nstopped, timer off\n");
}

INSTANTIATE_TEST_SUITE_P(Address, NotifyKinds, testing::Values(NotifySocket::pathName, NotifySocket::abstractName),
                         [](const testing::TestParamInfo<NotifySocket::Kind> &info) {
                             return std::string(info.param == NotifySocket::pathName ? "Path" : "Abstract");
                         });

struct BadSocketCase {
    const char *name;
    std::string notifySocket;
    bool saysSo;  // a line on standard error: the name itself is unusable
};

// Its first 108 bytes, the part a cut name would bind, are this process's
// own: the cases (and the sanitized build's) run side by side.
static std::string makeLongPath()
{
    std::string path = "/tmp/tarniveld-long-" + std::to_string((long)getpid()) + "-";
    path.resize(145, 'n');
    return path;
}
const std::string longPath = makeLongPath();

// NOTIFY_SOCKET names no socket that can be used: the daemon feeds the
// device all the same and stops cleanly.
const std::vector<BadSocketCase> badSocketCases = {
    {"PathTooLong", longPath, true},
    {"AbstractTooLong", "@" + std::string(108, 'n'), true},
    {"AbstractEmpty", "@", true},
    {"Relative", "notify", true},
    {"NobodyListens", "/tmp/tarniveld-no-such-socket", false},
    {"Unset", "", false},
};

PRINTS_CASE_NAME(BadSocketCase)

class BadSocket : public testing::TestWithParam<BadSocketCase> {};

TEST_P(BadSocket, FeedsAnywayAndStopsCleanly)
{
    const BadSocketCase &c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.emulator.start("interface\n"));
    // A path cut to sun_path's size would be this socket: it must hear nothing.
    NotifySocket cut(NotifySocket::pathName, longPath.substr(0, 108));
    ASSERT_TRUE(cut.ok());
    ASSERT_TRUE(rig.daemon.start(c.notifySocket));
    double started = nowMs();
    while (rig.sets().empty() && nowMs() - started < 6500)
        sleepMs(50);
    ASSERT_EQ(rig.setHex(), std::vector<std::string>({heartbeatHex}));
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    EXPECT_EQ(rig.setHex(), std::vector<std::string>({heartbeatHex, timerOffHex}));
    Notice notice;
    EXPECT_FALSE(cut.next(notice, 0));
    std::string lines = "heartbeat sent\nstopped, timer off\n";
    if (c.saysSo)
        lines = "cannot notify systemd: NOTIFY_SOCKET is no usable socket name\n" + lines;
    EXPECT_EQ(rig.daemon.err(), lines);
}

INSTANTIATE_TEST_SUITE_P(Names, BadSocket, testing::ValuesIn(badSocketCases), CaseName());

struct SignalCase {
    const char *name;
    int signal;      // sent after the first heartbeat; 0 for none
    bool brokenErr;  // standard error a pipe nobody reads
    std::string line;
};

// A hang-up (a closed terminal) or a broken pipe is no reason to stop
// feeding the device: the cycles go on, and the stop is still clean.
const std::vector<SignalCase> signalCases = {
    {"HangUp", SIGHUP, false, "SIGHUP ignored, nothing to reload\n"},
    {"BrokenPipeSignal", SIGPIPE, false, ""},
    {"StandardErrorGone", 0, true, ""},
    {"HangUpWithStandardErrorGone", SIGHUP, true, ""},
};

PRINTS_CASE_NAME(SignalCase)

class Survives : public testing::TestWithParam<SignalCase> {};

TEST_P(Survives, AndGoesOnFeeding)
{
    const SignalCase &c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.start("interface\n", c.brokenErr));
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    if (c.signal) {
        ASSERT_EQ(kill(rig.daemon.pid(), c.signal), 0);
    }
    // A change of state: one more write to standard error.
    ASSERT_EQ(rig.emulator.command("unplug 0"), "ok");
    EXPECT_EQ(rig.nextCycle(), "WATCHDOG=1\nSTATUS=device not found");
    ASSERT_EQ(rig.emulator.command("replug 0"), "ok");
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    EXPECT_EQ(rig.setHex(), std::vector<std::string>({heartbeatHex, heartbeatHex}));
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    EXPECT_EQ(rig.setHex(), std::vector<std::string>({heartbeatHex, heartbeatHex, timerOffHex}));
    if (!c.brokenErr) {
        EXPECT_EQ(rig.daemon.err(),
                  "heartbeat sent\n" + c.line + "device not found\nheartbeat sent\nstopped, timer off\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Survives, testing::ValuesIn(signalCases), CaseName());

// The timer-offs a run tried: "ok" for one the device took, "refused" for
// one it refused (transfers of another kind are left out).
std::vector<std::string> timerOffTries(Emulator &emulator)
{
    std::vector<std::string> tries;
    for (const EmulatorReport &r : emulator.transfers())
        if ((r.event == "set" || r.event == "set-fail") && hexOf(r) == timerOffHex)
            tries.push_back(r.event == "set" ? "ok" : "refused");
    return tries;
}

struct DisarmCase {
    const char *name;
    std::string scenario;
    std::string atStop;  // a control command just before the stop signal
    int exitCode;
    std::string stopLine;
    int minTries, maxTries;  // timer-offs on the wire, refused or taken
    bool lastTaken;          // the last of them got through
    int minMs, maxMs;        // the stop's time
    std::string timer;       // the device's timer afterwards
};

// A timer-off that did not get through is tried again with a fresh search
// for about 2 s; what never got through is said, with exit status 1 (a
// failed stop in systemd). A device found and fed once is held to that.
const std::vector<DisarmCase> disarmCases = {
    {"RefusedOnce", "interface\n", "fail-set 0 1", 0, "stopped, timer off", 2, 2, true, 150, 1000, "timer=off"},
    {"RefusedAlways", "interface\n", "fail-set 0 1000", 1,
     "stopped, the timer may still be counting: turning it off failed", 4, 12, false, 1500, 3000, "timer=counting"},
    {"GoneForGood", "interface\n", "unplug 0", 1, "stopped, the timer may still be counting: device not found", 0, 0,
     false, 1500, 3000, "timer=counting"},
    // Restarting (off the bus for 700 ms): found again within the window.
    {"BackWithinTheWindow", "interface restart-ms=700\n", "restart 0", 0, "stopped, timer off", 1, 1, true, 500, 1800,
     "timer=off"},
};

PRINTS_CASE_NAME(DisarmCase)

class Disarm : public testing::TestWithParam<DisarmCase> {};

TEST_P(Disarm, TriedAgainOrReportedAsFailed)
{
    const DisarmCase &c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.start(c.scenario));
    ASSERT_EQ(rig.nextCycle(), sentStatus);
    ASSERT_EQ(rig.emulator.command(c.atStop), "ok");
    double took = 0;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 5000, took), c.exitCode);
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    std::vector<std::string> tries = timerOffTries(rig.emulator);
    EXPECT_GE((int)tries.size(), c.minTries);
    EXPECT_LE((int)tries.size(), c.maxTries);
    if (!tries.empty()) {
        EXPECT_EQ(tries.back() == "ok", c.lastTaken);
    }
    EXPECT_EQ(rig.daemon.err(), "heartbeat sent\n" + c.stopLine + "\n");
    EXPECT_NE(rig.emulator.command("state 0").find(c.timer), std::string::npos) << rig.emulator.command("state 0");
}

INSTANTIATE_TEST_SUITE_P(Stop, Disarm, testing::ValuesIn(disarmCases), CaseName());

// A device never reached since the start (absent, or a node this user may
// not open) gets one try: the stop stays prompt and clean.
TEST(Tarniveld, NeverReachedStopsWithOneTry)
{
    Rig rig;
    ASSERT_TRUE(rig.start("interface denied\n"));
    EXPECT_EQ(rig.nextCycle(), "WATCHDOG=1\nSTATUS=access denied");
    double took = 0;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 3000, took), 0);
    EXPECT_LT(took, 100);
    int refusedOpens = 0;
    for (const EmulatorReport &r : rig.emulator.reports())
        refusedOpens += r.event == "open-denied";
    EXPECT_EQ(refusedOpens, 2);  // the cycle's and the stop's
    EXPECT_EQ(rig.daemon.err(), "access denied\nstopped, timer not turned off: access denied\n");
}

// The heartbeats after the mark's log position: their times.
std::vector<double> heartbeatTimes(Rig &rig, double fromMs = -1)
{
    std::vector<double> times;
    for (const EmulatorReport &r : rig.sets())
        if (hexOf(r) == heartbeatHex && r.ms > fromMs)
            times.push_back(r.ms);
    return times;
}

double logNowMs(Rig &rig)
{
    rig.emulator.command("mark 0 now");
    std::vector<EmulatorReport> reports = rig.emulator.reports();
    return reports.empty() ? 0 : reports.back().ms;
}

// The notices of a pause of ms: bare WATCHDOG=1 only; how many.
int pausedNotices(Rig &rig, int ms)
{
    double until = nowMs() + ms;
    int count = 0;
    Notice notice;
    while (nowMs() < until && rig.notify.next(notice, (int)(until - nowMs()))) {
        EXPECT_EQ(notice.text, "WATCHDOG=1");
        count++;
    }
    return count;
}

// SIGUSR1 (tarnivel-sleep.service, on the way into sleep): the timer off
// before the answer, then no heartbeat however long the pause; SIGUSR2 (on
// the way out): a heartbeat at once, then the 5000 ms cycle again.
TEST(Sleep, TimerOffThenNothingThenAHeartbeatAtOnce)
{
    Rig rig;
    ASSERT_TRUE(rig.start("interface\n"));
    ASSERT_EQ(rig.nextCycle(), sentStatus);
    ASSERT_EQ(kill(rig.daemon.pid(), SIGUSR1), 0);
    EXPECT_EQ(rig.nextCycle(1000), "WATCHDOG=1\nSTATUS=sleep: timer off");
    EXPECT_EQ(rig.setHex(), std::vector<std::string>({heartbeatHex, timerOffHex}));
    EXPECT_NE(rig.emulator.command("state 0").find("timer=off"), std::string::npos);

    // A sleep longer than a cycle: nothing is sent, and the watchdog is
    // still petted once a cycle (WatchdogSec=15 would kill a silent daemon).
    EXPECT_EQ(pausedNotices(rig, 6000), 1);
    EXPECT_EQ(rig.setHex().size(), 2u);

    double woke = logNowMs(rig);
    ASSERT_EQ(kill(rig.daemon.pid(), SIGUSR2), 0);
    EXPECT_EQ(rig.nextCycle(1000), sentStatus);
    std::vector<double> beats = heartbeatTimes(rig, woke);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_LT(beats[0] - woke, 300);
    EXPECT_NE(rig.emulator.command("state 0").find("timer=counting"), std::string::npos);
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    beats = heartbeatTimes(rig, woke);
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_GE(beats[1] - beats[0], 5000);
    EXPECT_LE(beats[1] - beats[0], 5300);

    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 3000, took), 0);
    EXPECT_EQ(rig.daemon.err(), "heartbeat sent\nsleep: timer off\nheartbeat sent\nstopped, timer off\n");
}

struct SleepCase {
    const char *name;
    std::string scenario;
    std::string beforeSleep;  // a control command, or empty
    std::string answer;       // the STATUS= line and the journal's
    int minMs, maxMs;         // from the signal to the answer
    bool paused;              // no heartbeat after the answer, else the cycles go on
    int stopExit;             // of the stop that follows
};

// The answer tarnivel-sleep.service waits for: sure, or said to have failed.
const std::vector<SleepCase> sleepCases = {
    {"RefusedOnce", "interface\n", "fail-set 0 1", "sleep: timer off", 150, 1000, true, 0},
    // Still counting: fed on as before, so the first moment after the wake feeds it.
    {"RefusedAlways", "interface\n", "fail-set 0 1000", "sleep: the timer may still be counting: turning it off failed",
     1500, 3000, false, 1},
    {"NeverFound", "", "", "sleep: timer not turned off: device not found", 0, 300, true, 0},
};

PRINTS_CASE_NAME(SleepCase)

class SleepAnswer : public testing::TestWithParam<SleepCase> {};

TEST_P(SleepAnswer, SureOrSaidToHaveFailed)
{
    const SleepCase &c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.start(c.scenario));
    ASSERT_FALSE(rig.nextCycle().empty());
    if (!c.beforeSleep.empty()) {
        ASSERT_EQ(rig.emulator.command(c.beforeSleep), "ok");
    }
    double sent = nowMs();
    ASSERT_EQ(kill(rig.daemon.pid(), SIGUSR1), 0);
    EXPECT_EQ(rig.nextCycle(4000), "WATCHDOG=1\nSTATUS=" + c.answer);
    EXPECT_GE(nowMs() - sent, c.minMs);
    EXPECT_LE(nowMs() - sent, c.maxMs);
    if (c.paused) {
        EXPECT_EQ(pausedNotices(rig, 5500), 1);
        EXPECT_EQ(heartbeatTimes(rig, logNowMs(rig) - 5500).size(), 0u);
    } else {
        // The next cycle a full 5000 ms after the answer, not sooner.
        double answered = nowMs();
        EXPECT_EQ(rig.nextCycle(), "WATCHDOG=1\nSTATUS=heartbeat failed");
        EXPECT_GE(nowMs() - answered, 4900);
    }
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 5000, took), c.stopExit);
    std::string err = rig.daemon.err();
    EXPECT_NE(err.find("\n" + c.answer + "\n"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, SleepAnswer, testing::ValuesIn(sleepCases), CaseName());

// A wake that never comes (a lost signal) ends the pause after 60 s awake:
// the protection does not end for good.
TEST(Sleep, NoWakeFeedsAgainAfterSixtySeconds)
{
    Rig rig;
    ASSERT_TRUE(rig.start("interface\n"));
    ASSERT_EQ(rig.nextCycle(), sentStatus);
    ASSERT_EQ(kill(rig.daemon.pid(), SIGUSR1), 0);
    ASSERT_EQ(rig.nextCycle(1000), "WATCHDOG=1\nSTATUS=sleep: timer off");
    double answered = nowMs();
    EXPECT_EQ(pausedNotices(rig, 58000), 11);
    EXPECT_EQ(rig.nextCycle(4000), sentStatus);
    EXPECT_GE(nowMs() - answered, 59900);
    EXPECT_LE(nowMs() - answered, 60500);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 3000, took), 0);
    EXPECT_EQ(rig.daemon.err(), "heartbeat sent\nsleep: timer off\nno wake after sleep within 60 s, feeding again\n"
                                "heartbeat sent\nstopped, timer off\n");
}

// A wake with no sleep before it changes nothing: the cycle keeps its time.
TEST(Sleep, WakeWithoutSleepKeepsTheCycle)
{
    Rig rig;
    ASSERT_TRUE(rig.start("interface\n"));
    ASSERT_EQ(rig.nextCycle(), sentStatus);
    ASSERT_EQ(kill(rig.daemon.pid(), SIGUSR2), 0);
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    std::vector<double> beats = heartbeatTimes(rig);
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_GE(beats[1] - beats[0], 5000);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 3000, took), 0);
}

struct WatchdogCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> environment;
    int maxGapMs;  // between two WATCHDOG=1, 0: only the cycles' own
    std::string line;
};

// WATCHDOG_USEC shorter than twice the cycle: WATCHDOG=1 every half of it,
// the heartbeats still every 5000 ms; a value it cannot use, or one meant
// for another process, leaves the cycles' own pings.
const std::vector<WatchdogCase> watchdogCases = {
    {"TwoSeconds", {{"WATCHDOG_USEC", "2000000"}}, 1000, ""},
    {"FourSecondsForUs", {{"WATCHDOG_USEC", "4000000"}, {"WATCHDOG_PID", "self"}}, 2000, ""},
    {"LongerThanTheCycle", {{"WATCHDOG_USEC", "15000000"}}, 0, ""},
    {"ForAnotherProcess", {{"WATCHDOG_USEC", "2000000"}, {"WATCHDOG_PID", "1"}}, 0, ""},
    {"NotANumber", {{"WATCHDOG_USEC", "2s"}}, 0, "WATCHDOG_USEC=2s is no number of microseconds, ignored\n"},
    {"Zero", {{"WATCHDOG_USEC", "0"}}, 0, "WATCHDOG_USEC=0 is no number of microseconds, ignored\n"},
    {"Overflowing",
     {{"WATCHDOG_USEC", "99999999999999999999"}},
     0,
     "WATCHDOG_USEC=99999999999999999999 is no number of microseconds, ignored\n"},
    {"BadPid",
     {{"WATCHDOG_USEC", "2000000"}, {"WATCHDOG_PID", "x"}},
     0,
     "WATCHDOG_PID=x is no process id, the watchdog ignored\n"},
};

PRINTS_CASE_NAME(WatchdogCase)

class Watchdog : public testing::TestWithParam<WatchdogCase> {};

TEST_P(Watchdog, PingsEveryHalfIntervalHeartbeatsEvery5000Ms)
{
    const WatchdogCase &c = GetParam();
    Rig rig;
    rig.daemon.environment = c.environment;
    ASSERT_TRUE(rig.start("interface\n"));
    Notice notice;
    ASSERT_TRUE(rig.notify.next(notice, 2000));
    ASSERT_EQ(notice.text, "READY=1");
    double last = notice.ms, longest = 0;
    int bare = 0, cycles = 0;
    while (cycles < 2 && notice.ms - rig.daemon.startedMs() < 16000 && rig.notify.next(notice, 6500)) {
        longest = std::max(longest, notice.ms - last);
        last = notice.ms;
        bare += notice.text == "WATCHDOG=1";
        cycles += notice.text == sentStatus;
    }
    ASSERT_EQ(cycles, 2);
    if (c.maxGapMs) {
        EXPECT_LE(longest, c.maxGapMs + 150);
        EXPECT_GE(bare, 2 * (5000 / c.maxGapMs - 1));
    } else {
        EXPECT_EQ(bare, 0);
        EXPECT_GE(longest, 4990);
    }
    std::vector<double> beats = heartbeatTimes(rig);
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_GE(beats[1] - beats[0], 5000);
    EXPECT_LE(beats[1] - beats[0], 5300);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 3000, took), 0);
    EXPECT_EQ(rig.daemon.err(), c.line + "heartbeat sent\nstopped, timer off\n");
}

INSTANTIATE_TEST_SUITE_P(Intervals, Watchdog, testing::ValuesIn(watchdogCases), CaseName());

// --- the reset record and the metrics file --------------------------------

std::string readFile(const std::string &path)
{
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return "<none>";
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}

void writeFile(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

// The record's text once it is there: its synced write runs beside the loop.
std::string awaitRecord(const std::string &path)
{
    for (int waited = 0; waited < 5000 && access(path.c_str(), F_OK) != 0; waited += 10)
        sleepMs(10);
    return readFile(path);
}

// The value of "key value" in the record's text; "<none>" without the line.
std::string recordField(const std::string &text, const std::string &key)
{
    size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos)
        return "<none>";
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

std::vector<std::string> folderEntries(const std::string &folder)
{
    RunResult run = runProgram("/bin/ls", {"-A", folder});
    std::vector<std::string> names;
    size_t start = 0, end;
    while ((end = run.out.find('\n', start)) != std::string::npos) {
        names.push_back(run.out.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

ino_t inodeOf(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A temporary folder, removed with what is in it.
struct Folder {
    std::string path;
    Folder()
    {
        char name[] = "/tmp/tarniveld-test-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~Folder()
    {
        if (!path.empty())
            (void)!system(("rm -rf '" + path + "'").c_str());
    }
};

struct RecordCase {
    const char *name;
    std::string scenario;
    std::string stored;   // the record file before the start; "" none
    std::string line;     // the journal's words at the first cycle, after "heartbeat sent\n"
    std::string resets;   // the record's count after the start
    std::string aside;    // what record.bad holds after it; "<none>" none
};

const char damagedRecord[] = "tarnivel-reset-record 1\nresets 7\nin-a-row";
const char futureRecord[] = "tarnivel-reset-record 9\nresets 7\n";
const char foreignRecord[] = "resets=7\n";

const std::vector<RecordCase> recordCases = {
    {"FirstStartNoFlag", "interface\n", "", "", "0", "<none>"},
    {"FirstStartFlagSet", "interface triggered=1\n", "",
     "the previous session ended in a reset by the timer (resets so far: 1, in a row: 1)\n", "1", "<none>"},
    {"Damaged", "interface triggered=1\n", damagedRecord,
     "the reset record @/record was damaged: set aside as @/record.bad, a fresh one begun\n"
     "the previous session ended in a reset by the timer (resets so far: 1, in a row: 1)\n",
     "1", damagedRecord},
    {"FutureVersion", "interface\n", futureRecord,
     "the reset record @/record was written by a newer version: set aside as @/record.bad, a fresh one begun\n", "0",
     futureRecord},
    {"Foreign", "interface\n", foreignRecord,
     "the reset record @/record was not a reset record: set aside as @/record.bad, a fresh one begun\n", "0",
     foreignRecord},
};

PRINTS_CASE_NAME(RecordCase)

class Record : public testing::TestWithParam<RecordCase> {};

std::string withFolder(std::string text, const std::string &folder)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, folder);
    return text;
}

// The record at the first cycle: read, set aside when it can't be trusted,
// written whole by a rename (no temporary file left), and the stop recorded
// in a new file again.
TEST_P(Record, WrittenAtTheFirstStatusReadAndAtTheStop)
{
    const RecordCase &c = GetParam();
    Folder state;
    ASSERT_FALSE(state.path.empty());
    std::string file = state.path + "/record";
    if (!c.stored.empty())
        writeFile(file, c.stored);
    Rig rig;
    rig.daemon.environment.push_back({"STATE_DIRECTORY", state.path});
    ASSERT_TRUE(rig.start(c.scenario));
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    std::string started = awaitRecord(file);
    EXPECT_EQ(recordField(started, "resets"), c.resets) << started;
    EXPECT_EQ(recordField(started, "session-open"), "1");
    EXPECT_EQ(recordField(started, "boot-id"), readFile("/proc/sys/kernel/random/boot_id").substr(0, 36));
    EXPECT_EQ(readFile(file + ".bad"), c.aside);
    ino_t first = inodeOf(file);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    std::string stopped = readFile(file);
    EXPECT_EQ(recordField(stopped, "session-open"), "0");
    EXPECT_EQ(recordField(stopped, "resets"), c.resets);
    EXPECT_NE(inodeOf(file), first) << "replaced by a rename, not written in place";
    std::vector<std::string> expected = {"record"};
    if (c.aside != "<none>")
        expected = {"record", "record.bad"};
    EXPECT_EQ(folderEntries(state.path), expected);
    EXPECT_EQ(rig.daemon.err(), "heartbeat sent\n" + withFolder(c.line, state.path) + "stopped, timer off\n");
}

INSTANTIATE_TEST_SUITE_P(Starts, Record, testing::ValuesIn(recordCases), CaseName());

// Two sessions in one boot: the second counts no reset again, whatever the
// flag says, and a first one that died unstopped is said once.
TEST(Record, SameBootCountsNothingAndADeathIsSaid)
{
    Folder state;
    ASSERT_FALSE(state.path.empty());
    {
        Rig rig;
        rig.daemon.environment.push_back({"STATE_DIRECTORY", state.path});
        ASSERT_TRUE(rig.start("interface triggered=1\n"));
        EXPECT_EQ(rig.nextCycle(), sentStatus);
        EXPECT_EQ(recordField(awaitRecord(state.path + "/record"), "session-open"), "1");
        double took;
        EXPECT_EQ(rig.daemon.stop(SIGKILL, 2000, took), -1);
    }
    Rig rig;
    rig.daemon.environment.push_back({"STATE_DIRECTORY", state.path});
    ASSERT_TRUE(rig.start("interface triggered=1\n"));
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    EXPECT_EQ(rig.daemon.err(),
              "heartbeat sent\nthe previous session ended without a stop (so far: 1)\nstopped, timer off\n");
    std::string record = readFile(state.path + "/record");
    EXPECT_EQ(recordField(record, "resets"), "1") << record;
    EXPECT_EQ(recordField(record, "ended-without-stop"), "1");
}

// A folder that can't be written: one line, and the heartbeats go on.
TEST(Record, UnwritableFolderIsOneLineAndTheCyclesGoOn)
{
    Folder state;
    ASSERT_FALSE(state.path.empty());
    writeFile(state.path + "/file", "");
    std::string folder = state.path + "/file/state";  // under a file: ENOTDIR, for root too
    Rig rig;
    rig.daemon.environment.push_back({"STATE_DIRECTORY", folder});
    ASSERT_TRUE(rig.start("interface triggered=1\n"));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(rig.nextCycle(), sentStatus) << "cycle " << i;
    std::vector<double> beats;
    for (const EmulatorReport &r : rig.sets())
        beats.push_back(r.ms);
    ASSERT_EQ(beats.size(), 3u);
    EXPECT_LE(beats[2] - beats[1], 5300);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    EXPECT_EQ(rig.daemon.err(), "heartbeat sent\n"
                                "the previous session ended in a reset by the timer (resets so far: 1, in a "
                                "row: 1)\ncannot write the reset record " +
                                    folder + "/record: Not a directory\nstopped, timer off\n");
}

// The metrics file as Prometheus' own client library parses it: name, type
// and value of every sample.
std::string parsedMetrics(const std::string &path)
{
    RunResult run = runProgram("/usr/bin/python3",
                               {"-c",
                                "import sys\n"
                                "from prometheus_client.parser import text_string_to_metric_families as parse\n"
                                "for family in parse(open(sys.argv[1]).read()):\n"
                                "    for s in family.samples:\n"
                                "        labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
                                "        print(s.name, family.type, labels, int(s.value))\n",
                                path});
    return run.exitCode == 0 ? run.out : "parse failed: " + run.err;
}

std::string withoutLine(const std::string &text, const std::string &start)
{
    size_t at = text.find(start);
    return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find('\n', at) + 1);
}

// Written at the first cycle and again when a value changes, each time by a
// rename, into the state folder for node_exporter's user to read; only
// while node_exporter's folder is there.
TEST(Metrics, ParsedAndReplacedWhole)
{
    Folder exporter;
    ASSERT_FALSE(exporter.path.empty());
    Rig rig;
    rig.daemon.environment.push_back({"TARNIVEL_TEXTFILE_DIRECTORY", exporter.path});
    ASSERT_TRUE(rig.start("interface triggered=1\n"));
    std::string file = rig.daemon.stateFolder() + "/tarnivel.prom";
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    sleepMs(200);
    time_t now = time(nullptr);
    std::string parsed = parsedMetrics(file);
    // The heartbeat's time: within a cycle of now.
    size_t at = parsed.find("tarnivel_last_heartbeat_timestamp_seconds gauge  ");
    ASSERT_NE(at, std::string::npos) << parsed;
    long long beat = atoll(parsed.c_str() + at + strlen("tarnivel_last_heartbeat_timestamp_seconds gauge  "));
    EXPECT_LE(llabs(beat - (long long)now), 6);
    size_t resetAt = parsed.find("tarnivel_last_reset_timestamp_seconds gauge  ");
    ASSERT_NE(resetAt, std::string::npos);
    long long reset = atoll(parsed.c_str() + resetAt + strlen("tarnivel_last_reset_timestamp_seconds gauge  "));
    EXPECT_LE(llabs(reset - (long long)now), 6);
    EXPECT_EQ(withoutLine(withoutLine(parsed, "tarnivel_last_heartbeat"), "tarnivel_last_reset"),
              "tarnivel_device_present gauge  1\n"
              "tarnivel_resets_total counter  1\n"
              "tarnivel_resets_in_a_row gauge  1\n"
              "tarnivel_heartbeat_failures_total counter  0\n"
              "tarnivel_info gauge version=" TARNIVEL_VERSION " 1\n");
    ino_t first = inodeOf(file);
    ASSERT_EQ(rig.emulator.command("unplug 0"), "ok");
    EXPECT_EQ(rig.nextCycle(), "WATCHDOG=1\nSTATUS=device not found");
    sleepMs(200);
    parsed = parsedMetrics(file);
    EXPECT_NE(parsed.find("tarnivel_device_present gauge  0\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("tarnivel_heartbeat_failures_total counter  1\n"), std::string::npos) << parsed;
    EXPECT_NE(inodeOf(file), first) << "replaced by a rename, not written in place";
    EXPECT_EQ(folderEntries(rig.daemon.stateFolder()), std::vector<std::string>({"record", "tarnivel.prom"}));
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_TRUE(folderEntries(exporter.path).empty()) << "nothing of ours in node_exporter's folder";
    ASSERT_EQ(rig.emulator.command("replug 0"), "ok");
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
}

TEST(Metrics, NoFolderNoFile)
{
    Folder parent;
    ASSERT_FALSE(parent.path.empty());
    Rig rig;
    rig.daemon.environment.push_back({"TARNIVEL_TEXTFILE_DIRECTORY", parent.path + "/node-exporter"});
    ASSERT_TRUE(rig.start("interface\n"));
    EXPECT_EQ(rig.nextCycle(), sentStatus);
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 2000, took), 0);
    EXPECT_TRUE(folderEntries(parent.path).empty());
    EXPECT_EQ(folderEntries(rig.daemon.stateFolder()), std::vector<std::string>({"record"}));
    EXPECT_EQ(rig.daemon.err(), "heartbeat sent\nstopped, timer off\n");
}

struct ArgumentCase {
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    bool helpOnOut;  // the usage text on standard output
    std::string out;
    std::string err;
};

const char usageLine[] = "Usage: tarniveld [--help | --version]\n";

const std::vector<ArgumentCase> argumentCases = {
    {"Help", {"--help"}, 0, true, "", ""},
    {"Version", {"--version"}, 0, false, "tarniveld " TARNIVEL_VERSION "\n", ""},
    {"Unknown", {"start"}, 2, false, "", usageLine},
    {"ShortHelp", {"-h"}, 2, false, "", usageLine},
    {"Empty", {""}, 2, false, "", usageLine},
    {"HelpWithMore", {"--help", "x"}, 2, false, "", usageLine},
    {"BothOptions", {"--version", "--help"}, 2, false, "", usageLine},
    {"HelpPrefix", {"--helpx"}, 2, false, "", usageLine},
    {"OptionValue", {"--version=1"}, 2, false, "", usageLine},
};

PRINTS_CASE_NAME(ArgumentCase)

class Arguments : public testing::TestWithParam<ArgumentCase> {};

// Anything but no argument ends at once, and the device hears nothing.
TEST_P(Arguments, AnswerAndSendNothing)
{
    const ArgumentCase &c = GetParam();
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = runProgram(daemonPath(), c.args, 3000);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.helpOnOut) {
        EXPECT_EQ(run.out.compare(0, sizeof usageLine - 1, usageLine), 0) << run.out;
        EXPECT_NE(run.out.find("--version"), std::string::npos);
    } else {
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_LT(run.ms, 1000);
    EXPECT_TRUE(emulator.reports().empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Arguments, testing::ValuesIn(argumentCases), CaseName());

// A folder of the test's own for the health file ("@" in the cases), the
// runner's reason beside it, and the daemon's state folder (the record).
class HealthFolder {
public:
    HealthFolder()
    {
        char name[] = "/tmp/tarniveld-health-XXXXXX";
        folder_ = mkdtemp(name) ? name : "";
        file = folder_ + "/healthy";
    }
    ~HealthFolder()
    {
        if (!folder_.empty())
            (void)!system(("rm -rf '" + folder_ + "'").c_str());
    }
    bool ok() const { return !folder_.empty(); }
    const std::string &folder() const { return folder_; }
    // The file's time set to the wall clock's now plus offsetS, made if missing.
    bool touch(int offsetS = 0)
    {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        now.tv_sec += offsetS;
        struct timespec times[2] = {now, now};
        bool done = futimens(fd, times) == 0;
        close(fd);
        return done;
    }
    std::string file;

private:
    std::string folder_;
};

// "@" stands for the health file, "%" for its folder.
std::string withFile(const std::string &text, const HealthFolder &health)
{
    std::string result;
    for (char c : text)
        result += c == '@' ? health.file : c == '%' ? health.folder() : std::string(1, c);
    return result;
}

std::vector<std::string> withFile(const std::vector<std::string> &args, const HealthFolder &health)
{
    std::vector<std::string> result;
    for (const std::string &arg : args)
        result.push_back(withFile(arg, health));
    return result;
}

enum HealthAct { leave, touchNow, touchHourBehind, touchHourAhead };

const std::string fed = "heartbeat sent";
const std::string held = "feeding stopped for a failed check";
const std::string fedDry = "heartbeat sent; would stop feeding for a failed check";
const std::string fedAside = "heartbeat sent; health checks set aside";
const std::vector<std::string> checked15 = {"--health-file", "@", "--health-max-age", "15", "--boot-grace", "0"};

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A record of an earlier boot whose session ended in a reset: with
// checkStopped, after a failed check, the inARow-th such in a row.
std::string checkRecord(int inARow, bool checkStopped)
{
    return "tarnivel-reset-record 1\nresets 4\nin-a-row " + std::to_string(inARow) +
           "\nlast-reset 1800000000\nended-without-stop 0\nboot-id 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n"
           "boot-time 0\nsession-open 1\ncheck-stopped " +
           std::string(checkStopped ? "1" : "0") + "\ncheck-resets-in-a-row " + std::to_string(inARow) +
           "\ncheck-reason 10-miner: exit status 1: no miner\n";
}

struct HealthCycleCase {
    const char *name;
    std::vector<std::string> args;
    std::string scenario;
    std::string stored;  // the record before the start; "" none
    std::string reason;  // left by the runner before the start; "" none
    std::vector<std::pair<HealthAct, std::string>> cycles;  // done before each cycle; its STATUS= text
    std::string lines;   // standard error before the stop's
    bool sleepFirst;     // a sleep (SIGUSR1) after the last cycle, then the stop
    // The record after the stop: check-stopped, check-resets-in-a-row, check-reason.
    std::vector<std::string> record;
    // The metrics file's health lines before the stop (or after cycle
    // metricsCycle), without their HELP and TYPE.
    std::string metrics;
    size_t metricsCycle = 0;
};

const char healthy[] = "tarnivel_healthy 1\ntarnivel_health_set_aside 0\n";
const char unhealthy[] = "tarnivel_healthy 0\ntarnivel_health_set_aside 0\n";

// The samples of the metrics text whose names begin with tarnivel_health.
std::string healthSamples(const std::string &text)
{
    std::string samples;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        if (text.compare(start, 15, "tarnivel_health") == 0)
            samples += text.substr(start, end - start + 1);
        start = end + 1;
    }
    return samples;
}

const std::string previousCheckReset =
    "the previous session ended in a reset by the timer after feeding stopped for a failed check: 10-miner: exit "
    "status 1: no miner (resets so far: 5, in a row: ";

// The cycles: the first finds the device and reads this boot's record, the
// second looks at the file as found (10 s after the start), and a maximum
// age of 15 s without a change ends at the fifth.
const std::vector<HealthCycleCase> healthCycleCases = {
    {"NoSettingsNeverHolds", {}, "interface\n", "", "",
     {{leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}},
     "heartbeat sent\n", false, {"0", "0", ""}, ""},
    {"TouchedEveryCycleFeeds",
     checked15, "interface\n", "", "",
     {{touchNow, fed}, {touchNow, fed}, {touchNow, fed}, {touchNow, fed}, {touchNow, fed}},
     "heartbeat sent\n", false, {"0", "0", ""}, healthy},
    {"UnchangedForTheMaxAgeStopsATouchResumes",
     checked15, "interface\n", "", "",
     {{leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, held}, {leave, held}, {touchNow, fed},
      {leave, fed}},
     "heartbeat sent\nfeeding stopped for a failed check: @ unchanged for 15 s\n"
     "healthy again: @ touched, feeding as before\n",
     false, {"0", "0", ""}, healthy},
    {"NothingCountsInTheGrace",
     plus({"--health-file", "@", "--health-max-age", "15"}, {"--boot-grace", "20"}), "interface\n", "", "",
     {{leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, held}},
     "heartbeat sent\nfeeding stopped for a failed check: @ unchanged for 15 s\n", false, {"1", "0", ""}, unhealthy},
    // Touched by a clock an hour slow: a change like any other, never an old file.
    {"ClockAnHourBehindAtEveryTouch",
     checked15, "interface\n", "", "",
     {{touchHourBehind, fed}, {touchHourBehind, fed}, {touchHourBehind, fed}, {touchHourBehind, fed},
      {touchHourBehind, fed}},
     "heartbeat sent\n", false, {"0", "0", ""}, healthy},
    // Touched once by a clock an hour fast: never a fresh file for that hour.
    {"ClockAnHourAheadOnceIsNoFreshFile",
     checked15, "interface\n", "", "",
     {{leave, fed}, {leave, fed}, {touchHourAhead, fed}, {leave, fed}, {leave, fed}, {leave, held}},
     "heartbeat sent\nfeeding stopped for a failed check: @ unchanged for 15 s\n", false, {"1", "0", ""}, unhealthy},
    // Said, never a stop: the record has no check-caused stop either.
    {"DryRunSaysButFeeds",
     plus(checked15, {"--health-dry-run"}), "interface\n", "", "",
     {{leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, fedDry}, {touchNow, fed}},
     "heartbeat sent\nwould stop feeding for a failed check: @ unchanged for 15 s; dry run, feeding goes on\n"
     "healthy again: @ touched, feeding as before\n",
     false, {"0", "0", ""}, healthy},
    // Unhealthy, a stop still turns the timer off; the runner's reason is
    // said and recorded.
    {"StopWhileUnhealthyTurnsTheTimerOff",
     checked15, "interface\n", "", "20-miner: exit status 1: no miner running\n",
     {{leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, held}},
     "heartbeat sent\nfeeding stopped for a failed check: @ unchanged for 15 s (20-miner: exit status 1: no miner "
     "running)\n",
     false, {"1", "0", "20-miner: exit status 1: no miner running"}, unhealthy},
    {"SleepWhileUnhealthyTurnsTheTimerOff",
     checked15, "interface\n", "", "",
     {{leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, held}},
     "heartbeat sent\nfeeding stopped for a failed check: @ unchanged for 15 s\nsleep: timer off\n", true,
     {"1", "0", ""}, unhealthy},
    // The second reset in a row after a failed check: the checks still count.
    {"TwoCheckResetsInARowStillCount",
     checked15, "interface triggered=1\n", checkRecord(1, true), "",
     {{leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, held}},
     "heartbeat sent\n" + previousCheckReset + "2)\nfeeding stopped for a failed check: @ unchanged for 15 s\n",
     false, {"1", "2", ""}, unhealthy},
    // The third: set aside for this boot, fed however stale, until a touch
    // takes them up again.
    {"ThreeCheckResetsInARowSetAsideUntilATouch",
     checked15, "interface triggered=1\n", checkRecord(2, true), "",
     {{leave, fed}, {leave, fedAside}, {leave, fedAside}, {leave, fedAside}, {leave, fedAside}, {touchNow, fed},
      {leave, fed}},
     "heartbeat sent\n" + previousCheckReset +
         "3)\nhealth checks set aside for this boot: 3 sessions in a row ended in a reset after a failed check; "
         "feeding as without them until @ is touched\nhealthy again: @ touched, feeding as before\n",
     false, {"0", "3", "10-miner: exit status 1: no miner"}, "tarnivel_healthy 1\ntarnivel_health_set_aside 1\n", 5},
    // A reset that did not follow a failed check ends the run.
    {"ResetWithoutAFailedCheckEndsTheRun",
     checked15, "interface triggered=1\n", checkRecord(2, false), "",
     {{leave, fed}, {leave, fed}, {leave, fed}, {leave, fed}, {leave, held}},
     "heartbeat sent\nthe previous session ended in a reset by the timer (resets so far: 5, in a row: 3)\n"
     "feeding stopped for a failed check: @ unchanged for 15 s\n",
     false, {"1", "0", ""}, unhealthy},
};

PRINTS_CASE_NAME(HealthCycleCase)

class HealthCycles : public testing::TestWithParam<HealthCycleCase> {};

// Each cycle's status; a heartbeat on the wire for each cycle that fed and
// none for one that held; the timer off at the end whatever the verdict;
// the record's account of it.
TEST_P(HealthCycles, FeedOnlyWhileTouched)
{
    const HealthCycleCase &c = GetParam();
    HealthFolder health;
    ASSERT_TRUE(health.ok());
    if (!c.reason.empty())
        writeFile(health.file + ".reason", c.reason);
    if (!c.stored.empty())
        writeFile(health.folder() + "/record", c.stored);
    Rig rig;
    rig.daemon.args = withFile(c.args, health);
    rig.daemon.environment.push_back({"STATE_DIRECTORY", health.folder()});
    rig.daemon.environment.push_back({"TARNIVEL_TEXTFILE_DIRECTORY", health.folder()});
    ASSERT_TRUE(rig.start(c.scenario));
    size_t feeds = 0;
    for (size_t i = 0; i < c.cycles.size(); i++) {
        HealthAct act = c.cycles[i].first;
        if (act != leave) {
            ASSERT_TRUE(health.touch(act == touchHourBehind ? -3600 : act == touchHourAhead ? 3600 : 0));
        }
        EXPECT_EQ(rig.nextCycle(), "WATCHDOG=1\nSTATUS=" + c.cycles[i].second) << "cycle " << i + 1;
        feeds += c.cycles[i].second.compare(0, fed.size(), fed) == 0;
        if (i + 1 == c.metricsCycle || (!c.metricsCycle && i + 1 == c.cycles.size())) {
            EXPECT_EQ(healthSamples(readFile(health.folder() + "/tarnivel.prom")), c.metrics) << "cycle " << i + 1;
        }
    }
    std::vector<std::string> wire(feeds, heartbeatHex);
    EXPECT_EQ(rig.setHex(), wire);
    if (c.sleepFirst) {
        ASSERT_EQ(kill(rig.daemon.pid(), SIGUSR1), 0);
        EXPECT_EQ(rig.nextCycle(1000), "WATCHDOG=1\nSTATUS=sleep: timer off");
        wire.push_back(timerOffHex);
        EXPECT_EQ(rig.setHex(), wire);
    }
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 3000, took), 0);
    wire.push_back(timerOffHex);
    EXPECT_EQ(rig.setHex(), wire);
    EXPECT_NE(rig.emulator.command("state 0").find("timer=off"), std::string::npos);
    EXPECT_EQ(rig.daemon.err(), withFile(c.lines, health) + "stopped, timer off\n");
    std::string record = readFile(health.folder() + "/record");
    EXPECT_EQ(std::vector<std::string>({recordField(record, "check-stopped"),
                                        recordField(record, "check-resets-in-a-row"),
                                        recordField(record, "check-reason")}),
              c.record)
        << record;
}

INSTANTIATE_TEST_SUITE_P(Settings, HealthCycles, testing::ValuesIn(healthCycleCases), CaseName());

struct BadSettingCase {
    const char *name;
    std::vector<std::string> args;  // "@" the health file, "%" its folder, the test's own
    std::string problem;
};

const std::vector<BadSettingCase> badSettingCases = {
    {"UnknownOption", {"--health-file", "@", "--bogus"}, "unknown option \"--bogus\""},
    {"ValueWithEquals", {"--health-max-age=60"}, "unknown option \"--health-max-age=60\""},
    {"NoValue", {"--health-file", "@", "--health-max-age"}, "--health-max-age needs a value"},
    {"MaxAgeTooShort",
     {"--health-file", "@", "--health-max-age", "14"},
     "--health-max-age \"14\" is not a number of seconds from 15 to 86400"},
    {"MaxAgeTooLong",
     {"--health-file", "@", "--health-max-age", "86401"},
     "--health-max-age \"86401\" is not a number of seconds from 15 to 86400"},
    {"MaxAgeNotANumber",
     {"--health-file", "@", "--health-max-age", "2m"},
     "--health-max-age \"2m\" is not a number of seconds from 15 to 86400"},
    {"GraceTooLong",
     {"--health-file", "@", "--boot-grace", "3601"},
     "--boot-grace \"3601\" is not a number of seconds from 0 to 3600"},
    {"GraceNegative",
     {"--health-file", "@", "--boot-grace", "-1"},
     "--boot-grace \"-1\" is not a number of seconds from 0 to 3600"},
    {"RelativePath", {"--health-file", "healthy"}, "--health-file \"healthy\" is not an absolute path"},
    {"EmptyPath", {"--health-file", ""}, "--health-file needs a value"},
    {"NamesAFolder", {"--health-file", "/run/"}, "--health-file \"/run/\" names a folder, not a file"},
    {"FileIsAFolder", {"--health-file", "/tmp"}, "--health-file \"/tmp\" is not a regular file"},
    {"FolderMissing",
     {"--health-file", "@.d/healthy"},
     "--health-file \"@.d/healthy\": its folder cannot be read: No such file or directory"},
    {"FolderUnreadable",
     {"--health-file", "%/loop/healthy"},
     "--health-file \"%/loop/healthy\": its folder cannot be read: Too many levels of symbolic links"},
    {"FolderIsAFile",
     {"--health-file", "/etc/passwd/healthy"},
     "--health-file \"/etc/passwd/healthy\": /etc/passwd is not a folder"},
    {"GivenTwice", {"--health-file", "@", "--health-file", "@"}, "--health-file given twice"},
    {"MaxAgeWithoutFile", {"--health-max-age", "60"}, "--health-max-age without --health-file"},
    {"DryRunWithoutFile", {"--health-dry-run"}, "--health-dry-run without --health-file"},
};

PRINTS_CASE_NAME(BadSettingCase)

class BadSetting : public testing::TestWithParam<BadSettingCase> {};

// A setting it cannot use: the checks off, said once in the journal and in
// every status, and the device fed as without them; never an exit.
TEST_P(BadSetting, ChecksOffFeedingGoesOn)
{
    const BadSettingCase &c = GetParam();
    HealthFolder health;
    ASSERT_TRUE(health.ok());
    ASSERT_EQ(symlink("loop", (health.folder() + "/loop").c_str()), 0);
    Rig rig;
    rig.daemon.args = withFile(c.args, health);
    ASSERT_TRUE(rig.start("interface\n"));
    const std::string status = "WATCHDOG=1\nSTATUS=heartbeat sent; health checks off by a bad setting";
    EXPECT_EQ(rig.nextCycle(), status);
    EXPECT_EQ(rig.nextCycle(), status);
    EXPECT_EQ(rig.setHex(), std::vector<std::string>({heartbeatHex, heartbeatHex}));
    double took;
    EXPECT_EQ(rig.daemon.stop(SIGTERM, 3000, took), 0);
    EXPECT_EQ(rig.daemon.err(), "bad setting: " + withFile(c.problem, health) +
                                    "; health checks off, feeding as without them\nheartbeat sent\nstopped, timer off\n");
}

INSTANTIATE_TEST_SUITE_P(Settings, BadSetting, testing::ValuesIn(badSettingCases), CaseName());

}  // namespace
