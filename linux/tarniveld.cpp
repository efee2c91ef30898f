// tarniveld: keeps the reset timer fed from a Linux machine under systemd.
// Every 5000 ms it finds the device, sends the heartbeat and closes it, so a
// replugged device is picked up at the next cycle. A clean stop (SIGTERM,
// SIGINT) turns the timer off, and so does the way into sleep (SIGUSR1,
// from tarnivel-sleep.service); a crash or a hang leaves it counting, which
// is what the timer is for.
#include <errno.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include "daemonhealth.h"
#include "daemonrecord.h"
#include "events.h"
#include "hidapi_device.h"
#include "journal.h"
#include "notify.h"
#include "protocol.h"

#ifndef TARNIVEL_VERSION
#define TARNIVEL_VERSION "unknown"
#endif

enum { daemonCycleMs = 5000 };

// A timer-off the device refused, or a device not found again, is tried
// again with a fresh search this often, for this long: enough to ride out a
// busy bus or a device coming back, and short against systemd's stop
// timeout and a sleep that waits for us.
enum { disarmRetryMs = 250, disarmWindowMs = 2000 };

// Paused for sleep, the daemon feeds again after this much time awake even
// if the wake never comes (a lost signal must not end the protection for
// good). The clock stands still while the machine sleeps.
enum { sleepPauseLimitMs = 60000 };

// Exit statuses: a clean stop; a start-up or wait failure (systemd restarts
// us) or a stop whose timer-off did not get through (systemd shows a failed
// stop); a refused command line.
enum { daemonExitOk = 0, daemonExitFailure = 1, daemonExitUsage = 2 };

static const char usageLine[] = "Usage: tarniveld [--help | --version]";

static const char helpText[] =
    "Usage: tarniveld [--help | --version]\n"
    "Sends the Tarnivel reset timer a heartbeat every 5 seconds.\n"
    "Runs in the foreground under systemd (tarnivel.service), which passes the\n"
    "settings of /etc/default/tarnivel.\n"
    "SIGTERM or SIGINT stops it and turns the timer off; SIGUSR1 turns the timer off\n"
    "and pauses for sleep, SIGUSR2 feeds again after it; SIGHUP is ignored; if it\n"
    "dies any other way the timer keeps counting and resets the machine.\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Health checks (off unless --health-file is given; see tarniveld(8)):\n"
    "  --health-file PATH        feed only while PATH keeps being touched\n"
    "  --health-max-age SECONDS  unchanged this long is a failure (15-86400, 120)\n"
    "  --boot-grace SECONDS      no failure this long after the start (0-3600, 600)\n"
    "  --health-dry-run          say \"would stop feeding\", never stop\n"
    "A health setting it cannot use turns the checks off and is said; it still feeds.\n";

// What one cycle found; the texts are the STATUS= lines and the journal's.
enum {
    daemonStateNone = -1,
    daemonStateSent = 0,
    daemonStateNotFound = 1,
    daemonStateDenied = 2,
    daemonStateFailed = 3,
};

static const char *const stateTexts[] = {"heartbeat sent", "device not found", "access denied", "heartbeat failed"};

static int stateOfResult(int result)
{
    switch (result) {
    case usbOk:
        return daemonStateSent;
    case usbNotFound:
        return daemonStateNotFound;
    case usbAccessDenied:
        return daemonStateDenied;
    default:
        return daemonStateFailed;
    }
}

// Why a timer-off did not get through, for the journal.
static const char *disarmFailureText(int result)
{
    return result == usbNotFound || result == usbAccessDenied ? stateTexts[stateOfResult(result)]
                                                              : "turning it off failed";
}

struct Daemon {
    int signals;         // signalfd of the signals we answer
    int64_t pingNs;      // WATCHDOG=1 at least this often; 0: the cycles' own suffice
    int64_t nextPingNs;  // when the next one is due
    bool seen;           // the device was found and opened since the start
    bool paused;         // the timer is off for sleep; no heartbeats
    int shown;           // the state the journal last got
    DaemonRecord record; // the reset record, its events and the metrics
    DaemonHealth health; // the health checks, if any
};

static int64_t monotonicNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

// The monotonic time ms milliseconds from now.
static int64_t afterMs(int ms)
{
    return monotonicNs() + (int64_t)ms * 1000000;
}

