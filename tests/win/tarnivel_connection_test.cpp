// Tarnivel's device connection against the emulated device: the bytes on
// the wire, results with and without a handle, failing transfers, a device
// that has gone, the reset pulse and the restart.
#include <windows.h>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <functional>
#include <string>
#include <vector>
#include "connection.h"
#include "emulator.h"
#include "namedcases.h"
#include "statuscheck.h"
#include "wineonly.h"

// Drives the device connection functions against an emulated device and compares their results
// with the transfers the emulator logged. A test built on the fixture starts a scenario with no
// handle held, usually acquires one, and clears the log or queues a failure just before the step
// it measures. The connection's handle is one global, so tests pass it on only through release and
// a new acquire. The last two tests swap the system folder's hid.dll and run this same program
// again as a child, where the library is loaded afresh. The Wine check is a static initialiser, so
// it comes before main in the child too.
static const bool wineOnly = refuseOutsideWine("puts hid.dll files into the system folder");

namespace {

// What reaches the device of a 16-byte buffer: hid.dll cuts it to the
// report's declared 9 bytes.
std::vector<uint8_t> report16(std::initializer_list<uint8_t> head)
{
    std::vector<uint8_t> bytes(head);
    bytes.resize(9, 0);
    return bytes;
}

// Reports are compared as text so that a failed check prints readable bytes. The buffer of 4 just
// holds two digits, the space and the terminator.
std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X ", v);
        text += b;
    }
    return text;
}

// The whole event name must match, so a "set-fail" is not counted as a "set".
int countEvents(const std::vector<EmulatorReport> &log, const std::string &event)
{
    int n = 0;
    for (const EmulatorReport &r : log)
        n += r.event == event;
    return n;
}

// The result points into the caller's log and is good only while that vector lives unchanged. A
// start index past the end gives nullptr.
const EmulatorReport *findEvent(const std::vector<EmulatorReport> &log, const std::string &event, size_t from = 0)
{
    for (size_t i = from; i < log.size(); i++)
        if (log[i].event == event)
            return &log[i];
    return nullptr;
}

// The handle is a global that outlives each test, so it is emptied before and released after.
// TearDown runs before the fixture's members are destroyed, so the release still finds the
// emulator object alive.
class Device : public testing::Test {
protected:
    void SetUp() override { deviceHandle = NULL; }
    void TearDown() override { deviceRelease(); }
    // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
    void startWith(const std::string &scenario) { ASSERT_TRUE(emulator.start(scenario)); }
    Emulator emulator;
};

// One call on the connection, giving 1 or 0, with the report it must put on the wire.
struct Command {
    const char *name;
    std::function<int()> run;
    std::vector<uint8_t> wire;
};

const std::vector<Command> &commands()
{
    // Three tests walk this table: with no handle, with transfers accepted and with transfers
    // refused. A new command added here is covered by all three. In the delay rows 300 is 0x12C
    // and leaves 0x2C, which is 44; 256 + 7 leaves 7; -1 and -2 leave 0xFF and 0xFE.
    static const std::vector<Command> table = {
        {"feed", [] { return deviceFeed(); }, report16({0x00, 0x00})},
        {"turn off", [] { return deviceTurnOff(); }, report16({0x00, 0x01, 0x00})},
        {"erase delays", [] { return deviceEraseDelays(); }, report16({0x00, 0xFD})},
        {"write delays", [] { return deviceWriteDelays(60, 5); }, report16({0x00, 0x10, 60, 5})},
        // Only the low 8 bits of each delay travel.
        {"write delays 300", [] { return deviceWriteDelays(300, 256 + 7); }, report16({0x00, 0x10, 44, 7})},
        {"write delays negative", [] { return deviceWriteDelays(-1, -2); }, report16({0x00, 0x10, 0xFF, 0xFE})},
    };
    return table;
}

TEST_F(Device, WithoutAHandleNothingIsSent)
{
    // The device is there to be found, so the zeros below come from the missing handle and show
    // that no command searches for itself.
    startWith("interface\n");
    // Seven different values, so a write to any one field, or a swap of two, shows in the
    // comparison below.
    DeviceStatus record = {1, 2, 3, 4, 5, 6, 7};
    // One clock covers every call: a single reset pulse or restart wait would already exceed the
    // 200 ms allowed.
    DWORD start = GetTickCount();
    for (const Command &c : commands())
        EXPECT_EQ(0, c.run()) << c.name;
    EXPECT_EQ(0, devicePressReset());
    EXPECT_EQ(0, deviceRestart());
    EXPECT_EQ(0, deviceReadStatus(&record));
    EXPECT_EQ(0, deviceReadStatus(NULL));
    // No pulse, no restart wait.
    EXPECT_LT(GetTickCount() - start, 200u);
    DeviceStatus same = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(same, record);
    EXPECT_TRUE(emulator.reports().empty());
    EXPECT_EQ(1, deviceRelease());
    EXPECT_EQ((HANDLE)NULL, deviceHandle);
}

