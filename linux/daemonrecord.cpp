// The record step of tarniveld (daemonrecord.h): once per session, after the
// heartbeat of the cycle that first read the status, so nothing of it can
// delay one. Every failure here is a line in the journal and nothing more.
#include "daemonrecord.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "events.h"
#include "journal.h"
#include "protocol.h"
#include "statefile.h"

static const char defaultStateFolder[] = "/var/lib/tarnivel";
static const char defaultMetricsFolder[] = "/var/lib/prometheus/node-exporter";

// The metrics file is written again when only the heartbeat's time moved,
// this often: a fleet's "no heartbeat for a minute" stays true to within it.
enum { metricsRefreshMs = 30000 };

enum { recordFileCapacity = 1024, metricsFileCapacity = 4096 };

static int64_t clockSeconds(clockid_t clock)
{
    struct timespec now;
    clock_gettime(clock, &now);
    return (int64_t)now.tv_sec;
}

static int64_t monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void sayf(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void sayf(int priority, const char *format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    journalLine(priority, line);
}

static void folderFrom(const char *variable, const char *fallback, char *out, size_t size)
{
    const char *given = getenv(variable);
    // STATE_DIRECTORY may list several folders, separated by ':'; ours is the first.
    if (!given || !*given)
        given = fallback;
    size_t length = strcspn(given, ":");
    if (length >= size) {
        out[0] = 0;
        return;
    }
    memcpy(out, given, length);
    out[length] = 0;
}

void daemonRecordOpen(DaemonRecord *record, const char *version)
{
    memset(record, 0, sizeof *record);
    record->storedResult = -1;
    record->values.version = version;
    char folder[200];
    folderFrom("STATE_DIRECTORY", defaultStateFolder, folder, sizeof folder);
    if (folder[0]) {
        snprintf(record->recordPath, sizeof record->recordPath, "%s/record", folder);
        snprintf(record->metricsPath, sizeof record->metricsPath, "%s/tarnivel.prom", folder);
    }
    folderFrom("TARNIVEL_TEXTFILE_DIRECTORY", defaultMetricsFolder, record->metricsFolder,
               sizeof record->metricsFolder);
    if (!record->recordPath[0])
        return;
    char text[recordFileCapacity];
    long length = readSmallFile(record->recordPath, text, sizeof text);
    if (length == -1) {
        // No folder, or a file in its place: the record's write says so.
        if (errno != ENOENT && errno != ENOTDIR)
            sayf(4, "cannot read the reset record %s: %s", record->recordPath, strerror(errno));
        return;
    }
    record->storedResult =
        length == -2 ? recordParseDamaged : parseResetRecord(text, (size_t)length, &record->stored);
    if (record->storedResult == recordParseOk) {
        record->values.resets = record->stored.resets;
        record->values.inARow = record->stored.inARow;
        record->values.lastResetTime = record->stored.lastResetTime;
    }
}

bool daemonRecordWantsStatus(const DaemonRecord *record)
{
    return !record->begun;
}

// The record step's write is synced, and a sync takes as long as the disk
// wants: it runs on a thread of its own, so the heartbeat loop neither waits
// for it nor answers a stop late. The stop's own write cancels a rename
// still to come, so the older record can't land over the stop.
static pthread_mutex_t writeLock = PTHREAD_MUTEX_INITIALIZER;
static bool writeCancelled;
static int lastWriteFailure;  // under writeLock: one line while it stays the same

struct RecordWrite {
    char path[256];
    char temporary[272];
    char text[recordFileCapacity];
    size_t length;
};

static void reportWrite(const char *path, int failure)
{
    pthread_mutex_lock(&writeLock);
    bool repeated = failure == lastWriteFailure;
    lastWriteFailure = failure;
    pthread_mutex_unlock(&writeLock);
    if (failure && !repeated)
        sayf(4, "cannot write the reset record %s: %s", path, strerror(failure));
}

static void *writeSynced(void *argument)
{
    RecordWrite *job = (RecordWrite *)argument;
    int failure = writeTemporary(job->temporary, job->text, job->length, 0600, true);
    pthread_mutex_lock(&writeLock);
    bool cancelled = writeCancelled;
    if (!failure && !cancelled)
        failure = renameTemporary(job->temporary, job->path);
    pthread_mutex_unlock(&writeLock);
    if (cancelled) {
        unlink(job->temporary);
    } else {
        if (!failure)
            failure = syncFolder(job->path);
        reportWrite(job->path, failure);
    }
    free(job);
    return NULL;
}

static void writeRecordSynced(DaemonRecord *record)
{
    RecordWrite *job = (RecordWrite *)malloc(sizeof *job);
    if (!job) {
        reportWrite(record->recordPath, ENOMEM);
        return;
    }
    snprintf(job->path, sizeof job->path, "%s", record->recordPath);
    snprintf(job->temporary, sizeof job->temporary, "%s.start", record->recordPath);
    job->length = formatResetRecord(&record->record, job->text, sizeof job->text);
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    bool started = pthread_create(&thread, &attributes, writeSynced, job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        writeSynced(job);  // no thread to be had: here, then
}

// The stop's write is not synced: it must not hold up a shutdown, which
// syncs the disks itself; the rename alone keeps it whole. Written from the
// loop, it supersedes the start's write still on its way; synced only
// where no heartbeat can wait for it.
static void writeRecordNow(DaemonRecord *record, bool synced)
{
    pthread_mutex_lock(&writeLock);
    writeCancelled = true;
    pthread_mutex_unlock(&writeLock);
    char text[recordFileCapacity];
    size_t length = formatResetRecord(&record->record, text, sizeof text);
    reportWrite(record->recordPath, replaceFile(record->recordPath, text, length, 0600, synced));
    // The start's temporary, if its write is still on its way: this record supersedes it.
    char temporary[sizeof record->recordPath + 8];
    snprintf(temporary, sizeof temporary, "%s.start", record->recordPath);
    unlink(temporary);
}

// This boot as the kernel names it; without the name, its wall-clock
// start, to the second.
static void readBoot(BootIdentity *boot)
{
    memset(boot, 0, sizeof *boot);
    char text[64];
    long length = readSmallFile("/proc/sys/kernel/random/boot_id", text, sizeof text - 1);
    if (length > 0) {
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' '))
            length--;
        if (length > 0 && (size_t)length < sizeof boot->id) {
            memcpy(boot->id, text, (size_t)length);
            return;
        }
    }
    boot->time = clockSeconds(CLOCK_REALTIME) - clockSeconds(CLOCK_BOOTTIME);
}

