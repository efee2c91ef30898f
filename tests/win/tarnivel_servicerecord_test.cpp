// The service's reset record over a sequence of boots, as one table: each
// row is one session of the service, run in a process of its own (as the
// service is), with the device's fired flag, a boot told by the wall clock
// minus the tick count, and a stop recorded or not. The record lives in
// the real registry of the prefix, under the service's own key; the events
// are the ReportEventW calls, caught at their import slot.
#include <windows.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "connection.h"
#include "emulator.h"
#include "resetrecord.h"
#include "servicerecord.h"
#include "wineonly.h"

static const bool wineOnly = refuseOutsideWine("writes the service's registry key");

// The device the record step reads: found, fed, its flag from the row.
static bool childTriggered = false;
HANDLE deviceHandle = NULL;
int deviceReadStatus(DeviceStatus *status)
{
    *status = DeviceStatus{};
    status->triggeredLastSession = childTriggered;
    status->eepromResetDelay = 60;
    return 1;
}
HANDLE deviceAcquire()
{
    return deviceHandle;
}
int deviceRelease()
{
    return 1;
}

namespace {

// The wall clock the row gives (Unix s); the tick count is the machine's.
LONGLONG childWall = 0;

VOID WINAPI standInSystemTime(LPFILETIME time)
{
    ULONGLONG ticks = (ULONGLONG)childWall * 10000000ULL + 116444736000000000ULL;
    time->dwLowDateTime = (DWORD)ticks;
    time->dwHighDateTime = (DWORD)(ticks >> 32);
}

// Each event as one line on standard output: its number, then its strings.
BOOL WINAPI standInReport(HANDLE, WORD, WORD, DWORD id, PSID, WORD count, DWORD, LPCWSTR *strings, LPVOID)
{
    printf("%lu", id & 0xFFFF);
    for (WORD i = 0; i < count; ++i) {
        printf(" ");
        for (const wchar_t *c = strings[i]; *c; ++c)
            putchar(*c < 0x80 ? (char)*c : '?');
    }
    printf("\n");
    fflush(stdout);
    return TRUE;
}

}  // namespace

extern "C" {
void *importSystemTime __asm__("__imp__GetSystemTimeAsFileTime@4") = (void *)standInSystemTime;
void *importReport __asm__("__imp__ReportEventW@36") = (void *)standInReport;
}

namespace {

const wchar_t serviceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB";
const wchar_t parametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB\\Parameters";

void deleteServiceKey()
{
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, parametersKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, serviceKey);
}

void makeServiceKey()
{
    HKEY key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, serviceKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL);
    RegCloseKey(key);
}

// A stored value of its own in place of a record.
void storeText(const wchar_t *lines, DWORD bytes)
{
    HKEY key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, parametersKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    RegSetValueExW(key, L"ResetRecord", 0, REG_MULTI_SZ, (const BYTE *)lines, bytes);
    RegCloseKey(key);
}

// What is stored now, parsed; false when nothing can be read.
bool storedRecord(ResetRecord *record)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parametersKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    wchar_t lines[2048] = {};
    DWORD bytes = sizeof lines - 4;
    LONG read = RegQueryValueExW(key, L"ResetRecord", NULL, NULL, (BYTE *)lines, &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return false;
    std::string text;
    for (DWORD i = 0; i < bytes / 2; ++i)
        text += lines[i] == 0 ? '\n' : (char)lines[i];
    while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n')
        text.resize(text.size() - 1);
    return parseResetRecord(text.data(), text.size(), record) == recordParseOk;
}

enum Before { nothing, damagedRecord, futureRecord, foreignRecord, noServiceKey };
struct Boot {
    const char *what;
    Before before;
    int boot;  // boots 0, 1, 2...: a day apart
    bool triggered, stop;
    const char *events;  // the child's lines
    uint32_t resets, inARow, endedWithoutStop;
    int lastResetBoot;             // the boot the last reset was found in; -1 none
    bool unpluggedAtStop = false;  // the stop found the device fed before gone
};