TEST_F(Device, EachCommandSendsItsReport)
{
    startWith("interface\n");
    ASSERT_NE((HANDLE)NULL, deviceAcquire());
    for (const Command &c : commands()) {
        emulator.command("clear-log");
        EXPECT_EQ(1, c.run()) << c.name;
        std::vector<EmulatorReport> wire = emulator.transfers();
        ASSERT_EQ(1u, wire.size()) << c.name;
        EXPECT_EQ("set", wire[0].event) << c.name;
        EXPECT_EQ(9, wire[0].length) << c.name;
        EXPECT_EQ(hex(c.wire), hex(wire[0].bytes)) << c.name;
    }
}

TEST_F(Device, RefusedTransfersGiveFalseAndKeepTheHandle)
{
    startWith("interface\n");
    HANDLE held = deviceAcquire();
    ASSERT_NE((HANDLE)NULL, held);
    for (const Command &c : commands()) {
        emulator.command("clear-log");
        emulator.command("fail-set 0 1");
        EXPECT_EQ(0, c.run()) << c.name;
        // A refused transfer is not taken as a sign that the device has gone; giving up the handle
        // is left to the caller.
        EXPECT_EQ(held, deviceHandle) << c.name;
        std::vector<EmulatorReport> wire = emulator.transfers();
        ASSERT_EQ(1u, wire.size()) << c.name;
        EXPECT_EQ("set-fail", wire[0].event) << c.name;
    }
    uint8_t heartbeat[16] = {};
    // One queued failure refuses one transfer: the first send gets the error, the second goes
    // through on the same handle.
    emulator.command("fail-set 0 1");
    EXPECT_EQ(usbIoError, deviceSendReport(heartbeat));
    EXPECT_EQ(usbOk, deviceSendReport(heartbeat));
}

TEST_F(Device, ResetPulseIsPressWaitRelease)
{
    startWith("interface\n");
    ASSERT_NE((HANDLE)NULL, deviceAcquire());
    emulator.command("clear-log");
    DWORD start = GetTickCount();
    EXPECT_EQ(1, devicePressReset());
    DWORD took = GetTickCount() - start;
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_EQ(2u, wire.size());
    EXPECT_EQ(hex(report16({0x00, 0xFF, 0x01})), hex(wire[0].bytes));
    EXPECT_EQ(hex(report16({0x00, 0xFF, 0x00})), hex(wire[1].bytes));
    // The gap is taken from the emulator's log and the total from this process's clock. The lower
    // bounds allow for coarse timers, the upper one for a loaded machine.
    double gap = wire[1].ms - wire[0].ms;
    EXPECT_GE(gap, 230.0);
    EXPECT_LT(gap, 750.0);
    EXPECT_GE(took, 240u);
}

TEST_F(Device, FailedPressSendsNoReleaseAndDoesNotWait)
{
    startWith("interface\n");
    ASSERT_NE((HANDLE)NULL, deviceAcquire());
    emulator.command("clear-log");
    emulator.command("fail-set 0 1");
    DWORD start = GetTickCount();
    EXPECT_EQ(0, devicePressReset());
    // The limit lies below the shortest pulse accepted in the test above, so a wait after the
    // failed press could not pass.
    EXPECT_LT(GetTickCount() - start, 200u);
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_EQ(1u, wire.size());
    EXPECT_EQ("set-fail", wire[0].event);
}

TEST_F(Device, FailedReleaseGivesFalse)
{
    startWith("interface\n");
    ASSERT_NE((HANDLE)NULL, deviceAcquire());
    emulator.command("clear-log");
    // Make the release fail: the device goes while the press is held.
    HANDLE held = deviceHandle;
    // The failure has to be queued between the two reports. Queued before the call it would hit
    // the press; 100 ms into a pulse of at least 230 ms it meets the release. The device stays on
    // the bus, so the handle remains usable.
    struct Unplugger {
        static DWORD WINAPI run(LPVOID p)
        {
            Sleep(100);
            static_cast<Emulator *>(p)->command("fail-set 0 1");
            return 0;
        }
    };
    HANDLE thread = CreateThread(NULL, 0, Unplugger::run, &emulator, 0, NULL);
    EXPECT_EQ(0, devicePressReset());
    // The thread holds a pointer to the fixture's emulator, so it must be done before this thread
    // uses the emulator again or the test ends.
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    EXPECT_EQ(held, deviceHandle);
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_EQ(2u, wire.size());
    EXPECT_EQ("set", wire[0].event);
    EXPECT_EQ("set-fail", wire[1].event);
}

