// pindle: opens the device, carries out at most one command named on the
// command line, prints the device's status on one line and ends. Exit
// status 0 when every transfer went through, 1 when the device can't be
// found or a transfer failed, 2 for a command line that is wrong (an
// unknown word, a value that is no number from 0 to 255): that is found
// before the device is opened. --help and --version open nothing.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include "clitext.h"
#include "platform.h"

// Exit status of a run that did all it was asked, of one whose device is
// missing (also not back after a restart) or refused a transfer, and of a
// command line that is wrong.
enum { exitDone = 0, exitFailed = 1, exitUsage = 2 };

// Every write to standard output goes through writeOut, which keeps the
// reason of the first one that failed (a full disk, a closed pipe): such
// a run fails, and says so on standard error, never a silent success.
static int outputError = 0;

__attribute__((format(printf, 1, 2))) static void writeOut(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    errno = 0;
    int written = vfprintf(stdout, format, arguments);
    va_end(arguments);
    if (written < 0 && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

static int endRun(int status)
{
    if (fflush(stdout) != 0 && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
    if (outputError == 0 && ferror(stdout))
        outputError = EIO;
    if (outputError == 0)
        return status;
    fprintf(stderr, "pindle: error writing standard output: %s\n", strerror(outputError));
    return exitFailed;
}

static PindleDevice openDevice()
{
    PindleDevice device = NULL;
    int result = usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText);
    if (result == usbOk)
        return device;
    fprintf(stderr, "Error finding %s: %s\n", productText, usbErrorMessage(result));
    const char *hint = searchHint(result);
    if (hint)
        fprintf(stderr, "%s\n", hint);
    return NULL;
}

// Sends the 9-byte report; on failure prints the error line.
static int sendReport(PindleDevice device, uint8_t *report)
{
    int result = usbhidSetReport(device, (char *)report, pindleReportSize);
    if (result != usbOk)
        fprintf(stderr, "Error writing data: %s\n", usbErrorMessage(result));
    return result;
}

static int sendCommand(PindleDevice device, uint8_t *report, int command, int argument)
{
    buildCommandReport(report, pindleReportSize, command, argument, 0);
    return sendReport(device, report);
}

// Each command returns true when every transfer it made went through;
// the run goes on to the status read either way. "restart" leaves *device
// null when the device did not come back, which ends the run at once.
typedef bool (*CommandHandler)(PindleDevice *device, uint8_t *report, int argc, char **argv);

static bool runReset(PindleDevice *device, uint8_t *report, int, char **)
{
    bool sent = false;
    if (sendCommand(*device, report, commandResetLine, 1) == usbOk) {
        // The pulse: the reset line is held down for 250 ms.
        pauseMs(250);
        sent = sendCommand(*device, report, commandResetLine, 0) == usbOk;
        if (sent)
            writeOut("Reset signal sent\n");
    }
    // A further 250 ms, whether or not the pulse went out, so the status
    // read comes after the line is back up in every case.
    pauseMs(250);
    return sent;
}

static bool runRestart(PindleDevice *device, uint8_t *report, int, char **)
{
    bool sent = sendCommand(*device, report, commandRestart, 0) == usbOk;
    // Unbuffered since the start: the text shows while the device is away.
    if (sent)
        writeOut("Restarting... ");
    usbhidCloseDevice(*device);
    *device = NULL;
    // The device is off the bus while it restarts: two waits of 900 ms
    // (1800 ms in all) before it is searched for again.
    pauseMs(900);
    pauseMs(900);
    *device = openDevice();
    if (!*device)
        return false;
    // "OK" only for a restart that was sent and a device that is back: one
    // refused keeps running as it was, and the reconnection proves nothing.
    if (sent)
        writeOut("OK\n");
    return sent;
}

// The values are checked already (checkWriteValues), so hexread stores
// each as it was typed.
static bool runWrite(PindleDevice *device, uint8_t *report, int argc, char **argv)
{
    memset(report, 0, pindleReportSize);
    int position = 1;
    for (int i = 2; i < argc && position < pindleReportSize; i++)
        position += hexread(report + position, argv[i], pindleReportSize - position);
    if (sendReport(*device, report) != usbOk)
        return false;
    char echo[128];
    formatWriteEcho(report, position - 1, echo, sizeof echo);
    writeOut("%s", echo);
    return true;
}

static bool runClean(PindleDevice *device, uint8_t *report, int, char **)
{
    if (sendCommand(*device, report, commandHeartbeat, 0) != usbOk)
        return false;
    writeOut("Cleaned\n");
    return true;
}

static bool runOff(PindleDevice *device, uint8_t *report, int, char **)
{
    if (sendCommand(*device, report, commandTimer, 0) != usbOk)
        return false;
    writeOut("Turned off\n");
    return true;
}

static bool runOn(PindleDevice *device, uint8_t *report, int argc, char **argv)
{
    if (argc < 3) {
        if (sendCommand(*device, report, commandHeartbeat, 0) != usbOk)
            return false;
        writeOut("Turned on with default delay\n");
        return true;
    }
    buildCommandReport(report, pindleReportSize, commandTimer, 0, 0);
    hexread(report + 2, argv[2], 1);
    if (sendReport(*device, report) != usbOk)
        return false;
    writeOut("Turned on with delay=%03d\n", report[2]);
    return true;
}

// The status read that every run ends with is the whole of "status".
static bool runStatus(PindleDevice *, uint8_t *, int, char **)
{
    return true;
}

// A command line that is wrong: one line saying what, then the usage line.
static int usageError()
{
    fputs(usageLine, stderr);
    return exitUsage;
}

static int refuseValue(const char *value, size_t length)
{
    fprintf(stderr, "pindle: \"%.*s\" is not a number from 0 to 255 (such as 60, 0x3C or 074)\n", (int)length, value);
    return usageError();
}

// Every value given to "write" must be a number from 0 to 255, also those
// past the eighth, which are not sent; and one at least, the command byte.
static int checkWriteValues(int argc, char **argv)
{
    int count = 0;
    for (int i = 2; i < argc; i++) {
        const char *refused;
        size_t length;
        int values = checkValues(argv[i], &refused, &length);
        if (values < 0)
            return refuseValue(refused, length);
        count += values;
    }
    if (count == 0) {
        fprintf(stderr, "pindle: \"write\" needs at least one number from 0 to 255: the command byte, then its "
                        "arguments\n");
        return usageError();
    }
    return exitDone;
}

// "on" alone is the heartbeat; given a value, that value is the delay, and
// an argument with no number in it is a mistake, not a delay of 0 (off).
static int checkOnValue(int argc, char **argv)
{
    if (argc < 3)
        return exitDone;
    const char *refused;
    size_t length;
    int values = checkValues(argv[2], &refused, &length);
    if (values < 0)
        return refuseValue(refused, length);
    if (values == 0)
        return refuseValue(argv[2], strlen(argv[2]));
    return exitDone;
}

// Checks a command's values before the device is opened: exitDone, or the
// exit status of a usage error already told.
typedef int (*ValueCheck)(int argc, char **argv);

struct Command {
    const char *word;
    CommandHandler run;
    ValueCheck check;  // null: the command takes no values
};

static const Command commands[] = {
    {"reset", runReset, NULL},   {"restart", runRestart, NULL}, {"write", runWrite, checkWriteValues},
    {"clean", runClean, NULL},   {"off", runOff, NULL},         {"on", runOn, checkOnValue},
    {"status", runStatus, NULL},
};

static const Command *findCommand(const char *argument)
{
    for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++)
        if (commandWordMatches(argument, commands[i].word))
            return &commands[i];
    return NULL;
}

static int runCommandLine(int argc, char **argv);

int main(int argc, char **argv)
{
    // Before any output, as C requires of setvbuf: each write goes out (or
    // fails) at once, "Restarting... " while the device is away among them.
    setvbuf(stdout, NULL, _IONBF, 0);
    startPlatform();
    return endRun(runCommandLine(argc, argv));
}

static int runCommandLine(int argc, char **argv)
{
    // The arguments are judged before the device is opened, so help, the
    // version and a mistyped word never touch it. Help and the version win
    // wherever they stand: "pindle reset --help" explains, it doesn't reset.
    for (int i = 1; i < argc; i++) {
        if (isHelpOption(argv[i])) {
            writeOut("%s", helpText);
            return 0;
        }
        if (isVersionOption(argv[i])) {
            writeOut("pindle %s\n", TARNIVEL_VERSION);
            return 0;
        }
    }
    const Command *command = NULL;
    if (argc > 1) {
        command = findCommand(argv[1]);
        if (!command) {
            fprintf(stderr, "pindle: unknown command \"%s\"\n", argv[1]);
            return usageError();
        }
        if (command->check) {
            int status = command->check(argc, argv);
            if (status != exitDone)
                return status;
        }
    }

    PindleDevice device = openDevice();
    if (!device)
        return exitFailed;

    uint8_t report[pindleReportSize];
    bool failed = false;
    if (command) {
        failed = !command->run(&device, report, argc, argv);
        if (!device)
            return exitFailed;
    }

    memset(report, 0, sizeof report);
    int length = pindleReportSize;
    int result = usbhidGetReport(device, reportIdNone, (char *)report, &length);
    if (result != usbOk) {
        fprintf(stderr, "Error reading data: %s\n", usbErrorMessage(result));
        failed = true;
    } else {
        if (argc < 2)
            writeOut("%s", usageLine);
        char line[96];
        formatStatusLine(report, line, sizeof line);
        writeOut("%s", line);
    }
    usbhidCloseDevice(device);
    return failed ? exitFailed : exitDone;
}