const Boot boots[] = {
    {"a first start on a device that fired", nothing, 0, true, true, "1 1 1\n", 1, 1, 0, 0},
    {"a restart in the same boot counts nothing", nothing, 0, true, false, "", 1, 1, 0, 0},
    {"the next boot, no flag: the last session had no stop", nothing, 1, false, false, "2 1\n", 1, 0, 1, 0},
    {"a restart after a crash in the same boot", nothing, 1, false, true, "2 2\n", 1, 0, 2, 0},
    {"the timer fired again", nothing, 2, true, true, "1 2 1\n", 2, 1, 2, 2},
    {"and again the next boot: two in a row", nothing, 3, true, true, "1 3 2\n", 3, 2, 2, 3},
    {"a clean boot ends the run", nothing, 4, false, true, "", 3, 0, 2, 3},
    {"a stop that found the device unplugged is a stop, and says so", nothing, 4, false, true, "104\n", 3, 0, 2, 3,
     true},
    {"a damaged record is set aside", damagedRecord, 5, true, true, "100 damaged\n1 1 1\n", 1, 1, 0, 5},
    {"a future version is set aside", futureRecord, 6, false, true, "100 written by a newer version\n", 0, 0, 0, -1},
    {"a foreign value is set aside", foreignRecord, 7, true, true, "100 not a reset record\n1 1 1\n", 1, 1, 0, 7},
    {"a key that can't be written: one line, the events all the same", noServiceKey, 8, true, true, "101\n1 1 1\n", 0,
     0, 0, -1},
};

long long wallOf(int boot)
{
    return 1790000000LL + boot * 86400LL;
}

std::string runBoot(const Boot &boot)
{
    char settings[64];
    sprintf(settings, "%lld %d %d %d", wallOf(boot.boot), boot.triggered ? 1 : 0, boot.stop ? 1 : 0,
            boot.unpluggedAtStop ? 1 : 0);
    SetEnvironmentVariableA("TARNIVEL_RECORD_BOOT", settings);
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    RunResult result = runProgram(self, {}, 30000);
    SetEnvironmentVariableA("TARNIVEL_RECORD_BOOT", NULL);
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::string out;
    for (char c : result.out)
        if (c != '\r')
            out += c;
    return out;
}

TEST(ServiceRecord, OverASequenceOfBoots)
{
    deleteServiceKey();
    makeServiceKey();
    for (const Boot &boot : boots) {
        SCOPED_TRACE(boot.what);
        if (boot.before == damagedRecord)
            storeText(L"tarnivel-reset-record 1\0resets x\0", 34 * 2);
        if (boot.before == futureRecord)
            storeText(L"tarnivel-reset-record 2\0resets 9\0", 34 * 2);
        if (boot.before == foreignRecord)
            storeText(L"something else\0", 16 * 2);
        if (boot.before == noServiceKey)
            deleteServiceKey();
        EXPECT_EQ(boot.events, runBoot(boot));
        ResetRecord record;
        if (boot.before == noServiceKey) {
            EXPECT_FALSE(storedRecord(&record));
            continue;
        }
        ASSERT_TRUE(storedRecord(&record));
        EXPECT_EQ(boot.resets, record.resets);
        EXPECT_EQ(boot.inARow, record.inARow);
        EXPECT_EQ(boot.endedWithoutStop, record.endedWithoutStop);
        EXPECT_EQ(boot.stop ? 0 : 1, record.sessionOpen);
        EXPECT_EQ(boot.lastResetBoot < 0 ? 0 : wallOf(boot.lastResetBoot), record.lastResetTime);
    }
    deleteServiceKey();
}

}  // namespace

int main(int argc, char **argv)
{
    char settings[64];
    if (GetEnvironmentVariableA("TARNIVEL_RECORD_BOOT", settings, sizeof settings) > 0) {
        long long wall = 0;
        int triggered = 0, stop = 0, unplugged = 0;
        sscanf(settings, "%lld %d %d %d", &wall, &triggered, &stop, &unplugged);
        childWall = wall;
        childTriggered = triggered != 0;
        serviceRecordCycle(true, true, false);
        if (stop)
            serviceRecordStop(0, unplugged != 0);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
