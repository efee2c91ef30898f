// Journal entries in the journal's native protocol (systemd.journal-fields(7)):
// one datagram of FIELD=value lines to /run/systemd/journal/socket, used
// when standard error is the journal's own stream (JOURNAL_STREAM names it),
// so that an entry carries its MESSAGE_ID and fields. Otherwise, or when the
// socket takes nothing, the plain words go to standard error as before.
#pragma once

// An event of events.h: MESSAGE, its MESSAGE_ID and PRIORITY, then fieldCount
// extra "FIELD=value" texts (no newline in any).
void journalEvent(int event, const char *message, const char *const *fields, int fieldCount);

// A line with a syslog priority and no id.
void journalLine(int priority, const char *message);
