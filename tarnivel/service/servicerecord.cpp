// The record step of a session, the heartbeat events once per change, and
// the metrics file, for the service. Process-wide state of the service
// thread's cycles; the stop and the suspend run under the same device lock.
#include <windows.h>
#include "servicerecord.h"
#include "connection.h"
#include "eventlog.h"
#include "events.h"
#include "healthwatch.h"
#include "metrics.h"
#include "metricsfile.h"
#include "recordstore.h"
#include "resetrecord.h"
#include "version.h"

// The metrics file is written again when only the heartbeat's time moved,
// so a reader sees it fresh, and windows_exporter's scrape is never more
// than this stale.
enum { metricsRefreshMs = 30000, metricsTextCapacity = 4096 };

static bool storedRead;   // the stored record has been read
static int storedResult;  // what loadRecord found then
static ResetRecord stored;
static bool recordBegun;    // the record step of this session is done
static ResetRecord record;  // since then, as written (or meant to be)
static bool saveFailureSaid;
static bool feedLost;  // event 5 said, event 6 not yet
static MetricsValues metricsValues, metricsOnFile;
static bool metricsEverWritten;
static ULONGLONG metricsWrittenMs;
static bool metricsUnsafeSaid, metricsFailureSaid;

typedef ULONGLONG(WINAPI *TickCount64Call)();

// Milliseconds since boot: GetTickCount64 where the system has it (Vista
// on), else the 32-bit count, which wraps every 49.7 days (sameBoot
// allows for that).
static ULONGLONG millisecondsSinceBoot()
{
    static TickCount64Call tickCount64 = NULL;
    static bool looked = false;
    if (!looked) {
        tickCount64 = (TickCount64Call)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount64");
        looked = true;
    }
    return tickCount64 != NULL ? tickCount64() : GetTickCount();
}

// n / d by shifts and subtractions: 32-bit code without the C run-time
// has no 64-bit division of its own.
static ULONGLONG divide(ULONGLONG n, DWORD d)
{
    ULONGLONG quotient = 0, remainder = 0;
    for (int bit = 63; bit >= 0; --bit) {
        remainder = remainder << 1 | ((n >> bit) & 1);
        if (remainder >= d) {
            remainder -= d;
            quotient |= 1ULL << bit;
        }
    }
    return quotient;
}

// The wall clock in Unix seconds.
static LONGLONG unixNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG ticks = (ULONGLONG)now.dwHighDateTime << 32 | now.dwLowDateTime;
    const ULONGLONG unixEpoch = 116444736000000000ULL;  // 1970 in 100 ns units since 1601
    return ticks < unixEpoch ? 0 : (LONGLONG)divide(ticks - unixEpoch, 10000000);
}

// Decimal text of a number, for the events' insertion strings.
struct Figure {
    wchar_t text[24];
};
static Figure figure(DWORD value)
{
    Figure result;
    wsprintfW(result.text, L"%lu", value);
    return result;
}

static void reportRecordNote(DWORD note, const wchar_t *text)
{
    const wchar_t *strings[1] = {text};
    reportServiceNote(note, strings, text != NULL ? 1 : 0);
}

static void save()
{
    if (saveRecord(&record)) {
        saveFailureSaid = false;
        return;
    }
    // One line for a key that can't be written, not one a cycle.
    if (!saveFailureSaid)
        reportRecordNote(noteRecordNotWritten, NULL);
    saveFailureSaid = true;
}

static wchar_t *reasonText(int result, wchar_t *out, int size)
{
    const char *reason = recordParseText(result);
    int length = MultiByteToWideChar(CP_UTF8, 0, reason, -1, out, size);
    if (length <= 0)
        out[0] = 0;
    return out;
}

// The session's first status read: the stored record, this boot, the
// device's flag; the events it raises, and the boot's margin once a boot.
static void recordStep(const DeviceStatus &status)
{
    const ResetRecord *previous = storedResult == recordLoaded ? &stored : NULL;
    ULONGLONG sinceBootMs = millisecondsSinceBoot();
    LONGLONG now = unixNow();
    BootIdentity boot;
    ZeroMemory(&boot, sizeof boot);
    boot.time = now - (LONGLONG)divide(sinceBootMs, 1000);
    bool newBoot = previous == NULL || !sameBoot(&previous->boot, &boot);
    uint32_t events = 0;
    recordSessionStart(previous, &boot, status.triggeredLastSession != 0, now, &record, &events);
    recordBegun = true;
    save();
    if (events & (1u << eventReset)) {
        Figure resets = figure(record.resets), inARow = figure(record.inARow);
        const wchar_t *strings[2] = {resets.text, inARow.text};
        reportServiceEvent(eventReset, strings, 2);
    }
    if (events & (1u << eventNoStop)) {
        Figure ended = figure(record.endedWithoutStop);
        const wchar_t *strings[1] = {ended.text};
        reportServiceEvent(eventNoStop, strings, 1);
    }
    DWORD sinceBootS = (DWORD)divide(sinceBootMs, 1000);
    DWORD autostart = status.eepromAutostartDelay > 0 ? (DWORD)status.eepromAutostartDelay : 0;
    DWORD resetDelay = status.eepromResetDelay > 0 ? (DWORD)status.eepromResetDelay : 0;
    if (newBoot && bootMarginShort(sinceBootS, autostart, resetDelay)) {
        Figure seconds = figure(sinceBootS), minutes = figure(autostart), delay = figure(resetDelay);
        const wchar_t *strings[3] = {seconds.text, minutes.text, delay.text};
        reportServiceEvent(eventBootMargin, strings, 3);
    }
    metricsValues.resets = record.resets;
    metricsValues.inARow = record.inARow;
    metricsValues.lastResetTime = record.lastResetTime;
}

