// The emulator seen as the programs see it: through the system's import
// libraries for setupapi and hid, which must bind to our DLLs beside this
// program, against a device host started by the client library.
#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator.h"

namespace {

struct Found {
    std::string path;
    bool detailOk;
};

// Lists the HID interfaces as the ANSI search does.
std::vector<Found> listInterfacesA() {
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::vector<Found> found;
    if (set == INVALID_HANDLE_VALUE) return found;
    for (DWORD index = 0;; index++) {
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
            EXPECT_EQ(ERROR_NO_MORE_ITEMS, GetLastError());
            break;
        }
        DWORD required = 0;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
        std::vector<char> buffer(required);
        auto *detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)buffer.data();
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
            found.push_back({detail->DevicePath, true});
        else
            found.push_back({"", false});
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The same through the wide calls, as Tarnivel searches.
std::vector<std::wstring> listInterfacesW() {
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::vector<std::wstring> found;
    for (DWORD index = 0;; index++) {
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) break;
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
        std::vector<char> buffer(required);
        auto *detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_W)buffer.data();
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr))
            found.push_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

HANDLE openDevice(const std::string &path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

std::wstring manufacturerOf(HANDLE device) {
    wchar_t buffer[256];
    if (!HidD_GetManufacturerString(device, buffer, sizeof buffer)) return L"<failed>";
    return buffer;
}

std::wstring productOf(HANDLE device) {
    wchar_t buffer[256];
    if (!HidD_GetProductString(device, buffer, sizeof buffer)) return L"<failed>";
    return buffer;
}

std::string devicePath(const Emulator &emulator, int index) {
    return "\\\\.\\pipe\\tarnivel-emu-" + emulator.name() + "-" + std::to_string(index);
}

class EmulatorTest : public ::testing::Test {
protected:
    Emulator emulator;
    void startWith(const std::string &scenario) { ASSERT_TRUE(emulator.start(scenario)) << scenario; }
    HANDLE openIndex(int index) { return openDevice(devicePath(emulator, index)); }
};

TEST_F(EmulatorTest, DecoyThenDeviceListsPathsAttributesAndStrings) {
    startWith(emulatorScenario("decoy-first.txt"));
    std::vector<Found> found = listInterfacesA();
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(devicePath(emulator, 0), found[0].path);
    EXPECT_EQ(devicePath(emulator, 1), found[1].path);
    std::vector<std::wstring> wide = listInterfacesW();
    ASSERT_EQ(2u, wide.size());
    EXPECT_EQ(std::wstring(found[1].path.begin(), found[1].path.end()), wide[1]);

    const wchar_t *products[] = {L"Tarnivel-2", L"Tarnivel"};
    for (int i = 0; i < 2; i++) {
        HANDLE device = openDevice(found[i].path);
        ASSERT_NE(INVALID_HANDLE_VALUE, device);
        HIDD_ATTRIBUTES attributes = {};
        attributes.Size = sizeof attributes;
        ASSERT_TRUE(HidD_GetAttributes(device, &attributes));
        EXPECT_EQ(0x16C0, attributes.VendorID);
        EXPECT_EQ(0x05DF, attributes.ProductID);
        EXPECT_EQ(0x0100, attributes.VersionNumber);
        EXPECT_EQ(L"kavrel", manufacturerOf(device));
        EXPECT_EQ(products[i], productOf(device));
        CloseHandle(device);
    }
}

TEST_F(EmulatorTest, NoHostMeansAnEmptyList) {
    SetEnvironmentVariableA("TARNIVEL_EMULATOR", "nobody-runs-this");
    EXPECT_TRUE(listInterfacesA().empty());
    // A name that could point the pipe path elsewhere is not used at all.
    SetEnvironmentVariableA("TARNIVEL_EMULATOR", "..\\x");
    EXPECT_TRUE(listInterfacesA().empty());
}

TEST_F(EmulatorTest, TransfersAreLoggedWithTheirBytes) {
    startWith(emulatorScenario("default.txt"));
    HANDLE device = openIndex(0);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    uint8_t timer[9] = {0, 0x01, 30};
    ASSERT_TRUE(HidD_SetFeature(device, timer, sizeof timer));
    uint8_t status[16];
    memset(status, 0xEE, sizeof status);
    status[0] = 0;
    ASSERT_TRUE(HidD_GetFeature(device, status, sizeof status));
    EXPECT_GE(status[1], 29);
    EXPECT_LE(status[1], 30);
    for (int i = 9; i < 16; i++) EXPECT_EQ(0, status[i]) << i;
    CloseHandle(device);

    std::vector<EmulatorReport> log = emulator.reports();
    std::vector<std::string> events;
    for (const EmulatorReport &r : log) events.push_back(r.event);
    // The close is logged when the host sees it; wait for it.
    for (int i = 0; i < 100 && events.size() < 4; i++) {
        Sleep(20);
        log = emulator.reports();
        events.clear();
        for (const EmulatorReport &r : log) events.push_back(r.event);
    }
    ASSERT_EQ((std::vector<std::string>{"open", "set", "get", "close"}), events);
    EXPECT_EQ(9, log[1].length);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 30, 0, 0, 0, 0, 0, 0}), log[1].bytes);
    EXPECT_EQ(16, log[2].length);
    EXPECT_EQ(std::vector<uint8_t>(status, status + 16), log[2].bytes);
    for (size_t i = 1; i < log.size(); i++) EXPECT_LE(log[i - 1].ms, log[i].ms);
    EXPECT_EQ(2u, emulator.transfers().size());
}

TEST_F(EmulatorTest, StateReportsTheDevice) {
    startWith("interface eeprom-reset=90 eeprom-autostart=0 buttons=0x93 byte8=7 triggered=1\n");
    EXPECT_EQ("ok reset=0 autostart=0 eeprom-reset=90 eeprom-autostart=0 triggered=1 buttons=147 byte8=7 "
              "timer=off plugged=1 opens=0",
              emulator.command("state 0"));
    EXPECT_EQ("error no interface 1", emulator.command("state 1"));
    EXPECT_EQ("error unknown command", emulator.command("frobnicate"));
}

} // namespace