static void sleepNs(int64_t ns)
{
    struct timespec pause = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Finds and opens the device, sends one command report of the device's
// size (report id 0 and 8 bytes) and closes it again. With status, a status
// read follows a command that went through, and *statusRead says if it did.
static int sendCommand(Daemon *daemon, int command, uint8_t *status = NULL, bool *statusRead = NULL)
{
    hid_device *device = NULL;
    int result = usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText);
    if (result != usbOk)
        return result;
    daemon->seen = true;
    uint8_t report[deviceReportSize];
    buildCommandReport(report, sizeof report, command, 0, 0);
    result = usbhidSetReport(device, (char *)report, sizeof report);
    if (result == usbOk && status) {
        int length = deviceReportSize;
        *statusRead = usbhidGetReport(device, reportIdNone, (char *)status, &length) == usbOk;
    }
    usbhidCloseDevice(device);
    return result;
}

// A decimal number of digits only, no sign, no overflow.
static bool parseUnsigned(const char *text, uint64_t *value)
{
    if (!*text)
        return false;
    uint64_t result = 0;
    for (const char *c = text; *c; c++) {
        if (*c < '0' || *c > '9' || result > (UINT64_MAX - (uint64_t)(*c - '0')) / 10)
            return false;
        result = result * 10 + (uint64_t)(*c - '0');
    }
    *value = result;
    return true;
}

// The watchdog interval systemd gives (WATCHDOG_USEC, for us alone when
// WATCHDOG_PID names our process, as sd_watchdog_enabled(3) reads them):
// how often to say WATCHDOG=1 between the cycles, half the interval as
// systemd asks, or 0 when the cycles' own pings come often enough.
static int64_t watchdogPingNs()
{
    const char *usec = getenv("WATCHDOG_USEC");
    const char *pid = getenv("WATCHDOG_PID");
    if (!usec)
        return 0;
    uint64_t interval, owner;
    if (!parseUnsigned(usec, &interval) || interval == 0) {
        fprintf(stderr, "WATCHDOG_USEC=%.40s is no number of microseconds, ignored\n", usec);
        return 0;
    }
    if (pid && (!parseUnsigned(pid, &owner) || owner == 0)) {
        fprintf(stderr, "WATCHDOG_PID=%.40s is no process id, the watchdog ignored\n", pid);
        return 0;
    }
    if (pid && owner != (uint64_t)getpid())
        return 0;  // meant for another process
    if (interval / 2 >= (uint64_t)daemonCycleMs * 1000)
        return 0;
    int64_t half = (int64_t)interval * 500;
    return half < 1000000 ? 1000000 : half;  // never a busy loop
}

// WATCHDOG=1 on its own when one is due.
static void petWatchdog(Daemon *daemon)
{
    if (daemon->pingNs == 0 || monotonicNs() < daemon->nextPingNs)
        return;
    notifyManager("WATCHDOG=1");
    daemon->nextPingNs = monotonicNs() + daemon->pingNs;
}

enum { waitFailed = -1, waitTimeUp = 0, waitStop = 1, waitSleep = 2, waitWake = 3 };

// The one blocking wait: until the monotonic deadline, or a signal we
// answer (stop, sleep, wake), saying WATCHDOG=1 whenever one is due. A
// SIGHUP (a closed terminal, or a reload asked for) gets a line and
// changes nothing: there is nothing to reload.
static int waitForSignal(Daemon *daemon, int64_t deadline)
{
    for (;;) {
        petWatchdog(daemon);
        int64_t now = monotonicNs();
        if (now >= deadline)
            return waitTimeUp;
        int64_t until = deadline;
        if (daemon->pingNs && daemon->nextPingNs < until)
            until = daemon->nextPingNs;
        int64_t left = until > now ? until - now : 0;
        struct timespec timeout = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
        struct pollfd watch = {daemon->signals, POLLIN, 0};
        int ready = ppoll(&watch, 1, &timeout, NULL);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return waitFailed;
        if (ready == 0)
            continue;  // the deadline decides, not a timer rounded down
        struct signalfd_siginfo info;
        ssize_t got = read(daemon->signals, &info, sizeof info);
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return waitFailed;
        if (got != (ssize_t)sizeof info)
            continue;
        switch (info.ssi_signo) {
        case SIGTERM:
        case SIGINT:
            return waitStop;
        case SIGUSR1:
            return waitSleep;
        case SIGUSR2:
            return waitWake;
        case SIGHUP:
            fprintf(stderr, "SIGHUP ignored, nothing to reload\n");
            break;
        }
    }
}