// Once a session, at its first cycle: the metrics show the stored counts
// from the start (a counter that began at 0 and jumped back would read as
// new resets), and a record that can't be trusted is set aside with a line.
static void readStored()
{
    storedRead = true;
    storedResult = loadRecord(&stored);
    if (storedResult > 0) {
        wchar_t reason[128];
        reportRecordNote(noteRecordSetAside, reasonText(storedResult, reason, 128));
    }
    if (storedResult == recordLoaded) {
        metricsValues.resets = stored.resets;
        metricsValues.inARow = stored.inARow;
        metricsValues.lastResetTime = stored.lastResetTime;
    }
}

static bool sameValues(const MetricsValues &a, const MetricsValues &b)
{
    return a.devicePresent == b.devicePresent && a.resets == b.resets && a.inARow == b.inARow &&
           a.lastResetTime == b.lastResetTime && a.heartbeatFailures == b.heartbeatFailures &&
           a.healthOn == b.healthOn && a.healthy == b.healthy && a.healthSetAside == b.healthSetAside;
}

// Only where windows_exporter's folder is, and only a safe one; each new
// reason it can't be written is one line.
static void writeMetrics()
{
    ULONGLONG nowMs = millisecondsSinceBoot();
    if (metricsEverWritten && sameValues(metricsValues, metricsOnFile) && nowMs - metricsWrittenMs < metricsRefreshMs)
        return;
    wchar_t folder[metricsFolderSize];
    if (!metricsFolder(folder, metricsFolderSize))
        return;
    char text[metricsTextCapacity];
    size_t length = formatMetrics(&metricsValues, text, sizeof text);
    int result = length != 0 ? writeMetricsFile(folder, text, (DWORD)length) : metricsWriteFailed;
    // A reader holding the file fails one write now and then, and the next
    // cycle writes again: each reason is said once a session.
    if (result == metricsUnsafeFolder && !metricsUnsafeSaid)
        reportRecordNote(noteMetricsFolderUnsafe, folder);
    if (result == metricsWriteFailed && !metricsFailureSaid)
        reportRecordNote(noteMetricsNotWritten, folder);
    metricsUnsafeSaid |= result == metricsUnsafeFolder;
    metricsFailureSaid |= result == metricsWriteFailed;
    if (result != metricsWritten)
        return;
    metricsOnFile = metricsValues;
    metricsEverWritten = true;
    metricsWrittenMs = nowMs;
}

void serviceRecordCycle(bool found, bool fed, bool held)
{
    if (!storedRead)
        readStored();
    metricsValues.version = TARNIVEL_VERSION_DOTTED;
    metricsValues.devicePresent = found;
    HealthView health = healthWatchView();
    metricsValues.healthOn = health.on;
    metricsValues.healthy = health.healthy;
    metricsValues.healthSetAside = health.setAside;
    if (fed)
        metricsValues.lastHeartbeatTime = unixNow();
    else if (!held)
        metricsValues.heartbeatFailures++;
    if (held) {
        // Not a heartbeat lost: the health check's own events say it.
    } else if (!fed && !feedLost) {
        Figure failures = figure((DWORD)metricsValues.heartbeatFailures);
        const wchar_t *strings[1] = {failures.text};
        reportServiceEvent(eventFeedLost, strings, 1);
    } else if (fed && feedLost) {
        reportServiceEvent(eventFeedBack, NULL, 0);
    }
    if (!held)
        feedLost = !fed;
    if (found && !recordBegun) {
        DeviceStatus status;
        if (deviceReadStatus(&status))
            recordStep(status);
    }
    writeMetrics();
}

void serviceRecordStop(DWORD failure, bool unplugged)
{
    if (failure != 0) {
        Figure code = figure(failure);
        const wchar_t *strings[1] = {code.text};
        reportServiceEvent(eventStopCounting, strings, 1);
    } else if (unplugged) {
        reportServiceNote(noteStoppedUnplugged, NULL, 0);
    }
    if (recordBegun) {
        recordSessionStop(&record);
        save();
    }
}

void serviceRecordSuspendFailed(DWORD failure)
{
    Figure code = figure(failure);
    const wchar_t *strings[1] = {code.text};
    reportServiceEvent(eventSleepCounting, strings, 1);
}

bool serviceRecordCheckResets(uint32_t *count)
{
    *count = recordBegun ? record.checkResetsInARow : 0;
    return recordBegun;
}

void serviceRecordCheckStopped(bool stopped, const char *reason)
{
    if (!recordBegun)
        return;
    record.checkStopped = stopped ? 1 : 0;
    // A resume keeps the last failure's reason.
    if (stopped) {
        size_t length = 0;
        while (reason[length] != 0 && length + 1 < sizeof record.checkReason)
            length++;
        CopyMemory(record.checkReason, reason, length);
        ZeroMemory(record.checkReason + length, sizeof record.checkReason - length);
    }
    save();
}
