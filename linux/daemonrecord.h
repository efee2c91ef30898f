// tarniveld's reset record, its journal events and its metrics file: what
// the heartbeat loop calls after a cycle, kept out of the loop itself.
#pragma once
#include <stdint.h>

#include "metrics.h"
#include "resetrecord.h"

struct DaemonRecord {
    char recordPath[256];    // "" when the folder's name does not fit
    char metricsFolder[256]; // node_exporter's textfile folder: the file is written while it exists
    char metricsPath[256];   // the file, in the state folder
    ResetRecord stored;      // as read at the start
    int storedResult;        // recordParse*, or -1 none found
    bool begun;              // the record step of this session is done
    ResetRecord record;      // since then, as written (or meant to be)
    bool feedLost;           // event 5 raised, event 6 not yet
    MetricsValues values;    // the last cycle's
    MetricsValues written;   // as the metrics file has them
    bool metricsWritten;
    int64_t metricsWrittenMs;
    int metricsFailure;      // the errno the journal was last told of; 0 none
};

// At the start: the folders (STATE_DIRECTORY, as systemd's StateDirectory=
// gives it, else /var/lib/tarnivel, for the record and the metrics file;
// TARNIVEL_TEXTFILE_DIRECTORY, else node_exporter's Debian folder, whose
// presence asks for the metrics) and the stored record.
void daemonRecordOpen(DaemonRecord *record, const char *version);

// Whether this session still needs its first status read.
bool daemonRecordWantsStatus(const DaemonRecord *record);

// After a cycle: its result and, when one was read in it, the 9-byte
// status report. The first status read is the record step; every cycle
// may write the metrics.
void daemonRecordCycle(DaemonRecord *record, int result, const uint8_t *status);

// The state line of a change: "heartbeat sent" or why not, as event 5 at a
// loss and event 6 at the return, otherwise a plain line.
void daemonRecordStateLine(DaemonRecord *record, bool sent, const char *text);

// The health checks' values for the metrics, written when they change.
void daemonRecordHealth(DaemonRecord *record, bool on, bool healthy, bool setAside);

// Feeding stopped for a failed check (with the runner's reason), or resumed:
// a reset that follows a stop is the check's.
void daemonRecordCheckStopped(DaemonRecord *record, bool stopped, const char *reason);

// A clean stop: the session closed in the record.
void daemonRecordStop(DaemonRecord *record);
