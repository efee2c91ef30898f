// The service's events in the Application log, under the source
// "TarnivelUSB" whose texts are the program's own message table.
#pragma once
#include <windows.h>

// One event of record/events.h, its insertion strings in the order the
// message table uses them:
//   1 reset: resets so far, sessions in a row after one
//   2 ended without a stop: sessions ended so
//   3 stop left the timer counting, 4 sleep did: the service-specific code
//   5 heartbeats lost: heartbeats not through so far; 6 back: none
//   7 boot margin: seconds since boot, autostart minutes, reset delay seconds
//   8 check failed: health file, maximum age seconds, the check's reason,
//     what follows: "%%110" feeding stopped, "%%111" dry run, fed on
//   9 healthy again: health file
//   10 checks set aside: sessions in a row, health file
//   11 bad setting: what is wrong
// Written at once; a failure is ignored (the caller goes on as before).
void reportServiceEvent(int event, const wchar_t *const *strings, WORD count);

// The service's own notes, in the same source but outside the fixed
// events: the record or the metrics file could not be kept (warnings), a
// stop that found the device unplugged (information).
enum {
    noteRecordSetAside = 100,       // the stored record's reason
    noteRecordNotWritten = 101,     // none
    noteMetricsFolderUnsafe = 102,  // the folder
    noteMetricsNotWritten = 103,    // the folder
    noteStoppedUnplugged = 104,     // none
};
void reportServiceNote(DWORD note, const wchar_t *const *strings, WORD count);

// Parameter messages: an insertion string "%%" and the number is replaced
// by the reader's Event Viewer with that message of the program, in the
// reader's language (ParameterMessageFile of the source's key).
enum {
    parameterFeedingStopped = 110,
    parameterWouldStopFeeding = 111,
};
// The event type a note is written with, and its id under the severity
// bits of its message.
WORD noteType(DWORD note);
DWORD noteMessageId(DWORD note);

// The event id an event is written with: its number under the severity
// bits of its message (what FormatMessageW looks up; Event Viewer shows
// the number). 0 for no event.
DWORD eventMessageId(int event);

// The source's key under the Application log, naming the installed
// program as the message file of the events and of their parameters.
// False when it could not be written.
bool registerEventSource(const wchar_t *programPath);
// Removes the source's key; nothing when there is none.
void removeEventSource();
