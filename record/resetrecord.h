// The reset record a machine keeps across its boots: how often the timer
// reset it, how many sessions in a row began after one, and whether the
// last session ended with a recorded stop. Portable: no Windows header, no
// C run-time; time is passed in, never read here.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { resetRecordVersion = 1 };

// Linux: id from /proc/sys/kernel/random/boot_id, time 0. Windows: id "",
// time the boot's wall-clock time (Unix s: now minus the tick count).
struct BootIdentity {
    char id[40];
    int64_t time;
};

struct ResetRecord {
    uint32_t resets;             // resets by the timer counted so far
    uint32_t inARow;             // sessions in a row begun after one
    int64_t lastResetTime;       // wall clock (Unix s) the last was found; 0 none
    uint32_t endedWithoutStop;   // sessions that ended neither stopped nor reset
    BootIdentity boot;           // the boot the record was last written in
    uint8_t sessionOpen;         // 1 from the first status read until a recorded stop
    uint8_t checkStopped;        // this session stopped feeding for a failed check
    uint32_t checkResetsInARow;  // sessions in a row ended in a reset after a failed check
    char checkReason[128];       // the check runner's reason, "" if none
};

// Two boot times this close (seconds) are one boot: the tick count and the
// wall clock are read a moment apart, each rounded.
enum { bootTimeToleranceS = 10 };

// Ids equal; or both without an id and the times within the tolerance,
// also after any number of 49.7-day wraps of a 32-bit millisecond tick count.
bool sameBoot(const BootIdentity *a, const BootIdentity *b);

// The first status read of a session: the stored record (NULL when none or
// set aside), this boot, the device's fired flag and the wall clock. Gives
// the record to write and the events raised, a mask of (1u << eventX). A
// new boot is recorded as this one; the same boot keeps the stored reading.
void recordSessionStart(const ResetRecord *stored, const BootIdentity *boot, bool triggered, int64_t wallNow,
                        ResetRecord *next, uint32_t *events);

// A stop recorded: the session is closed.
void recordSessionStop(ResetRecord *record);

// The text form, lines "key value" under a first line naming the format and
// its version. The length written (no terminator is counted, one is
// written), or 0 when capacity is too small.
size_t formatResetRecord(const ResetRecord *record, char *out, size_t capacity);

enum { recordParseOk = 0, recordParseDamaged = 1, recordParseForeign = 2, recordParseFuture = 3 };
// Reads a text form; anything but recordParseOk leaves *out zeroed, never
// half-read numbers.
int parseResetRecord(const char *text, size_t length, ResetRecord *out);
// The reason of a refused record, for its one log line.
const char *recordParseText(int result);