// Turns the timer off. While the device refuses, or can't be found again,
// it is tried again with a fresh search for up to disarmWindowMs; a device
// never found since the start gets one try, as nothing of ours can be
// counting there. The last try's result.
static int disarm(Daemon *daemon)
{
    int64_t end = afterMs(disarmWindowMs);
    for (;;) {
        int result = sendCommand(daemon, commandTimer);
        if (result == usbOk || !daemon->seen || afterMs(disarmRetryMs) > end)
            return result;
        sleepNs((int64_t)disarmRetryMs * 1000000);
        petWatchdog(daemon);
    }
}

// WATCHDOG=1 with the status systemd shows for the unit.
static void notifyStatus(Daemon *daemon, const char *status)
{
    char message[160];
    snprintf(message, sizeof message, "WATCHDOG=1\nSTATUS=%s", status);
    notifyManager(message);
    daemon->nextPingNs = monotonicNs() + daemon->pingNs;
}

static void reportState(Daemon *daemon, int state)
{
    const char *health = daemonHealthStatus(&daemon->health);
    char status[128];
    snprintf(status, sizeof status, "%s%s%s", stateTexts[state], health ? "; " : "", health ? health : "");
    notifyStatus(daemon, status);
    // The journal gets a line per change, not per cycle.
    if (state != daemon->shown) {
        daemonRecordStateLine(&daemon->record, state == daemonStateSent, stateTexts[state]);
        daemon->shown = state;
    }
}

// On the way into sleep: the timer off, surely or said not to be. Once
// off, no heartbeat until the wake; when it may still be counting, the
// cycles go on, so that the first moment after the wake feeds it without
// waiting for a signal. The STATUS= line is the answer that
// tarnivel-sleep.service waits for; the journal gets the same words.
static void pauseForSleep(Daemon *daemon)
{
    int result = disarm(daemon);
    char line[96];
    if (result == usbOk)
        snprintf(line, sizeof line, "sleep: timer off");
    else if (daemon->seen)
        snprintf(line, sizeof line, "sleep: the timer may still be counting: %s", disarmFailureText(result));
    else
        snprintf(line, sizeof line, "sleep: timer not turned off: %s", stateTexts[stateOfResult(result)]);
    notifyStatus(daemon, line);
    if (result != usbOk && daemon->seen)
        journalEvent(eventSleepCounting, line, NULL, 0);
    else
        fprintf(stderr, "%s\n", line);
    daemon->paused = result == usbOk || !daemon->seen;
    daemon->shown = daemonStateNone;  // the first cycle after it says its state
}

static int stopDaemon(Daemon *daemon)
{
    notifyManager("STOPPING=1\nSTATUS=stopping");
    int result = disarm(daemon);
    int state = stateOfResult(result);
    int status = daemonExitOk;
    if (result == usbOk) {
        fprintf(stderr, "stopped, timer off\n");
    } else if (daemon->seen) {
        char line[96];
        snprintf(line, sizeof line, "stopped, the timer may still be counting: %s", disarmFailureText(result));
        journalEvent(eventStopCounting, line, NULL, 0);
        status = daemonExitFailure;
    } else if (state == daemonStateFailed) {
        fprintf(stderr, "stopped, turning the timer off failed\n");
    } else {
        fprintf(stderr, "stopped, timer not turned off: %s\n", stateTexts[state]);
    }
    daemonRecordStop(&daemon->record);
    close(daemon->signals);
    return status;
}

static int64_t monotonicMs()
{
    return monotonicNs() / 1000000;
}

