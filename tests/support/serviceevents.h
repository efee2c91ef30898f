// The event log calls of the services of the test's Wine prefix. Wine
// keeps no event log; with +eventlog set for services (tools/wine-session
// sets it and keeps services.exe's standard error in the prefix's
// C:\windows\temp\tarnivel-services.log) each ReportEventW call is one line
// with its type and id, then one line per insertion string.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct ReportedEvent {
    WORD type;  // EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_INFORMATION_TYPE
    DWORD id;   // as written: the number under the message's severity bits
    std::vector<std::wstring> strings;
};

// The log's length now: what a test reads later begins there.
size_t servicesLogLength();
// The calls written since `from`; empty when there is no log.
std::vector<ReportedEvent> reportedEventsSince(size_t from);
