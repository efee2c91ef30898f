// tarniveld: keeps the reset timer fed from a Linux machine under systemd.
// Every 5000 ms it finds the device, sends the heartbeat and closes it, so a
// replugged device is picked up at the next cycle. A clean stop (SIGTERM,
// SIGINT) turns the timer off; a crash or a hang leaves it counting, which
// is what the timer is for.
#include <errno.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include "hidapi_device.h"
#include "notify.h"
#include "protocol.h"

#ifndef TARNIVEL_VERSION
#define TARNIVEL_VERSION "unknown"
#endif

enum { daemonCycleMs = 5000 };

// Exit statuses: a clean stop, a start-up or wait failure (systemd restarts
// us), a refused command line.
enum { daemonExitOk = 0, daemonExitFailure = 1, daemonExitUsage = 2 };

static const char usageLine[] = "Usage: tarniveld [--help | --version]";

static const char helpText[] = "Usage: tarniveld [--help | --version]\n"
                               "Sends the Tarnivel reset timer a heartbeat every 5 seconds.\n"
                               "Runs in the foreground under systemd (tarnivel.service); takes no configuration.\n"
                               "SIGTERM or SIGINT stops it and turns the timer off; SIGHUP is ignored; if it\n"
                               "dies any other way the timer keeps counting and resets the machine.\n"
                               "  --help     show this text\n"
                               "  --version  show the version\n";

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

// Finds and opens the device, sends one command report as the Windows
// service does (a 16-byte buffer, report id 0) and closes it again.
static int sendCommand(int command)
{
    hid_device *device = NULL;
    int result = usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText);
    if (result != usbOk)
        return result;
    uint8_t report[tarnivelReportSize];
    buildCommandReport(report, sizeof report, command, 0, 0);
    result = usbhidSetReport(device, (char *)report, sizeof report);
    usbhidCloseDevice(device);
    return result;
}

static int64_t monotonicNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

// The one blocking wait: up to ms milliseconds for SIGTERM or SIGINT on
// signals. 1 when one came, 0 when the time ran out, -1 when the wait
// itself failed. A SIGHUP (a closed terminal, or a reload asked for) gets a
// line and changes nothing: there is nothing to reload.
static int waitForStop(int signals, int ms)
{
    int64_t deadline = monotonicNs() + (int64_t)ms * 1000000;
    for (;;) {
        int64_t left = deadline - monotonicNs();
        if (left <= 0)
            return 0;
        struct timespec timeout = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
        struct pollfd watch = {signals, POLLIN, 0};
        int ready = ppoll(&watch, 1, &timeout, NULL);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            continue;  // the deadline decides, not a timer rounded down
        struct signalfd_siginfo info;
        ssize_t got = read(signals, &info, sizeof info);
        if (got == (ssize_t)sizeof info && (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT))
            return 1;
        if (got == (ssize_t)sizeof info && info.ssi_signo == SIGHUP)
            fprintf(stderr, "SIGHUP ignored, nothing to reload\n");
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

static void reportState(int state, int *shown)
{
    char message[64];
    snprintf(message, sizeof message, "WATCHDOG=1\nSTATUS=%s", stateTexts[state]);
    notifyManager(message);
    // The journal gets a line per change, not per cycle.
    if (state != *shown) {
        fprintf(stderr, "%s\n", stateTexts[state]);
        *shown = state;
    }
}

static int runDaemon()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Blocked before anything else, so a stop that comes early waits in the
    // queue instead of killing us without the timer-off report.
    if (sigprocmask(SIG_BLOCK, &stopSignals, NULL) != 0) {
        fprintf(stderr, "cannot block the stop signals: %s\n", strerror(errno));
        return daemonExitFailure;
    }
    // A write to a closed pipe (a standard error that went away) fails
    // with EPIPE instead of killing the process that feeds the timer.
    signal(SIGPIPE, SIG_IGN);
    int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        fprintf(stderr, "cannot take the stop signals: %s\n", strerror(errno));
        return daemonExitFailure;
    }

    if (notifyManager("READY=1") == notifyBadSocket)
        fprintf(stderr, "cannot notify systemd: NOTIFY_SOCKET is no usable socket name\n");
    int shown = daemonStateNone;
    int waited;
    while ((waited = waitForStop(signals, daemonCycleMs)) == 0)
        reportState(stateOfResult(sendCommand(commandHeartbeat)), &shown);
    if (waited < 0) {
        // Without the wait no cycle may run; systemd restarts us.
        fprintf(stderr, "cannot wait for signals: %s\n", strerror(errno));
        return daemonExitFailure;
    }

    notifyManager("STOPPING=1\nSTATUS=stopping");
    int result = sendCommand(commandTimer);
    int state = stateOfResult(result);
    if (state == daemonStateSent)
        fprintf(stderr, "stopped, timer off\n");
    else if (state == daemonStateFailed)
        fprintf(stderr, "stopped, turning the timer off failed\n");
    else
        fprintf(stderr, "stopped, timer not turned off: %s\n", stateTexts[state]);
    close(signals);
    return daemonExitOk;
}

int main(int argc, char **argv)
{
    // hidapi turns the kernel's UTF-8 strings into wide characters by the C
    // library's multibyte rules; in the "C" locale a string with any
    // non-ASCII character would read as empty instead of being narrowed.
    setlocale(LC_CTYPE, "C.UTF-8");
    if (argc == 1)
        return runDaemon();
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(helpText, stdout);
        return fflush(stdout) == 0 ? daemonExitOk : daemonExitFailure;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        fputs("tarniveld " TARNIVEL_VERSION "\n", stdout);
        return fflush(stdout) == 0 ? daemonExitOk : daemonExitFailure;
    }
    fprintf(stderr, "%s\n", usageLine);
    return daemonExitUsage;
}
