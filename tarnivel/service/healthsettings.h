// The health check's settings, read once at the service's start from its
// Parameters key: HealthFile (REG_SZ), HealthMaxAge and BootGrace (REG_DWORD,
// seconds) and HealthDryRun (REG_DWORD, 0 or 1).
#pragma once
#include <windows.h>
#include "health.h"

// The health file's path, its NUL included; a longer one is a bad setting.
enum { healthPathCapacity = MAX_PATH };

enum {
    healthSettingsNone = 0,  // no health value at all: checks off, as ever
    healthSettingsOn = 1,
    healthSettingsBad = 2,  // checks off, and badName says which value
};

struct HealthConfig {
    HealthSettings settings;
    wchar_t path[healthPathCapacity];
    // A bad setting: the value's name, and for the event that name, what
    // it held and what it takes: "HealthMaxAge = 14 (15..86400)".
    const wchar_t *badName;
    wchar_t badText[healthPathCapacity + 96];
};

// Fills the config (checks off unless on) and gives healthSettings*.
int readHealthSettings(HealthConfig *config);