static void raiseEvents(const DaemonRecord *record, uint32_t events)
{
    char resets[48], inARow[48], lastReset[48], line[256];
    snprintf(resets, sizeof resets, "TARNIVEL_RESETS=%u", record->record.resets);
    snprintf(inARow, sizeof inARow, "TARNIVEL_IN_A_ROW=%u", record->record.inARow);
    snprintf(lastReset, sizeof lastReset, "TARNIVEL_LAST_RESET=%lld", (long long)record->record.lastResetTime);
    const char *const fields[] = {resets, inARow, lastReset};
    if (events & (1u << eventReset)) {
        // A session that had stopped feeding for a failed check says so, with the runner's reason.
        bool check = record->storedResult == recordParseOk && record->stored.checkStopped;
        char reason[sizeof record->record.checkReason + 32], checks[48];
        snprintf(line, sizeof line, "the previous session ended in a reset by the timer%s%s%s (resets so far: %u, in a row: %u)",
                 check ? " after feeding stopped for a failed check" : "",
                 check && record->stored.checkReason[0] ? ": " : "", check ? record->stored.checkReason : "",
                 record->record.resets, record->record.inARow);
        snprintf(reason, sizeof reason, "TARNIVEL_CHECK_REASON=%s", record->stored.checkReason);
        snprintf(checks, sizeof checks, "TARNIVEL_CHECK_RESETS_IN_A_ROW=%u", record->record.checkResetsInARow);
        const char *const checkFields[] = {resets, inARow, lastReset, checks, reason};
        journalEvent(eventReset, line, check ? checkFields : fields, check ? (record->stored.checkReason[0] ? 5 : 4) : 3);
    }
    if (events & (1u << eventNoStop)) {
        char ended[48];
        snprintf(ended, sizeof ended, "TARNIVEL_ENDED_WITHOUT_STOP=%u", record->record.endedWithoutStop);
        const char *const noStopFields[] = {resets, inARow, lastReset, ended};
        snprintf(line, sizeof line, "the previous session ended without a stop (so far: %u)",
                 record->record.endedWithoutStop);
        journalEvent(eventNoStop, line, noStopFields, 4);
    }
}

// Event 7: the stored autostart may arm the timer before a boot as long as
// this one has ended; said at the first session of a boot only.
static void checkBootMargin(const DeviceStatus *status)
{
    int64_t sinceBoot = clockSeconds(CLOCK_BOOTTIME);
    uint32_t seconds = sinceBoot < 0 ? 0 : sinceBoot > UINT32_MAX ? UINT32_MAX : (uint32_t)sinceBoot;
    uint32_t autostart = (uint32_t)status->eepromAutostartDelay, delay = (uint32_t)status->eepromResetDelay;
    if (!bootMarginShort(seconds, autostart, delay))
        return;
    char line[320], boot[48], start[48], reset[48];
    snprintf(line, sizeof line,
             "the autostart delay (%u min) and the reset delay (%u s) give %u s, under twice the %u s this boot "
             "took: a longer boot may be reset before it ends; store a longer autostart delay, or 0 for none",
             autostart, delay, autostart * 60 + delay, seconds);
    snprintf(boot, sizeof boot, "TARNIVEL_BOOT_SECONDS=%u", seconds);
    snprintf(start, sizeof start, "TARNIVEL_AUTOSTART_MINUTES=%u", autostart);
    snprintf(reset, sizeof reset, "TARNIVEL_RESET_DELAY_SECONDS=%u", delay);
    const char *const fields[] = {boot, start, reset};
    journalEvent(eventBootMargin, line, fields, 3);
}

