// The health check in the service's cycle. The verdict is healthStep's;
// this file reads what it is given: the settings at the start, the file's
// modification time and the monotonic clock once a cycle, and it says each
// change in the event log.
#include <windows.h>
#include "healthwatch.h"
#include "healthsettings.h"
#include "health.h"
#include "events.h"
#include "eventlog.h"
#include "servicerecord.h"

static HealthConfig healthConfig;
static HealthState healthState;
static bool healthHeld = false;
// The reason a check left beside the file (HealthFile + ".reason", its
// first line), read when a failure is found: for the event, and as UTF-8
// for the reset record.
enum { healthReasonBytes = 127 };
static wchar_t healthReason[healthReasonBytes + 1];
static char healthReasonUtf8[healthReasonBytes + 1];

// The clock the checks count on: the tick count's steps added up, so it
// never wraps (XP has no 64-bit tick count). A step longer than two cycles
// is a sleep or a stall of the service, and counts as two cycles: no one
// could touch the file while the machine slept, and on waking it must not
// read as stale.
enum { healthClockStepMaxMs = 10000 };
static DWORD healthLastTick = 0;
static int64_t healthClock = 0;

static int64_t healthClockMs()
{
    DWORD now = GetTickCount();
    DWORD step = now - healthLastTick;
    healthLastTick = now;
    healthClock += step > (DWORD)healthClockStepMaxMs ? (DWORD)healthClockStepMaxMs : step;
    return healthClock;
}

// A script's echo writes the console's code page: taken as that, cut at
// the first line's end, and no longer than the record holds in UTF-8.
static void readReason()
{
    healthReason[0] = 0;
    healthReasonUtf8[0] = 0;
    wchar_t name[healthPathCapacity + 8];
    lstrcpyW(name, healthConfig.path);
    lstrcatW(name, L".reason");
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    char bytes[healthReasonBytes];
    DWORD got = 0;
    if (!ReadFile(file, bytes, sizeof bytes, &got, NULL))
        got = 0;
    CloseHandle(file);
    DWORD length = 0;
    while (length < got && bytes[length] != '\r' && bytes[length] != '\n' && bytes[length] != 0)
        length++;
    int units = length == 0 ? 0 : MultiByteToWideChar(CP_OEMCP, 0, bytes, (int)length, healthReason, healthReasonBytes);
    while (units > 0 && WideCharToMultiByte(CP_UTF8, 0, healthReason, units, NULL, 0, NULL, NULL) > healthReasonBytes)
        units--;
    healthReason[units] = 0;
    int utf8 = units == 0 ? 0
                          : WideCharToMultiByte(CP_UTF8, 0, healthReason, units, healthReasonUtf8, healthReasonBytes,
                                                NULL, NULL);
    healthReasonUtf8[utf8] = 0;
}

static void reportHealthEvent(int event, uint32_t checkResetsInARow)
{
    wchar_t number[16];
    if (event == eventCheckFailed) {
        readReason();
        wsprintfW(number, L"%lu", (unsigned long)healthConfig.settings.maxAgeS);
        // What follows, in the reader's language: a dry run feeds on.
        wchar_t outcome[16];
        wsprintfW(outcome, L"%%%%%lu",
                  (unsigned long)(healthConfig.settings.dryRun ? parameterWouldStopFeeding : parameterFeedingStopped));
        const wchar_t *strings[] = {healthConfig.path, number, healthReason, outcome};
        reportServiceEvent(event, strings, 4);
    } else if (event == eventChecksSetAside) {
        wsprintfW(number, L"%lu", (unsigned long)checkResetsInARow);
        const wchar_t *strings[] = {number, healthConfig.path};
        reportServiceEvent(event, strings, 2);
    } else {
        const wchar_t *strings[] = {healthConfig.path};
        reportServiceEvent(event, strings, 1);
    }
}

void healthWatchStart()
{
    healthState = HealthState{};
    healthHeld = false;
    healthLastTick = GetTickCount();
    healthClock = 0;
    if (readHealthSettings(&healthConfig) == healthSettingsBad) {
        const wchar_t *strings[] = {healthConfig.badText};
        reportServiceEvent(eventBadSetting, strings, 1);
    }
    // The grace is counted from here.
    healthBegin(&healthState, healthClockMs());
}

bool healthWatchHolds()
{
    if (!healthConfig.settings.on)
        return false;
    int64_t now = healthClockMs();
    uint32_t checkResetsInARow = 0;
    if (!serviceRecordCheckResets(&checkResetsInARow) && !healthState.looked)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool readable = GetFileAttributesExW(healthConfig.path, GetFileExInfoStandard, &data) != FALSE;
    // Only compared for a change, never with the wall clock.
    int64_t mtime =
        readable ? (int64_t)((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime)
                 : 0;
    int event = 0;
    bool wasHeld = healthHeld;
    healthHeld =
        healthStep(&healthState, &healthConfig.settings, now, readable, mtime, checkResetsInARow, &event) == healthHold;
    if (event != 0)
        reportHealthEvent(event, checkResetsInARow);
    // The record tells, after a reset, that the feeding stopped for a check.
    if (healthHeld != wasHeld)
        serviceRecordCheckStopped(healthHeld, healthReasonUtf8);
    return healthHeld;
}

HealthView healthWatchView()
{
    HealthView view = {healthConfig.settings.on, !healthState.failed, healthState.setAside};
    return view;
}
