// The health checks' events (daemonhealth.h): a failure, healthy again,
// set aside, a bad setting, each once per change with its id.
#include "daemonhealth.h"

#include <stdio.h>
#include <string.h>

#include "events.h"
#include "journal.h"

// The path goes in as the first field; extra is a ready "NAME=value" string, and NULL drops it by
// passing a field count of 1.
static void healthEvent(const DaemonHealth *health, int event, const char *message, const char *extra)
{
    char file[healthPathCapacity + 32];
    snprintf(file, sizeof file, "TARNIVEL_HEALTH_FILE=%s", health->config->path);
    const char *const fields[] = {file, extra};
    journalEvent(event, message, fields, extra ? 2 : 1);
}

static void showHealth(const DaemonHealth *health, DaemonRecord *record)
{
    daemonRecordHealth(record, health->config->settings.on, !health->state.failed, health->state.setAside);
}

// Keeps the config pointer rather than a copy, so the config must outlive health. With NULL it
// returns before touching the record, and the other functions here then do nothing.
void daemonHealthStart(DaemonHealth *health, const HealthConfig *config, DaemonRecord *record, int64_t nowMs)
{
    memset(health, 0, sizeof *health);
    health->config = config;
    if (!config)
        return;
    if (config->settings.on) {
        healthBegin(&health->state, nowMs);
        showHealth(health, record);
        return;
    }
    char message[healthProblemCapacity + 80];
    snprintf(message, sizeof message, "bad setting: %s; health checks off, feeding as without them", config->problem);
    // "STATUS=" is 7 characters, so the 8 extra bytes hold it in front of even a full message.
    char status[sizeof message + 8];
    snprintf(status, sizeof status, "STATUS=%s", message);
    const char *const fields[] = {status};
    journalEvent(eventBadSetting, message, fields, 1);
}

// Answers false until daemonRecordCycle has been given a first status: only then does
// record->record hold this session's checkResetsInARow, which healthStep takes as input.
bool daemonHealthHolds(DaemonHealth *health, DaemonRecord *record, int64_t nowMs)
{
    const HealthConfig *config = health->config;
    if (!config || !config->settings.on || !record->begun)
        return false;
    int64_t mtime = 0;
    bool readable = healthFileTime(config->path, &mtime);
    uint32_t inARow = record->record.checkResetsInARow;
    // Stays 0 when nothing changed; no case below matches then, and only the metrics are
    // refreshed.
    int event = 0;
    int verdict = healthStep(&health->state, &config->settings, nowMs, readable, mtime, inARow, &event);
    // reason is as large as the record's checkReason, so daemonRecordCheckStopped stores it
    // without cutting it.
    char message[512], reason[sizeof record->record.checkReason], extra[sizeof reason + 32];
    switch (event) {
    case eventCheckFailed:
        readHealthReason(config->path, reason, sizeof reason);
        // The seconds are the configured limit, not the file's measured age: a limit of 60 and the
        // reason "disk full" give "unchanged for 60 s (disk full)". An empty reason drops the
        // brackets too.
        snprintf(message, sizeof message, "%s for a failed check: %s unchanged for %u s%s%s%s%s",
                 config->settings.dryRun ? "would stop feeding" : "feeding stopped", config->path,
                 (unsigned)config->settings.maxAgeS, reason[0] ? " (" : "", reason, reason[0] ? ")" : "",
                 config->settings.dryRun ? "; dry run, feeding goes on" : "");
        snprintf(extra, sizeof extra, "TARNIVEL_CHECK_REASON=%s", reason);
        healthEvent(health, event, message, reason[0] ? extra : NULL);
        // Only a real stop is the record's: the reset that follows is the check's.
        if (!config->settings.dryRun)
            daemonRecordCheckStopped(record, true, reason);
        break;
    case eventHealthyAgain:
        snprintf(message, sizeof message, "healthy again: %s touched, feeding as before", config->path);
        healthEvent(health, event, message, NULL);
        // NULL is fine here because the reason is read only for a stop; the old text stays in the
        // record with checkStopped cleared.
        daemonRecordCheckStopped(record, false, NULL);
        break;
    case eventChecksSetAside:
        snprintf(message, sizeof message,
                 "health checks set aside for this boot: %u sessions in a row ended in a reset after a failed "
                 "check; feeding as without them until %s is touched",
                 (unsigned)inARow, config->path);
        snprintf(extra, sizeof extra, "TARNIVEL_CHECK_RESETS_IN_A_ROW=%u", (unsigned)inARow);
        healthEvent(health, event, message, extra);
        break;
    }
    // Runs on calls without an event too; writeMetrics skips the file while the values are
    // unchanged and the last write is under 30 s old.
    showHealth(health, record);
    return verdict == healthHold;
}

const char *daemonHealthStatus(const DaemonHealth *health)
{
    if (!health->config)
        return NULL;
    if (!health->config->settings.on)
        return "health checks off by a bad setting";
    // Tested before failed, so a state with both set reads as set aside.
    if (health->state.setAside)
        return "health checks set aside";
    if (health->state.failed)
        return "would stop feeding for a failed check";
    return NULL;
}
