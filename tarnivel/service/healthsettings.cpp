// The health check's settings from the service's Parameters key. Every
// read is bounded by its buffer; anything but the exact type, size and
// range asked for is a bad setting, which turns the checks off (the device
// is fed as without them) and is said once, never a reason to stop.
#include <windows.h>
#include "healthsettings.h"

static const wchar_t parametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB\\Parameters";
static const wchar_t healthFileName[] = L"HealthFile";
static const wchar_t maxAgeName[] = L"HealthMaxAge";
static const wchar_t bootGraceName[] = L"BootGrace";
static const wchar_t dryRunName[] = L"HealthDryRun";

enum { valueAbsent = 0, valueTaken = 1, valueBad = 2 };

// What a value held, for the event: its type's name when the type is wrong.
static void describeType(wchar_t *out, DWORD type)
{
    static const struct {
        DWORD type;
        const wchar_t *name;
    } names[] = {{REG_SZ, L"REG_SZ"},       {REG_EXPAND_SZ, L"REG_EXPAND_SZ"}, {REG_BINARY, L"REG_BINARY"},
                 {REG_DWORD, L"REG_DWORD"}, {REG_MULTI_SZ, L"REG_MULTI_SZ"},   {REG_QWORD, L"REG_QWORD"}};
    for (const auto &n : names) {
        if (n.type == type) {
            lstrcpyW(out, n.name);
            return;
        }
    }
    wsprintfW(out, L"type %lu", type);
}

// The first bad value is the one said.
static int badValue(HealthConfig *config, const wchar_t *name, const wchar_t *found, const wchar_t *takes)
{
    if (config->badName == NULL) {
        config->badName = name;
        wsprintfW(config->badText, L"%s = %s (%s)", name, found, takes);
    }
    return valueBad;
}

// A REG_DWORD of exactly four bytes within first..last.
static int readDword(HKEY key, const wchar_t *name, DWORD first, DWORD last, uint32_t *out, HealthConfig *config)
{
    wchar_t takes[32];
    wsprintfW(takes, L"REG_DWORD %lu..%lu", first, last);
    DWORD type = 0, value = 0, size = sizeof value;
    LONG result = RegQueryValueExW(key, name, NULL, &type, (BYTE *)&value, &size);
    if (result == ERROR_FILE_NOT_FOUND)
        return valueAbsent;
    wchar_t found[32];
    if (result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) {
        if (value >= first && value <= last) {
            *out = value;
            return valueTaken;
        }
        wsprintfW(found, L"%lu", value);
    } else if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
        describeType(found, type);
    } else {
        wsprintfW(found, L"error %ld", result);
    }
    return badValue(config, name, found, takes);
}

// A full path on a local drive, "X:\...": the service's own folder is no
// place to look for a relative one, and a network path can keep a cycle,
// and with it the heartbeat, waiting for half a minute.
static bool localFullPath(const wchar_t *path)
{
    wchar_t first = path[0];
    bool drive = ((first >= L'A' && first <= L'Z') || (first >= L'a' && first <= L'z')) && path[1] == L':' &&
                 (path[2] == L'\\' || path[2] == L'/');
    if (!drive)
        return false;
    wchar_t root[] = {first, L':', L'\\', 0};
    return GetDriveTypeW(root) != DRIVE_REMOTE;
}

// The path, as REG_SZ of at most healthPathCapacity - 1 units, NUL-ended
// here whatever the data held, naming a file in a folder that exists: the
// file itself may be made later (the grace covers the boot).
static const wchar_t pathTakes[] = L"REG_SZ, a full path on a local drive, in a folder that exists";

static int readHealthFile(HKEY key, HealthConfig *config)
{
    wchar_t *path = config->path, found[32];
    DWORD type = 0, size = sizeof config->path;
    LONG result = RegQueryValueExW(key, healthFileName, NULL, &type, (BYTE *)path, &size);
    if (result == ERROR_FILE_NOT_FOUND)
        return valueAbsent;
    DWORD length = size / sizeof(wchar_t);
    if (result == ERROR_SUCCESS && type == REG_SZ && size % sizeof(wchar_t) == 0) {
        // The data's own terminators, if any.
        while (length > 0 && path[length - 1] == 0)
            length--;
    }
    if ((result == ERROR_SUCCESS || result == ERROR_MORE_DATA) && type == REG_SZ && length >= healthPathCapacity) {
        wsprintfW(found, L"over %d characters", healthPathCapacity - 1);
        return badValue(config, healthFileName, found, pathTakes);
    }
    if (result != ERROR_SUCCESS || type != REG_SZ || size % sizeof(wchar_t) != 0) {
        if (type == REG_SZ)
            wsprintfW(found, L"REG_SZ of %lu bytes", size);
        else if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA)
            describeType(found, type);
        else
            wsprintfW(found, L"error %ld", result);
        return badValue(config, healthFileName, found, pathTakes);
    }
    path[length] = 0;
    // A NUL inside the text would make the path another one.
    if (lstrlenW(path) != (int)length || length == 0 || !localFullPath(path))
        return badValue(config, healthFileName, path, pathTakes);
    WIN32_FILE_ATTRIBUTE_DATA data;
    DWORD error = ERROR_DIRECTORY;
    if (GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return valueTaken;
    } else {
        // Not made yet, in a folder that exists: taken. Anything else
        // cannot be read.
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return valueTaken;
    }
    wsprintfW(found, L"error %lu", error);
    return badValue(config, healthFileName, path, found);
}

int readHealthSettings(HealthConfig *config)
{
    *config = HealthConfig{};
    HealthSettings settings = {false, healthMaxAgeDefaultS, healthBootGraceDefaultS, false};
    HKEY key;
    LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, parametersKey, 0, KEY_QUERY_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND)
        return healthSettingsNone;
    if (opened != ERROR_SUCCESS) {
        wchar_t found[32];
        wsprintfW(found, L"error %ld", opened);
        badValue(config, L"Parameters", L"(not read)", found);
        return healthSettingsBad;
    }
    uint32_t dryRun = 0;
    // Every value is read, so that "none at all" is known.
    int file = readHealthFile(key, config);
    int taken[] = {
        readDword(key, maxAgeName, healthMaxAgeMinS, healthMaxAgeMaxS, &settings.maxAgeS, config),
        readDword(key, bootGraceName, 0, healthBootGraceMaxS, &settings.bootGraceS, config),
        readDword(key, dryRunName, 0, 1, &dryRun, config),
    };
    RegCloseKey(key);
    bool anyOther = false, anyBad = file == valueBad;
    for (int t : taken) {
        anyOther |= t != valueAbsent;
        anyBad |= t == valueBad;
    }
    if (file == valueAbsent && !anyOther)
        return healthSettingsNone;
    if (!anyBad && file == valueAbsent) {
        // Settings for a check with no file to check: what was meant is
        // not known, so it is said rather than guessed.
        badValue(config, healthFileName, L"(none)", pathTakes);
        anyBad = true;
    }
    if (anyBad) {
        config->path[0] = 0;
        return healthSettingsBad;
    }
    settings.on = true;
    settings.dryRun = dryRun != 0;
    config->settings = settings;
    return healthSettingsOn;
}