TEST_F(Device, ReadStatusFillsAllSevenFields)
{
    startWith("interface reset-countdown=0 eeprom-reset=60 eeprom-autostart=5 triggered=1 buttons=64 byte8=7\n");
    ASSERT_NE((HANDLE)NULL, deviceAcquire());
    emulator.command("clear-log");
    DeviceStatus record;
    memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(1, deviceReadStatus(&record));
    EXPECT_EQ(60, record.eepromResetDelay);
    EXPECT_EQ(5, record.eepromAutostartDelay);
    EXPECT_EQ(1, record.triggeredLastSession);
    EXPECT_EQ(7, record.statusByte8);
    EXPECT_EQ(64, record.buttonBits);
    EXPECT_EQ(0, record.resetCountdown);
    // Autostart counts down from 5 minutes in real time.
    EXPECT_GT(record.autostartCountdown, 290);
    EXPECT_LE(record.autostartCountdown, 300);
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_EQ(1u, wire.size());
    EXPECT_EQ("get", wire[0].event);
    EXPECT_EQ(9, wire[0].length);
    ASSERT_FALSE(wire[0].bytes.empty());
    EXPECT_EQ(0, wire[0].bytes[0]);
    // Without a record the report is read and dropped.
    EXPECT_EQ(1, deviceReadStatus(NULL));
    EXPECT_EQ(2u, emulator.transfers().size());
}

// A status read that fails, or whose reply comes back short, leaves the
// record as it was rather than showing missing bytes as zeros; the handle
// stays and the next read works.
struct ReadFaultCase {
    const char *name;
    const char *control;  // the device host's fault for the next read
};

PRINTS_CASE_NAME(ReadFaultCase)

class DeviceReadFault : public Device, public testing::WithParamInterface<ReadFaultCase> {};