static void recordStep(DaemonRecord *record, const uint8_t *report)
{
    DeviceStatus status;
    decodeStatus(report, &status);
    BootIdentity boot;
    readBoot(&boot);
    const ResetRecord *stored = record->storedResult == recordParseOk ? &record->stored : NULL;
    if (record->storedResult > recordParseOk) {
        // Never trusted, never lost: kept beside for whoever looks.
        char aside[sizeof record->recordPath + 8];
        snprintf(aside, sizeof aside, "%s.bad", record->recordPath);
        if (rename(record->recordPath, aside) == 0)
            sayf(4, "the reset record %s was %s: set aside as %s, a fresh one begun", record->recordPath,
                 recordParseText(record->storedResult), aside);
        else
            sayf(4, "the reset record %s was %s, a fresh one begun (setting it aside failed: %s)",
                 record->recordPath, recordParseText(record->storedResult), strerror(errno));
    }
    bool newBoot = !stored || !sameBoot(&stored->boot, &boot);
    uint32_t events = 0;
    recordSessionStart(stored, &boot, status.triggeredLastSession != 0, clockSeconds(CLOCK_REALTIME),
                       &record->record, &events);
    record->begun = true;
    raiseEvents(record, events);
    if (newBoot)
        checkBootMargin(&status);
    if (record->recordPath[0])
        writeRecordSynced(record);
    else
        journalLine(4, "cannot write the reset record: STATE_DIRECTORY is too long a name");
    record->values.resets = record->record.resets;
    record->values.inARow = record->record.inARow;
    record->values.lastResetTime = record->record.lastResetTime;
}

static bool sameValues(const MetricsValues *a, const MetricsValues *b)
{
    return a->devicePresent == b->devicePresent && a->resets == b->resets && a->inARow == b->inARow &&
           a->lastResetTime == b->lastResetTime && a->heartbeatFailures == b->heartbeatFailures &&
           a->healthOn == b->healthOn && a->healthy == b->healthy && a->healthSetAside == b->healthSetAside;
}

// Only where node_exporter's folder is: a machine without it gets no file.
// The file is ours, in the state folder, readable by node_exporter's user;
// the unit links it into node_exporter's folder, which only root may write.
static void writeMetrics(DaemonRecord *record)
{
    int64_t now = monotonicMs();
    if (record->metricsWritten && sameValues(&record->values, &record->written) &&
        now - record->metricsWrittenMs < metricsRefreshMs)
        return;
    struct stat folder;
    if (!record->metricsFolder[0] || stat(record->metricsFolder, &folder) != 0 || !S_ISDIR(folder.st_mode))
        return;
    if (!record->metricsPath[0])
        return;
    const char *path = record->metricsPath;
    char text[metricsFileCapacity];
    size_t length = formatMetrics(&record->values, text, sizeof text);
    // No fsync: the file is read again within a minute and rewritten as
    // often; the rename alone keeps a reader from seeing half of it.
    int failure = length ? replaceFile(path, text, length, 0644, false) : ENOBUFS;
    if (failure) {
        if (failure != record->metricsFailure)
            sayf(4, "cannot write the metrics file %s: %s", path, strerror(failure));
        record->metricsFailure = failure;
        return;
    }
    record->metricsFailure = 0;
    record->written = record->values;
    record->metricsWritten = true;
    record->metricsWrittenMs = now;
}

void daemonRecordCycle(DaemonRecord *record, int result, const uint8_t *status)
{
    record->values.devicePresent = result != usbNotFound;
    if (result == usbOk)
        record->values.lastHeartbeatTime = clockSeconds(CLOCK_REALTIME);
    else
        record->values.heartbeatFailures++;
    if (status && !record->begun)
        recordStep(record, status);
    writeMetrics(record);
}

void daemonRecordStateLine(DaemonRecord *record, bool sent, const char *text)
{
    if (!sent && !record->feedLost) {
        record->feedLost = true;
        journalEvent(eventFeedLost, text, NULL, 0);
    } else if (sent && record->feedLost) {
        record->feedLost = false;
        journalEvent(eventFeedBack, text, NULL, 0);
    } else {
        fprintf(stderr, "%s\n", text);
    }
}

void daemonRecordHealth(DaemonRecord *record, bool on, bool healthy, bool setAside)
{
    record->values.healthOn = on;
    record->values.healthy = healthy;
    record->values.healthSetAside = setAside;
    writeMetrics(record);
}

void daemonRecordCheckStopped(DaemonRecord *record, bool stopped, const char *reason)
{
    if (!record->begun)
        return;
    record->record.checkStopped = stopped ? 1 : 0;
    if (stopped) {
        size_t length = strnlen(reason, sizeof record->record.checkReason - 1);
        memcpy(record->record.checkReason, reason, length);
        record->record.checkReason[length] = 0;
    }
    // A stop for a check holds the heartbeats, so nothing waits for its
    // sync, and the reset it leads to comes without a shutdown's.
    if (record->recordPath[0])
        writeRecordNow(record, stopped);
}

void daemonRecordStop(DaemonRecord *record)
{
    if (!record->begun)
        return;  // no session began: nothing to close
    recordSessionStop(&record->record);
    if (record->recordPath[0])
        writeRecordNow(record, false);
}
