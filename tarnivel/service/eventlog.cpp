// The service's events: ReportEventW under "TarnivelUSB", and the source's
// registration for Event Viewer to find the message table.
#include <windows.h>
#include "eventlog.h"
#include "events.h"
#include "names.h"

static const wchar_t eventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TarnivelUSB";
// Error, warning and information: every type the source writes.
static const DWORD eventTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// A message's id: its number under the severity bits of its type, which
// the message table's severities match (3 error, 2 warning, 1 informational).
static DWORD messageId(DWORD type, DWORD number)
{
    DWORD severity = 1;
    if (type == EVENTLOG_ERROR_TYPE)
        severity = 3;
    else if (type == EVENTLOG_WARNING_TYPE)
        severity = 2;
    return severity << 30 | number;
}

DWORD eventMessageId(int event)
{
    const EventInfo *info = eventInfo(event);
    if (info == NULL)
        return 0;
    return messageId((DWORD)info->windowsType, (DWORD)event);
}

WORD noteType(DWORD note)
{
    return note == noteStoppedUnplugged ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_WARNING_TYPE;
}

DWORD noteMessageId(DWORD note)
{
    return messageId(noteType(note), note);
}

static void report(WORD type, DWORD messageId, const wchar_t *const *strings, WORD count)
{
    HANDLE source = RegisterEventSourceW(NULL, serviceName);
    if (source == NULL)
        return;
    ReportEventW(source, type, 0, messageId, NULL, count, 0, const_cast<LPCWSTR *>(strings), NULL);
    DeregisterEventSource(source);
}

void reportServiceEvent(int event, const wchar_t *const *strings, WORD count)
{
    const EventInfo *info = eventInfo(event);
    if (info != NULL)
        report((WORD)info->windowsType, eventMessageId(event), strings, count);
}

void reportServiceNote(DWORD note, const wchar_t *const *strings, WORD count)
{
    report(noteType(note), noteMessageId(note), strings, count);
}

bool registerEventSource(const wchar_t *programPath)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return false;
    DWORD pathBytes = (DWORD)(lstrlenW(programPath) + 1) * sizeof(wchar_t);
    bool written = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, (const BYTE *)programPath, pathBytes) ==
                       ERROR_SUCCESS &&
                   RegSetValueExW(key, L"ParameterMessageFile", 0, REG_EXPAND_SZ, (const BYTE *)programPath,
                                  pathBytes) == ERROR_SUCCESS &&
                   RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, (const BYTE *)&eventTypesSupported,
                                  sizeof eventTypesSupported) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

void removeEventSource()
{
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventSourceKey);
}