static int runDaemon(const HealthConfig *health)
{
    sigset_t answered;
    sigemptyset(&answered);
    sigaddset(&answered, SIGTERM);
    sigaddset(&answered, SIGINT);
    sigaddset(&answered, SIGHUP);
    sigaddset(&answered, SIGUSR1);
    sigaddset(&answered, SIGUSR2);
    // Blocked before anything else, so a stop that comes early waits in the
    // queue instead of killing us without the timer-off report.
    if (sigprocmask(SIG_BLOCK, &answered, NULL) != 0) {
        fprintf(stderr, "cannot block the stop signals: %s\n", strerror(errno));
        return daemonExitFailure;
    }
    // A write to a closed pipe (a standard error that went away) fails
    // with EPIPE instead of killing the process that feeds the timer.
    signal(SIGPIPE, SIG_IGN);
    Daemon daemon = {-1, watchdogPingNs(), 0, false, false, daemonStateNone, {}, {}};
    daemonRecordOpen(&daemon.record, TARNIVEL_VERSION);
    daemon.signals = signalfd(-1, &answered, SFD_CLOEXEC | SFD_NONBLOCK);
    if (daemon.signals < 0) {
        fprintf(stderr, "cannot take the stop signals: %s\n", strerror(errno));
        return daemonExitFailure;
    }

    if (notifyManager("READY=1") == notifyBadSocket)
        fprintf(stderr, "cannot notify systemd: NOTIFY_SOCKET is no usable socket name\n");
    daemonHealthStart(&daemon.health, health, &daemon.record, monotonicMs());
    daemon.nextPingNs = monotonicNs() + daemon.pingNs;
    int64_t next = afterMs(daemonCycleMs);
    int64_t pauseEnd = 0;
    for (;;) {
        int waited = waitForSignal(&daemon, daemon.paused && pauseEnd < next ? pauseEnd : next);
        if (waited == waitStop)
            break;
        if (waited < 0) {
            // Without the wait no cycle may run; systemd restarts us.
            fprintf(stderr, "cannot wait for signals: %s\n", strerror(errno));
            close(daemon.signals);
            return daemonExitFailure;
        }
        if (waited == waitSleep) {
            pauseForSleep(&daemon);
            pauseEnd = afterMs(sleepPauseLimitMs);
            // A full cycle after the answer, which the next cycle's STATUS=
            // must not overwrite before the sleep unit has read it.
            next = afterMs(daemonCycleMs);
            continue;
        }
        if (daemon.paused && waited == waitTimeUp && monotonicNs() < pauseEnd) {
            // Paused, the loop still pets the watchdog once a cycle; the
            // status stays the sleep's answer.
            notifyManager("WATCHDOG=1");
            next = afterMs(daemonCycleMs);
            continue;
        }
        if (daemon.paused && waited == waitTimeUp)
            fprintf(stderr, "no wake after sleep within %d s, feeding again\n", sleepPauseLimitMs / 1000);
        else if (waited == waitWake && !daemon.paused)
            continue;  // not paused: the cycle goes on as it was
        // A cycle: when its time came, or at once after the wake.
        daemon.paused = false;
        // The health file first: while it holds, no heartbeat. Its first
        // look waits for this boot's record, which the loop guard needs,
        // and never holds.
        if (daemonHealthHolds(&daemon.health, &daemon.record, monotonicMs())) {
            notifyStatus(&daemon, "feeding stopped for a failed check");
            next = afterMs(daemonCycleMs);
            continue;
        }
        uint8_t status[deviceReportSize];
        bool statusRead = false;
        int result = sendCommand(&daemon, commandHeartbeat,
                                 daemonRecordWantsStatus(&daemon.record) ? status : NULL, &statusRead);
        reportState(&daemon, stateOfResult(result));
        // The record and the metrics after the heartbeat, which they never delay.
        daemonRecordCycle(&daemon.record, result, statusRead ? status : NULL);
        next = afterMs(daemonCycleMs);
    }
    return stopDaemon(&daemon);
}

int main(int argc, char **argv)
{
    // hidapi turns the kernel's UTF-8 strings into wide characters by the C
    // library's multibyte rules; in the "C" locale a string with any
    // non-ASCII character would read as empty instead of being narrowed.
    setlocale(LC_CTYPE, "C.UTF-8");
    if (argc == 1)
        return runDaemon(NULL);
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(helpText, stdout);
        return fflush(stdout) == 0 ? daemonExitOk : daemonExitFailure;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        fputs("tarniveld " TARNIVEL_VERSION "\n", stdout);
        return fflush(stdout) == 0 ? daemonExitOk : daemonExitFailure;
    }
    if (healthCommandLine(argc, argv)) {
        static HealthConfig health;
        parseHealthSettings(argc, argv, &health);
        return runDaemon(&health);
    }
    fprintf(stderr, "%s\n", usageLine);
    return daemonExitUsage;
}
