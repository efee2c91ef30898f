// pindle: opens the device, carries out at most one command named on the
// command line, prints the device's status on one line and ends. Exit
// status 1 only when the device can't be found, 2 for a first argument
// that is no command word; --help and --version open nothing.
#include <stdio.h>
#include <string.h>
#include "clitext.h"
#include "platform.h"

// Exit status of a run whose device is missing or not back after a restart,
// and of one whose command word is unknown.
enum { exitDeviceMissing = 1, exitUnknownCommand = 2 };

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

// Each command returns 0 to go on to the status read, or the exit status
// that ends the run at once.
typedef int (*CommandHandler)(PindleDevice *device, uint8_t *report, int argc, char **argv);

static int runReset(PindleDevice *device, uint8_t *report, int, char **)
{
    if (sendCommand(*device, report, commandResetLine, 1) == usbOk) {
        // The pulse: the reset line is held down for 250 ms.
        pauseMs(250);
        if (sendCommand(*device, report, commandResetLine, 0) == usbOk)
            printf("Reset signal sent\n");
    }
    // A further 250 ms, whether or not the pulse went out, so the status
    // read comes after the line is back up in every case.
    pauseMs(250);
    return 0;
}

static int runRestart(PindleDevice *device, uint8_t *report, int, char **)
{
    if (sendCommand(*device, report, commandRestart, 0) == usbOk) {
        printf("Restarting... ");
        // Flushed before the switch: the C standard leaves setvbuf on a
        // stream already written to undefined, so the pending text is not
        // left to the run-time library.
        fflush(stdout);
        setvbuf(stdout, NULL, _IONBF, 0);
    }
    usbhidCloseDevice(*device);
    *device = NULL;
    // The device is off the bus while it restarts: two waits of 900 ms
    // (1800 ms in all) before it is searched for again.
    pauseMs(900);
    pauseMs(900);
    *device = openDevice();
    if (!*device)
        return exitDeviceMissing;
    printf("OK\n");
    return 0;
}

static int runWrite(PindleDevice *device, uint8_t *report, int argc, char **argv)
{
    memset(report, 0, pindleReportSize);
    int position = 1;
    for (int i = 2; i < argc && position < pindleReportSize; i++)
        position += hexread(report + position, argv[i], pindleReportSize - position);
    if (sendReport(*device, report) == usbOk) {
        char echo[128];
        formatWriteEcho(report, position - 1, echo, sizeof echo);
        fputs(echo, stdout);
    }
    return 0;
}

static int runClean(PindleDevice *device, uint8_t *report, int, char **)
{
    if (sendCommand(*device, report, commandHeartbeat, 0) == usbOk)
        printf("Cleaned\n");
    return 0;
}

static int runOff(PindleDevice *device, uint8_t *report, int, char **)
{
    if (sendCommand(*device, report, commandTimer, 0) == usbOk)
        printf("Turned off\n");
    return 0;
}

static int runOn(PindleDevice *device, uint8_t *report, int argc, char **argv)
{
    if (argc < 3) {
        if (sendCommand(*device, report, commandHeartbeat, 0) == usbOk)
            printf("Turned on with default delay\n");
        return 0;
    }
    buildCommandReport(report, pindleReportSize, commandTimer, 0, 0);
    hexread(report + 2, argv[2], 1);
    if (sendReport(*device, report) == usbOk)
        printf("Turned on with delay=%03d\n", report[2]);
    return 0;
}

// The status read that every run ends with is the whole of "status".
static int runStatus(PindleDevice *, uint8_t *, int, char **)
{
    return 0;
}

struct Command {
    const char *word;
    CommandHandler run;
};

static const Command commands[] = {
    {"reset", runReset}, {"restart", runRestart}, {"write", runWrite},   {"clean", runClean},
    {"off", runOff},     {"on", runOn},           {"status", runStatus},
};

static const Command *findCommand(const char *argument)
{
    for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++)
        if (commandWordMatches(argument, commands[i].word))
            return &commands[i];
    return NULL;
}

int main(int argc, char **argv)
{
    startPlatform();
    // The arguments are judged before the device is opened, so help, the
    // version and a mistyped word never touch it. Help and the version win
    // wherever they stand: "pindle reset --help" explains, it doesn't reset.
    for (int i = 1; i < argc; i++) {
        if (isHelpOption(argv[i])) {
            fputs(helpText, stdout);
            return 0;
        }
        if (isVersionOption(argv[i])) {
            printf("pindle %s\n", TARNIVEL_VERSION);
            return 0;
        }
    }
    const Command *command = NULL;
    if (argc > 1) {
        command = findCommand(argv[1]);
        if (!command) {
            fprintf(stderr, "pindle: unknown command \"%s\"\n", argv[1]);
            fputs(usageLine, stderr);
            return exitUnknownCommand;
        }
    }

    PindleDevice device = openDevice();
    if (!device)
        return exitDeviceMissing;

    uint8_t report[pindleReportSize];
    if (command) {
        int status = command->run(&device, report, argc, argv);
        if (status != 0)
            return status;
    }

    memset(report, 0, sizeof report);
    int length = pindleReportSize;
    int result = usbhidGetReport(device, reportIdNone, (char *)report, &length);
    if (result != usbOk) {
        fprintf(stderr, "Error reading data: %s\n", usbErrorMessage(result));
    } else {
        if (argc < 2)
            fputs(usageLine, stdout);
        char line[96];
        formatStatusLine(report, line, sizeof line);
        fputs(line, stdout);
    }
    usbhidCloseDevice(device);
    return 0;
}
