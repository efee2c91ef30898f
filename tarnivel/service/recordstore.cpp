// The reset record's registry value. Only its text form is stored, so one
// parser decides what is damaged, foreign or from a later version.
#include <windows.h>
#include "recordstore.h"

static const wchar_t serviceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB";
static const wchar_t parametersKey[] = L"Parameters";
static const wchar_t parametersPath[] = L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB\\Parameters";
static const wchar_t recordValue[] = L"ResetRecord";
// The text form is a few hundred bytes; a value past this is not ours.
enum { recordTextCapacity = 1024 };

int loadRecord(ResetRecord *record)
{
    ZeroMemory(record, sizeof *record);
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parametersPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return recordNone;
    wchar_t lines[recordTextCapacity + 2];
    DWORD type = 0, bytes = recordTextCapacity * sizeof(wchar_t);
    LONG read = RegQueryValueExW(key, recordValue, NULL, &type, (BYTE *)lines, &bytes);
    RegCloseKey(key);
    if (read == ERROR_FILE_NOT_FOUND)
        return recordNone;
    if (read != ERROR_SUCCESS || type != REG_MULTI_SZ || bytes % sizeof(wchar_t) != 0)
        return recordParseDamaged;
    // The strings back into lines: each terminator a line end, the list's
    // closing one (and any the writer left off) aside.
    DWORD units = bytes / sizeof(wchar_t);
    while (units > 0 && lines[units - 1] == 0)
        --units;
    lines[units++] = 0;
    for (DWORD i = 0; i < units; ++i)
        if (lines[i] == 0)
            lines[i] = L'\n';
    char text[3 * recordTextCapacity];
    int length = WideCharToMultiByte(CP_UTF8, 0, lines, (int)units, text, sizeof text, NULL, NULL);
    if (length <= 0)
        return recordParseDamaged;
    return parseResetRecord(text, (size_t)length, record);
}

bool saveRecord(const ResetRecord *record)
{
    char text[recordTextCapacity];
    size_t length = formatResetRecord(record, text, sizeof text);
    if (length == 0)
        return false;
    wchar_t lines[recordTextCapacity + 1];
    int units = MultiByteToWideChar(CP_UTF8, 0, text, (int)length, lines, recordTextCapacity);
    if (units <= 0)
        return false;
    // Line ends become the strings' terminators; the list ends with one more.
    for (int i = 0; i < units; ++i)
        if (lines[i] == L'\n')
            lines[i] = 0;
    lines[units++] = 0;
    // The service's key must exist: a record never outlives the service.
    HKEY service, parameters;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serviceKey, 0, KEY_CREATE_SUB_KEY, &service) != ERROR_SUCCESS)
        return false;
    LONG made = RegCreateKeyExW(service, parametersKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &parameters, NULL);
    RegCloseKey(service);
    if (made != ERROR_SUCCESS)
        return false;
    bool written = RegSetValueExW(parameters, recordValue, 0, REG_MULTI_SZ, (const BYTE *)lines,
                                  (DWORD)units * sizeof(wchar_t)) == ERROR_SUCCESS;
    RegCloseKey(parameters);
    return written;
}