TEST_P(DeviceReadFault, LeavesTheRecordAsItWas)
{
    startWith("interface eeprom-reset=60\n");
    HANDLE held = deviceAcquire();
    ASSERT_NE((HANDLE)NULL, held);
    ASSERT_EQ(0u, emulator.command(GetParam().control).rfind("ok", 0));
    DeviceStatus record = {11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(0, deviceReadStatus(&record));
    DeviceStatus same = {11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(same, record);
    EXPECT_EQ(held, deviceHandle);
    EXPECT_EQ(1, deviceReadStatus(&record));
    EXPECT_EQ(60, record.eepromResetDelay);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceReadFault,
                         testing::Values(ReadFaultCase{"Refused", "fail-get 0 1"},
                                         ReadFaultCase{"ShortReply", "short-get 0 1"}),
                         CaseName());

TEST_F(Device, AcquireSearchesOnlyWithoutAHandle)
{
    startWith("interface\n");
    HANDLE first = deviceAcquire();
    ASSERT_NE((HANDLE)NULL, first);
    EXPECT_EQ(first, deviceAcquire());
    // Equal handles alone prove little, since Windows can give a closed handle's value to the next
    // one opened. The emulator's count of opens settles it.
    EXPECT_NE(std::string::npos, emulator.command("state 0").find("opens=1"));
    EXPECT_EQ(1, deviceRelease());
    EXPECT_EQ((HANDLE)NULL, deviceHandle);
    EXPECT_EQ(1, deviceRelease());
    // The host logs a close when it sees the handle go, which on a loaded
    // machine can be a moment after the release returns.
    std::vector<EmulatorReport> log = emulator.reports();
    // Waits at most about 2 seconds, 100 rounds of 20 ms. If the close never comes, the count
    // below fails.
    for (int i = 0; i < 100 && countEvents(log, "close") == 0; i++) {
        Sleep(20);
        log = emulator.reports();
    }
    EXPECT_EQ(1, countEvents(log, "open"));
    EXPECT_EQ(1, countEvents(log, "close"));
}

TEST_F(Device, NoDeviceLeavesTheSlotEmpty)
{
    // An interface is present but under another product name, so the search must turn down what it
    // finds.
    startWith("interface product=Other\n");
    EXPECT_EQ((HANDLE)NULL, deviceAcquire());
    EXPECT_EQ((HANDLE)NULL, deviceHandle);
    EXPECT_EQ(0, deviceFeed());
}

TEST_F(Device, GoneDeviceKeepsItsHandleUntilReleased)
{
    startWith("interface\n");
    HANDLE held = deviceAcquire();
    ASSERT_NE((HANDLE)NULL, held);
    // Searching backwards from position 0 matches only at the start, so this checks that the
    // emulator's answer begins with "ok".
    ASSERT_EQ(0u, emulator.command("unplug 0").rfind("ok", 0));
    // Nothing checks a held handle: the same one comes back.
    EXPECT_EQ(held, deviceAcquire());
    EXPECT_EQ(0, deviceFeed());
    DeviceStatus record = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(0, deviceReadStatus(&record));
    EXPECT_EQ(1, record.resetCountdown);
    EXPECT_EQ(held, deviceHandle);
    EXPECT_EQ(1, deviceRelease());
    // After the release the acquire has to search, and only now does the missing device show.
    EXPECT_EQ((HANDLE)NULL, deviceAcquire());
    ASSERT_EQ(0u, emulator.command("replug 0").rfind("ok", 0));
    EXPECT_NE((HANDLE)NULL, deviceAcquire());
    EXPECT_EQ(1, deviceFeed());
}

// The presence check moves no report, so a failure queued for the next
// transfer is still there after it, and it never releases or searches.
TEST_F(Device, PresenceCheckFollowsUnplugWithoutATransfer)
{
    startWith("interface\n");
    // With no handle the answer is 0 although the device is on the bus: the check is about the
    // held handle, not about what could be found.
    EXPECT_EQ(0, deviceStillPresent());
    EXPECT_EQ(0, countEvents(emulator.reports(), "open"));
    HANDLE held = deviceAcquire();
    ASSERT_NE((HANDLE)NULL, held);
    emulator.command("clear-log");
    emulator.command("fail-get 0 1");
    EXPECT_EQ(1, deviceStillPresent());
    EXPECT_TRUE(emulator.transfers().empty());
    EXPECT_EQ(0, deviceReadStatus(NULL));
    ASSERT_EQ(0u, emulator.command("unplug 0").rfind("ok", 0));
    EXPECT_EQ(0, deviceStillPresent());
    EXPECT_EQ(held, deviceHandle);
    // Back on the bus, but the old handle stays dead: only a new search helps.
    ASSERT_EQ(0u, emulator.command("replug 0").rfind("ok", 0));
    EXPECT_EQ(0, deviceStillPresent());
    // The release must come first, because an acquire would hand back the dead handle unchecked.
    deviceRelease();
    ASSERT_NE((HANDLE)NULL, deviceAcquire());
    EXPECT_EQ(1, deviceStillPresent());
    EXPECT_EQ(1, deviceFeed());
}

TEST_F(Device, RestartClosesWaitsAndSearchesAgain)
{
    startWith("interface restart-ms=500\n");
    ASSERT_NE((HANDLE)NULL, deviceAcquire());
    // This drops the first open from the log, so the "open" found below belongs to the restart.
    // The emulator's own count is not cleared and reaches 2.
    emulator.command("clear-log");
    DWORD start = GetTickCount();
    EXPECT_EQ(1, deviceRestart());
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 1950u);
    EXPECT_LT(took, 5000u);
    EXPECT_NE((HANDLE)NULL, deviceHandle);
    std::vector<EmulatorReport> log = emulator.reports();
    const EmulatorReport *sent = findEvent(log, "set");
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ(hex(report16({0x00, 0xFE})), hex(sent->bytes));
    // The device left the bus with the command, so the host logs no close;
    // the new search comes 2000 ms after the command.
    const EmulatorReport *opened = findEvent(log, "open");
    ASSERT_NE(nullptr, opened);
    EXPECT_GE(opened->ms - sent->ms, 1950.0);
    EXPECT_NE(std::string::npos, emulator.command("state 0").find("opens=2"));
    EXPECT_EQ(1, deviceFeed());
}

TEST_F(Device, RestartIsTrueWhenTheDeviceDoesNotComeBack)
{
    startWith(emulatorScenario("restart-never.txt"));
    ASSERT_NE((HANDLE)NULL, deviceAcquire());
    HANDLE old = deviceHandle;
    // The 1 says that the command was accepted, not that the device is back; a caller has to look
    // at the handle for that.
    EXPECT_EQ(1, deviceRestart());
    // The old handle was closed, not just forgotten.
    DWORD flags;
    // The query fails for a closed handle. It comes before the next acquire, which could be given
    // the same value again.
    EXPECT_FALSE(GetHandleInformation(old, &flags));
    EXPECT_EQ((HANDLE)NULL, deviceHandle);
    EXPECT_EQ((HANDLE)NULL, deviceAcquire());
}

TEST_F(Device, RefusedRestartKeepsTheHandleAndDoesNotWait)
{
    startWith("interface\n");
    HANDLE held = deviceAcquire();
    ASSERT_NE((HANDLE)NULL, held);
    emulator.command("clear-log");
    emulator.command("fail-set 0 1");
    DWORD start = GetTickCount();
    EXPECT_EQ(0, deviceRestart());
    EXPECT_LT(GetTickCount() - start, 500u);
    EXPECT_EQ(held, deviceHandle);
    EXPECT_EQ(0, countEvents(emulator.reports(), "close"));
}

std::string binDir()
{
    return emulatorBinDir();
}

// The parent and the probe both take the path from here, so they replace the same file.
std::string systemHid()
{
    char folder[MAX_PATH];
    GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder) + "\\hid.dll";
}

// This exe re-run as a probe: "acquire" prints 1 or 0 for a found device,
// "install <dll>" copies the library into the system folder as hid.dll.
int probeMain(int argc, wchar_t **argv)
{
    // The steps start after the program name and --probe. They run in order within one process, so
    // what an early acquire did about the library can affect a later one.
    for (int i = 2; i < argc; i++) {
        if (lstrcmpW(argv[i], L"acquire") == 0) {
            printf("%d\n", deviceAcquire() != NULL);
            // Without this the next acquire would return the held handle and not search again.
            deviceRelease();
        } else if (lstrcmpW(argv[i], L"install") == 0 && i + 1 < argc) {
            std::string target = systemHid();
            printf(CopyFileW(argv[++i], std::wstring(target.begin(), target.end()).c_str(), FALSE) ? "installed\n"
                                                                                                   : "not installed\n");
        }
    }
    return 0;
}

// Runs this exe as a probe with `hidFile` as the system folder's hid.dll,
// the only one Tarnivel loads, and puts the emulator's back afterwards.
// Nothing else that loads it runs meanwhile (the test run's resource groups).
std::string runProbe(const char *hidFile, const std::vector<std::string> &steps)
{
    // A failed copy must not end the function here, or the emulator's library would not be put
    // back below.
    EXPECT_TRUE(CopyFileA((binDir() + "\\" + hidFile).c_str(), systemHid().c_str(), FALSE));
    std::vector<std::string> arguments = {"--probe"};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    RunResult run = runProgram(binDir() + "\\tarnivel_connection_test.exe", arguments);
    EXPECT_TRUE(CopyFileA((binDir() + "\\hid.dll").c_str(), systemHid().c_str(), FALSE));
    EXPECT_EQ(0, run.exitCode) << run.err;
    std::string out;
    // The child's line ends can arrive as CR LF, while the expected texts have LF alone.
    for (char c : run.out)
        if (c != '\r')
            out += c;
    return out;
}

TEST(SystemHidReplaced, LibraryLackingAFunctionMeansNoDevice)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    // The second acquire shows that a library refused once is not accepted on the next try.
    EXPECT_EQ("0\n0\n", runProbe("hiddata_partialhid.dll", {"acquire", "acquire"}));
    // Refused before any search: the device was never opened.
    EXPECT_NE(std::string::npos, emulator.command("state 0").find("opens=0"));
}

TEST(SystemHidReplaced, LibraryThatFailsToLoadIsTriedAgain)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    // Both acquires meet the failing library, the third step puts the emulator's in its place, and
    // the last acquire finds the device. That happens in one process, so a failed load must not be
    // remembered as final.
    EXPECT_EQ("0\n0\ninstalled\n1\n",
              runProbe("hiddata_failinghid.dll", {"acquire", "acquire", "install", binDir() + "\\hid.dll", "acquire"}));
}

}  // namespace

// The probe branch comes before the test framework starts, so the output the parent compares holds
// only the steps' own lines. The command line is taken in wide form because the install step hands
// its path to CopyFileW.
int main(int argc, char **argv)
{
    int wideCount = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wide != NULL && wideCount >= 2 && lstrcmpW(wide[1], L"--probe") == 0)
        return probeMain(wideCount, wide);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
