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
#include <thread>
#include <vector>

#include "controlpipe.h"
#include "emulator.h"
#include "namedcases.h"

namespace {

// One listed interface. When its detail call failed it is still recorded, with an empty path and
// detailOk false, so the positions keep matching the enumeration.
struct Found {
    std::string path;
    bool detailOk;
};

// Lists the HID interfaces as the ANSI search does.
std::vector<Found> listInterfacesA()
{
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::vector<Found> found;
    if (set == INVALID_HANDLE_VALUE)
        return found;
    // Enumeration has no count to ask for: the index rises until a call fails. Only
    // ERROR_NO_MORE_ITEMS is a proper end, and any other error fails the calling test.
    for (DWORD index = 0;; index++) {
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
            EXPECT_EQ(ERROR_NO_MORE_ITEMS, GetLastError());
            break;
        }
        DWORD required = 0;
        // The first call, without a buffer, must fail; it is made for the size it leaves in
        // `required`.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
        std::vector<char> buffer(required);
        auto *detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)buffer.data();
        // cbSize is the size of the fixed record, not of the buffer, which is longer by the rest
        // of the path.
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
std::vector<std::wstring> listInterfacesW()
{
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::vector<std::wstring> found;
    // Unlike the ANSI listing, this one takes any failure as the end and leaves out an interface
    // whose detail fails, so its positions can differ from the other list's.
    for (DWORD index = 0;; index++) {
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data))
            break;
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

HANDLE openDevice(const std::string &path)
{
    // Both share modes are given so that further handles to the same interface can be opened.
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The length passed is in bytes, 512 for 256 units. The marker text keeps a failed call apart from
// an empty string.
std::wstring manufacturerOf(HANDLE device)
{
    wchar_t buffer[256];
    if (!HidD_GetManufacturerString(device, buffer, sizeof buffer))
        return L"<failed>";
    return buffer;
}

std::wstring productOf(HANDLE device)
{
    wchar_t buffer[256];
    if (!HidD_GetProductString(device, buffer, sizeof buffer))
        return L"<failed>";
    return buffer;
}

// Interfaces are numbered from 0 in the order of the scenario's lines, and each has a pipe of its
// own under the emulator's name.
std::string devicePath(const Emulator &emulator, int index)
{
    return "\\\\.\\pipe\\tarnivel-emu-" + emulator.name() + "-" + std::to_string(index);
}

// gtest builds a new fixture for each test, so no test sees another's device state or log.
class EmulatorTest : public ::testing::Test {
protected:
    Emulator emulator;
    // A failed ASSERT here leaves only this helper. The failure is recorded, but the test's own
    // body goes on.
    void startWith(const std::string &scenario) { ASSERT_TRUE(emulator.start(scenario)) << scenario; }
    HANDLE openIndex(int index) { return openDevice(devicePath(emulator, index)); }
};

TEST_F(EmulatorTest, DecoyThenDeviceListsPathsAttributesAndStrings)
{
    startWith(emulatorScenario("decoy-first.txt"));
    std::vector<Found> found = listInterfacesA();
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(devicePath(emulator, 0), found[0].path);
    EXPECT_EQ(devicePath(emulator, 1), found[1].path);
    std::vector<std::wstring> wide = listInterfacesW();
    ASSERT_EQ(2u, wide.size());
    // Widening char by char is enough, as the path is plain ASCII.
    EXPECT_EQ(std::wstring(found[1].path.begin(), found[1].path.end()), wide[1]);

    // Both interfaces carry the same ids, version and manufacturer, so only the product string
    // tells the decoy from the device.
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

TEST_F(EmulatorTest, NoHostMeansAnEmptyList)
{
    // The fixture's emulator is not started in this test: the variable alone decides which host
    // the search asks, and nobody answers to this name.
    SetEnvironmentVariableA("TARNIVEL_EMULATOR", "nobody-runs-this");
    EXPECT_TRUE(listInterfacesA().empty());
    // A name that could point the pipe path elsewhere is not used at all.
    SetEnvironmentVariableA("TARNIVEL_EMULATOR", "..\\x");
    EXPECT_TRUE(listInterfacesA().empty());
    // 300 characters are more than a Windows pipe name may have, 256; this too must end in an
    // empty list and not in an overrun.
    SetEnvironmentVariableA("TARNIVEL_EMULATOR", std::string(300, 'a').c_str());
    EXPECT_TRUE(listInterfacesA().empty());
}

TEST_F(EmulatorTest, OnlyTheHidClassIsListed)
{
    startWith(emulatorScenario("default.txt"));
    const GUID other = {0x4D36E96F, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    // A class without devices still gives a set that can be enumerated; it is merely empty at
    // index 0.
    HDEVINFO set = SetupDiGetClassDevsA(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &other, 0, &data));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, GetLastError());
    SetupDiDestroyDeviceInfoList(set);
    // The same host does list its device under the HID class, so the empty set above came from the
    // class and not from a host that was down.
    EXPECT_EQ(1u, listInterfacesA().size());
}

TEST_F(EmulatorTest, TransfersAreLoggedWithTheirBytes)
{
    startWith(emulatorScenario("default.txt"));
    HANDLE device = openIndex(0);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    uint8_t timer[9] = {0, 0x01, 30};
    ASSERT_TRUE(HidD_SetFeature(device, timer, sizeof timer));
    uint8_t status[9];
    memset(status, 0xEE, sizeof status);
    status[0] = 0;
    ASSERT_TRUE(HidD_GetFeature(device, status, sizeof status));
    EXPECT_GE(status[1], 29);
    EXPECT_LE(status[1], 30);
    CloseHandle(device);

    std::vector<EmulatorReport> log = emulator.reports();
    std::vector<std::string> events;
    for (const EmulatorReport &r : log)
        events.push_back(r.event);
    // The close is logged when the host sees it; wait for it.
    for (int i = 0; i < 100 && events.size() < 4; i++) {
        Sleep(20);
        log = emulator.reports();
        events.clear();
        for (const EmulatorReport &r : log)
            events.push_back(r.event);
    }
    ASSERT_EQ((std::vector<std::string>{"open", "set", "get", "close"}), events);
    EXPECT_EQ(9, log[1].length);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 30, 0, 0, 0, 0, 0, 0}), log[1].bytes);
    EXPECT_EQ(9, log[2].length);
    EXPECT_EQ(std::vector<uint8_t>(status, status + 9), log[2].bytes);
    for (size_t i = 1; i < log.size(); i++)
        EXPECT_LE(log[i - 1].ms, log[i].ms);
    EXPECT_EQ(2u, emulator.transfers().size());
}

// hid.dll takes the size the class driver takes: the report's declared 9
// bytes. A shorter buffer fails and reaches nothing; a longer one is cut to
// 9, and a longer get buffer keeps its bytes past them.
struct SizeCase {
    const char *name;
    ULONG length;
    bool taken;
};
PRINTS_CASE_NAME(SizeCase)

const SizeCase sizeCases[] = {
    {"OneByte", 1, false},      {"EightBytes", 8, false},    {"NineBytes", 9, true},
    {"SixteenBytes", 16, true}, {"AllItCarries", 256, true},
};

class EmulatorSize : public EmulatorTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(EmulatorSize, FeatureTransfersTakeTheReportsLength)
{
    const SizeCase &c = GetParam();
    startWith(emulatorScenario("default.txt"));
    HANDLE device = openIndex(0);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    std::vector<uint8_t> timer(c.length, 0xEE);
    timer[0] = 0;
    if (c.length > 2) {
        timer[1] = 0x01;
        timer[2] = 30;
    }
    SetLastError(0);
    EXPECT_EQ(c.taken, HidD_SetFeature(device, timer.data(), c.length) != FALSE);
    if (!c.taken)
        EXPECT_EQ((DWORD)ERROR_INVALID_USER_BUFFER, GetLastError());
    std::vector<uint8_t> status(c.length, 0xEE);
    status[0] = 0;
    EXPECT_EQ(c.taken, HidD_GetFeature(device, status.data(), c.length) != FALSE);
    CloseHandle(device);

    std::vector<EmulatorReport> wire = emulator.transfers();
    if (!c.taken) {
        EXPECT_TRUE(wire.empty());
        EXPECT_NE(std::string::npos, emulator.command("state 0").find(" timer=off "));
        return;
    }
    ASSERT_EQ(2u, wire.size());
    EXPECT_EQ("set", wire[0].event);
    EXPECT_EQ(9, wire[0].length);
    EXPECT_EQ(std::vector<uint8_t>(timer.begin(), timer.begin() + 9), wire[0].bytes);
    EXPECT_EQ("get", wire[1].event);
    EXPECT_EQ(9, wire[1].length);
    EXPECT_EQ(std::vector<uint8_t>(status.begin(), status.begin() + 9), wire[1].bytes);
    for (ULONG i = 9; i < c.length; i++)
        EXPECT_EQ(0xEE, status[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, EmulatorSize, testing::ValuesIn(sizeCases), CaseName());

TEST_F(EmulatorTest, StateReportsTheDevice)
{
    startWith("interface eeprom-reset=90 eeprom-autostart=0 buttons=0x93 byte8=7 triggered=1\n");
    // The reply is in decimal whatever the scenario used: 0x93 is 9 * 16 + 3 = 147. With a stored
    // autostart delay of 0 nothing is pending, so the timer is off.
    EXPECT_EQ("ok reset=0 autostart=0 eeprom-reset=90 eeprom-autostart=0 triggered=1 buttons=147 byte8=7 "
              "timer=off plugged=1 opens=0",
              emulator.command("state 0"));
    EXPECT_EQ("error no interface 1", emulator.command("state 1"));
    EXPECT_EQ("error unknown command", emulator.command("frobnicate"));
}

// Waits (bounded) until the host's list does or does not hold a path.
bool waitListed(const std::string &path, bool listed, int timeoutMs)
{
    // Looks before it checks the time, so even a timeout of 0 gets one search. Only the sleeps are
    // counted; the searches come on top.
    for (int waited = 0;; waited += 20) {
        bool found = false;
        for (const Found &f : listInterfacesA())
            found = found || f.path == path;
        if (found == listed)
            return true;
        if (waited >= timeoutMs)
            return false;
        Sleep(20);
    }
}

std::vector<std::string> eventsOf(const std::vector<EmulatorReport> &log)
{
    std::vector<std::string> events;
    for (const EmulatorReport &r : log)
        events.push_back(r.event);
    return events;
}

bool readStatus(HANDLE device, uint8_t *status, int length)
{
    // Clearing the buffer also sets byte 0 to report number 0, without which the transfer would be
    // refused.
    memset(status, 0, length);
    return HidD_GetFeature(device, status, length) != FALSE;
}

TEST_F(EmulatorTest, UnopenableInterfaceIsListedButDoesNotOpen)
{
    startWith(emulatorScenario("unopenable-first.txt"));
    std::vector<Found> found = listInterfacesA();
    ASSERT_EQ(2u, found.size());
    HANDLE held = openDevice(found[0].path);
    EXPECT_EQ(INVALID_HANDLE_VALUE, held);
    HANDLE device = openDevice(found[1].path);
    EXPECT_NE(INVALID_HANDLE_VALUE, device);
    CloseHandle(device);
}

TEST_F(EmulatorTest, DetailDataRules)
{
    // Index 0 is an ordinary interface for the size rules; index 1 is one whose detail can be
    // sized but not fetched.
    startWith("interface\ninterface detail-fails\n");
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
    DWORD required = 0;
    ASSERT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    ASSERT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    std::string path = devicePath(emulator, 0);
    // The 4-byte size field, then the path and its closing zero in 2-byte units. A path of 30
    // characters needs 4 + 31 * 2 = 66 bytes.
    EXPECT_EQ(sizeof(DWORD) + (path.size() + 1) * sizeof(WCHAR), required);
    // The spare 16 bytes are not announced to the wide calls, which are given `required` as the
    // size.
    std::vector<char> buffer(required + 16);
    auto *detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_W)buffer.data();
    // The size field must be the fixed part of the record, not the whole buffer.
    for (DWORD wrong : {DWORD(0), DWORD(4), DWORD(8), required}) {
        detail->cbSize = wrong;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) << wrong;
        EXPECT_EQ(ERROR_INVALID_USER_BUFFER, GetLastError()) << wrong;
    }
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // The 4-byte size field and one WCHAR, packed as in the 32-bit headers. A 64-bit build would
    // have 8 here, one of the values tried above as wrong.
    EXPECT_EQ(6u, detail->cbSize);
    // With the right cbSize, a buffer one byte too small is still refused, and with a different
    // error from that for a bad record.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 1, nullptr, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    // The ANSI record's fixed part is 5 bytes.
    auto *ansi = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)buffer.data();
    // 6 is the wide record's size: each variant accepts its own and refuses the other's.
    ansi->cbSize = 6;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, ansi, (DWORD)buffer.size(), nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_USER_BUFFER, GetLastError());
    ansi->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    EXPECT_EQ(5u, ansi->cbSize);
    // A set opened with the wide call also serves the ANSI one, and `data` still refers to
    // interface 0.
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, ansi, (DWORD)buffer.size(), nullptr, nullptr));
    EXPECT_EQ(path, ansi->DevicePath);

    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 1, &data));
    // The size query behaves as usual for this interface; only the fetch that follows fails.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, ansi, (DWORD)buffer.size(), nullptr, nullptr));
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 2, &data));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, GetLastError());
    // Index 0 exists, so this failure comes from the record's size alone.
    data.cbSize = 3;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
    EXPECT_EQ(ERROR_INVALID_USER_BUFFER, GetLastError());
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(EmulatorTest, StringsOutsideLatin1AndAtTheirLongest)
{
    // 126 units are the most a USB string descriptor holds: its length byte allows 255 bytes, 2 of
    // them header. U+0100 has a zero low byte, so code that stops at a zero byte would cut the
    // string short.
    std::string units126;
    for (int i = 0; i < 126; i++)
        units126 += i ? ",0100" : "0100";
    startWith("interface manufacturer-units=006B,0142,D83D,DE00 product-units=" + units126 +
              "\ninterface manufacturer-fails\ninterface product-fails\n");
    HANDLE device = openIndex(0);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    // U+0142 lies outside Latin-1, and the last two units form a surrogate pair; each unit must
    // arrive unchanged.
    EXPECT_EQ((std::wstring{0x6B, 0x142, 0xD83D, 0xDE00}), manufacturerOf(device));
    uint8_t buffer[512];
    memset(buffer, 0xEE, sizeof buffer);
    ASSERT_TRUE(HidD_GetProductString(device, buffer, sizeof buffer));
    for (int i = 0; i < 126; i++)
        EXPECT_EQ(0x0100, buffer[2 * i] | buffer[2 * i + 1] << 8) << i;
    // 126 units take bytes 0 to 251, so the closing zero is at 252 and 253 and the filler must
    // begin again at 254.
    EXPECT_EQ(0, buffer[252] | buffer[253]);
    EXPECT_EQ(0xEE, buffer[254]);  // nothing beyond the zero unit
    // A buffer too short for the string gets what fits, and not a byte more.
    memset(buffer, 0xEE, sizeof buffer);
    // Three whole units fit into 7 bytes. The odd seventh byte stays as it was, and there is no
    // closing zero, so the result is read as bytes and not as a string.
    ASSERT_TRUE(HidD_GetManufacturerString(device, buffer, 7));
    EXPECT_EQ(0x6B, buffer[0]);
    EXPECT_EQ(0x42, buffer[2]);
    EXPECT_EQ(0x3D, buffer[4]);
    EXPECT_EQ(0xEE, buffer[6]);
    CloseHandle(device);
    // Each interface fails only the string its scenario line names; the other one still returns
    // the default.
    for (int index : {1, 2}) {
        device = openIndex(index);
        EXPECT_EQ(index == 1 ? L"<failed>" : L"kavrel", manufacturerOf(device));
        EXPECT_EQ(index == 2 ? L"<failed>" : L"Tarnivel", productOf(device));
        CloseHandle(device);
    }
}

TEST_F(EmulatorTest, SeveralHandlesAtOnce)
{
    startWith(emulatorScenario("default.txt"));
    HANDLE first = openIndex(0), second = openIndex(0), third = openIndex(0);
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    ASSERT_NE(INVALID_HANDLE_VALUE, second);
    ASSERT_NE(INVALID_HANDLE_VALUE, third);
    uint8_t timer[16] = {0, 0x01, 77};
    // The timer set through one handle is read through another: the state belongs to the device
    // and not to the connection.
    ASSERT_TRUE(HidD_SetFeature(second, timer, sizeof timer));
    uint8_t status[9];
    ASSERT_TRUE(readStatus(first, status, 9));
    EXPECT_GE(status[1], 76);
    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(third);
    // All three handles are closed by now, so this number counts the opens so far, not the handles
    // still open.
    EXPECT_NE(std::string::npos, emulator.command("state 0").find(" opens=3"));
    // Opens in quick succession, as searches of several programs may race.
    std::vector<HANDLE> many;
    // No handle is closed until all eight are there, so they must all be served together.
    for (int i = 0; i < 8; i++)
        many.push_back(openIndex(0));
    for (HANDLE handle : many) {
        EXPECT_NE(INVALID_HANDLE_VALUE, handle);
        CloseHandle(handle);
    }
}

TEST_F(EmulatorTest, AHundredDecoysBeforeTheDevice)
{
    std::string scenario;
    // Product ids 0x1000 to 0x107F, written in decimal. With the device that makes 129 interfaces,
    // far more than a small fixed table or one short reply would hold.
    for (int i = 0; i < 128; i++)
        scenario += "interface pid=" + std::to_string(0x1000 + i) + "\n";
    startWith(scenario + "interface product=Last\n");
    std::vector<Found> found = listInterfacesA();
    ASSERT_EQ(129u, found.size());
    for (const Found &f : found) {
        HANDLE device = openDevice(f.path);
        ASSERT_NE(INVALID_HANDLE_VALUE, device) << f.path;
        CloseHandle(device);
    }
    // The device was added last and must come last, showing that the order holds over a long list.
    HANDLE last = openDevice(found.back().path);
    EXPECT_EQ(L"Last", productOf(last));
    CloseHandle(last);
}

TEST_F(EmulatorTest, FailingTransfers)
{
    startWith(emulatorScenario("default.txt"));
    HANDLE device = openIndex(0);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    // Fails the next two gets on interface 0. Sets have a count of their own, so neither kind uses
    // up the other's.
    EXPECT_EQ("ok", emulator.command("fail-get 0 2"));
    EXPECT_EQ("ok", emulator.command("fail-set 0 1"));
    uint8_t status[9];
    EXPECT_FALSE(readStatus(device, status, 9));
    EXPECT_FALSE(readStatus(device, status, 9));
    EXPECT_TRUE(readStatus(device, status, 9));
    uint8_t feed[9] = {0};
    // The same bytes fail once and then succeed, so the refusal came from the count and not from
    // the report.
    EXPECT_FALSE(HidD_SetFeature(device, feed, 9));
    EXPECT_TRUE(HidD_SetFeature(device, feed, 9));
    // A report number other than 0 is refused, as by a device without report ids.
    uint8_t numbered[9] = {3, 1, 1};
    // The ordered failure is used up by now; the first byte, 3, is what gets this one refused.
    EXPECT_FALSE(HidD_SetFeature(device, numbered, 9));
    CloseHandle(device);
    // Refused transfers are logged too, each in its place, including the one with the wrong report
    // number.
    EXPECT_EQ((std::vector<std::string>{"get-fail", "get-fail", "get", "set-fail", "set", "set-fail"}),
              eventsOf(emulator.transfers()));
}

TEST_F(EmulatorTest, UnplugAndReplug)
{
    startWith("interface eeprom-autostart=2\n");
    std::string path = devicePath(emulator, 0);
    HANDLE device = openDevice(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    // Starts a count, so that the zero read after replugging shows that the device has begun
    // afresh.
    uint8_t timer[9] = {0, 0x01, 100};
    ASSERT_TRUE(HidD_SetFeature(device, timer, 9));
    EXPECT_EQ("ok", emulator.command("unplug 0"));
    uint8_t status[9];
    // A handle opened before the unplugging fails from then on; it has to be closed and the path
    // opened again after the replug.
    EXPECT_FALSE(readStatus(device, status, 9));
    HIDD_ATTRIBUTES attributes = {};
    attributes.Size = sizeof attributes;
    EXPECT_FALSE(HidD_GetAttributes(device, &attributes));
    CloseHandle(device);
    EXPECT_TRUE(listInterfacesA().empty());
    EXPECT_EQ(INVALID_HANDLE_VALUE, openDevice(path));
    EXPECT_NE(std::string::npos, emulator.command("state 0").find(" plugged=0"));

    EXPECT_EQ("ok", emulator.command("replug 0"));
    ASSERT_EQ(1u, listInterfacesA().size());
    device = openDevice(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    ASSERT_TRUE(readStatus(device, status, 9));
    EXPECT_EQ(0, status[1]);  // a fresh session: the count is off, autostart pending
    // The countdown is sent low byte first. The stored delay of 2 becomes 2 * 60 = 120, with no
    // time passed yet.
    EXPECT_EQ(120, status[2] | status[3] << 8);
    CloseHandle(device);
    std::vector<std::string> events = eventsOf(emulator.reports());
    // Only the first six are compared, as the last close may not be logged yet. The handle broken
    // by the unplug leaves no close of its own.
    EXPECT_EQ((std::vector<std::string>{"open", "set", "unplug", "replug", "open", "get"}),
              std::vector<std::string>(events.begin(), events.begin() + 6));
}

TEST_F(EmulatorTest, RestartLeavesAndReturns)
{
    startWith("interface restart-ms=300\n");
    std::string path = devicePath(emulator, 0);
    HANDLE device = openDevice(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    // Command 0xFE restarts the device, which this scenario keeps away for 300 ms.
    uint8_t restart[9] = {0, 0xFE};
    EXPECT_TRUE(HidD_SetFeature(device, restart, 9));  // the device takes the command, then leaves
    uint8_t status[9];
    EXPECT_FALSE(readStatus(device, status, 9));
    CloseHandle(device);
    // The path stays the same over a restart, so it can be waited for by name.
    EXPECT_TRUE(waitListed(path, true, 5000));
    device = openDevice(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    EXPECT_TRUE(readStatus(device, status, 9));
    CloseHandle(device);
    std::vector<EmulatorReport> log = emulator.reports();
    // -1 means not seen. A missing return also fails the lower bound below, since the difference
    // is then negative.
    double gone = -1, back = -1;
    for (const EmulatorReport &r : log) {
        if (r.event == "restart-gone")
            gone = r.ms;
        if (r.event == "restart-back")
            back = r.ms;
    }
    ASSERT_GE(gone, 0);
    // The bound allows 10 ms for timer granularity; the upper one leaves room for a loaded
    // machine.
    EXPECT_GE(back - gone, 290);
    EXPECT_LE(back - gone, 2000);
}

TEST_F(EmulatorTest, RestartThatNeverReturns)
{
    startWith(emulatorScenario("restart-never.txt"));
    std::string path = devicePath(emulator, 0);
    HANDLE device = openDevice(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    uint8_t restart[16] = {0, 0xFE};
    EXPECT_TRUE(HidD_SetFeature(device, restart, 16));
    CloseHandle(device);
    EXPECT_TRUE(listInterfacesA().empty());
    Sleep(2500);  // longer than either program waits
    EXPECT_TRUE(listInterfacesA().empty());
    EXPECT_EQ(INVALID_HANDLE_VALUE, openDevice(path));
    EXPECT_NE(std::string::npos, emulator.command("state 0").find(" plugged=0"));
    // A replug ends the absence that the restart began, so the host was alive all along and only
    // the device was gone.
    EXPECT_EQ("ok", emulator.command("replug 0"));
    EXPECT_EQ(1u, listInterfacesA().size());
}

TEST_F(EmulatorTest, TheCountRunsOutAndFires)
{
    // The test sends no timer command, so the zero report below has to start the count from this
    // default delay.
    startWith("interface default-delay=1\n");
    HANDLE device = openIndex(0);
    uint8_t feed[9] = {0};
    ASSERT_TRUE(HidD_SetFeature(device, feed, 9));
    std::string state;
    // Polls for at most 150 * 20 ms = 3 s and stops early once the device has fired.
    for (int i = 0; i < 150 && state.find(" triggered=1") == std::string::npos; i++) {
        Sleep(20);
        state = emulator.command("state 0");
    }
    EXPECT_NE(std::string::npos, state.find(" timer=off"));
    uint8_t status[9];
    ASSERT_TRUE(readStatus(device, status, 9));
    // Byte 4 of the status is the triggered flag, which the state line shows as triggered=1.
    EXPECT_EQ(1, status[4]);
    CloseHandle(device);
    std::vector<std::string> events = eventsOf(emulator.reports());
    EXPECT_EQ((std::vector<std::string>{"open", "set", "fired"}),
              std::vector<std::string>(events.begin(), events.begin() + 3));
}

TEST_F(EmulatorTest, StoredDelaysSurviveInTheStateFile)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id keeps test programs that run side by side from sharing a file.
    std::string state = std::string(temp) + "tarnivel-emu-state-" + std::to_string(GetCurrentProcessId()) + ".txt";
    std::string logFile = state + ".log";
    // Files left by an earlier process with the same id would bring in stored delays or log lines
    // that are not this test's.
    DeleteFileA(state.c_str());
    DeleteFileA(logFile.c_str());
    ASSERT_TRUE(emulator.start("interface eeprom-reset=60 eeprom-autostart=0\n", state, "", logFile));
    HANDLE device = openIndex(0);
    // Command 0x10 stores the reset delay 180 and the autostart delay 7.
    uint8_t store[9] = {0, 0x10, 180, 7};
    ASSERT_TRUE(HidD_SetFeature(device, store, 9));
    CloseHandle(device);
    // The host must have ended before its log is read and a second one is started on the same
    // state file.
    emulator.stop();
    // The log file holds the same lines as the log reply.
    HANDLE file = CreateFileA(logFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    char text[4096];
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    std::vector<std::string> logged = eventsOf(emulatorParseLog(std::string(text, got)));
    // Guards the range of two built on the next line.
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"open", "set"}), std::vector<std::string>(logged.begin(), logged.begin() + 2));
    DeleteFileA(logFile.c_str());
    ASSERT_TRUE(emulator.start("interface eeprom-reset=60 eeprom-autostart=0\n", state));
    // The scenario still says 60 and 0, so 180 and 7 can only come from the state file, which
    // takes precedence.
    EXPECT_NE(std::string::npos, emulator.command("state 0").find(" eeprom-reset=180 eeprom-autostart=7 "));
    // The stored autostart delay is pending at power-up.
    EXPECT_NE(std::string::npos, emulator.command("state 0").find(" timer=autostart "));
    // Stopped before the file is deleted, so that the host can't be using it or write it again.
    emulator.stop();
    DeleteFileA(state.c_str());
}

bool writeWhole(const std::string &path, const std::string &text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool whole = WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr) && written == text.size();
    // CloseHandle stands first so that the file is closed even when the write failed.
    return CloseHandle(file) && whole;
}

// One read of up to 4096 bytes is enough for the short state files here. The marker text tells a
// missing file from an empty one.
std::string readWhole(const std::string &path)
{
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(none)";
    char buffer[4096];
    DWORD got = 0;
    if (ReadFile(file, buffer, sizeof buffer, &got, nullptr))
        text.assign(buffer, got);
    CloseHandle(file);
    return text;
}

// A state file that can't be written whole is not replaced: with a folder
// where the temporary file should go, the old file stays as it was and the
// host says on stderr what failed.
TEST(EmulatorHost, FailedStateWriteKeepsTheOldFile)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string id = std::to_string(GetCurrentProcessId());
    std::string state = std::string(temp) + "tarnivel-emu-kept-" + id + ".txt", temporary = state + ".new";
    std::string scenario = std::string(temp) + "tarnivel-emu-kept-scenario-" + id + ".txt";
    ASSERT_TRUE(writeWhole(state, "0 60 5\r\n"));
    ASSERT_TRUE(writeWhole(scenario, "interface\n"));
    // The host writes the new state to this name first. A folder there makes opening it for
    // writing fail with ERROR_ACCESS_DENIED, the error expected in the message below.
    ASSERT_TRUE(CreateDirectoryA(temporary.c_str(), nullptr));

    std::string name = "kept-" + id;
    RunResult run;
    // runProgram returns only when the host has ended, so it needs a thread of its own while this
    // one talks to the host. `run` belongs to that thread until join returns.
    std::thread host([&] {
        run = runProgram(emulatorBinDir() + "\\devicehost.exe",
                         {"--name", name, "--scenario", scenario, "--state", state}, 20000);
    });
    std::string reply;
    bool up = false;
    for (int i = 0; i < 200 && !up; i++) {
        // Until the host has made its pipe the exchange fails, so it is repeated up to 200 times,
        // with 10 ms between tries.
        up = emulatorExchange(name, "ping", reply, 100);
        if (!up)
            Sleep(10);
    }
    // An EXPECT, not an ASSERT: returning here would destroy a thread not yet joined, which ends
    // the whole program.
    EXPECT_TRUE(up);
    // Changing a stored delay makes the host save its state. The command still succeeds, as only
    // the saving fails.
    EXPECT_TRUE(emulatorExchange(name, "set 0 eeprom-reset 90", reply));
    // Ends the host, which lets join return without waiting for the 20 s limit.
    EXPECT_TRUE(emulatorExchange(name, "quit", reply));
    host.join();

    // A failed save is reported but does not change the host's exit code.
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("0 60 5\r\n", readWhole(state));
    std::string said = "devicehost: state file " + state + " not saved, the old one is kept (cannot open " + temporary +
                       ": error " + std::to_string(ERROR_ACCESS_DENIED) + ")";
    EXPECT_NE(std::string::npos, run.err.find(said)) << run.err;
    // The blocker is a folder, which DeleteFileA would not remove.
    RemoveDirectoryA(temporary.c_str());
    DeleteFileA(state.c_str());
    DeleteFileA(scenario.c_str());
}

TEST_F(EmulatorTest, EmuctlSendsOneCommand)
{
    startWith(emulatorScenario("fired.txt"));
    std::string emuctl = emulatorBinDir() + "\\emuctl.exe";
    RunResult state = runProgram(emuctl, {emulator.name(), "state", "0"});
    EXPECT_EQ(0, state.exitCode);
    // Found at position 0, the text must open the output, while a line end after it does no harm.
    // The stored autostart delay of 3 shows as 3 * 60 = 180 pending.
    EXPECT_EQ(0u, state.out.find("ok reset=0 autostart=180 eeprom-reset=90 eeprom-autostart=3 triggered=1 "
                                 "buttons=147 byte8=90 timer=autostart plugged=1 opens=0"))
        << state.out;
    // An error reply from the host goes to standard output with exit code 1; when no host answers,
    // the code is the same but the message goes to standard error.
    RunResult wrong = runProgram(emuctl, {emulator.name(), "state", "9"});
    EXPECT_EQ(1, wrong.exitCode);
    EXPECT_EQ(0u, wrong.out.find("error no interface 9"));
    RunResult nobody = runProgram(emuctl, {"nobody-here", "state", "0"});
    EXPECT_EQ(1, nobody.exitCode);
    EXPECT_NE(std::string::npos, nobody.err.find("no device host"));
}

TEST(EmulatorHost, RefusesABadScenarioWithItsLine)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string path = std::string(temp) + "tarnivel-emu-bad-" + std::to_string(GetCurrentProcessId()) + ".txt";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    // 31 is the length of both lines, 10 + 21 bytes, without the literal's closing zero.
    WriteFile(file, "interface\ninterface vid=banana\n", 31, &written, nullptr);
    CloseHandle(file);
    // A host that accepted the scenario would go on running until the 10 s limit, and the exit
    // code would not be 2.
    RunResult run =
        runProgram(emulatorBinDir() + "\\devicehost.exe", {"--name", "bad-scenario", "--scenario", path}, 10000);
    EXPECT_EQ(2, run.exitCode);
    // The first line is valid, so the message must name the second one, counted from 1.
    EXPECT_NE(std::string::npos, run.err.find("line 2: bad option \"vid=banana\"")) << run.err;
    RunResult badName =
        runProgram(emulatorBinDir() + "\\devicehost.exe", {"--name", "a\\b", "--scenario", path}, 10000);
    EXPECT_EQ(2, badName.exitCode);
    DeleteFileA(path.c_str());
}

TEST(EmulatorClient, RunProgramCapturesBothStreamsAndTheExitCode)
{
    RunResult run = runProgram("C:\\windows\\system32\\cmd.exe", {"/c", "echo out-text & echo err-text 1>&2 & exit 3"});
    EXPECT_EQ(3, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("out-text"));
    // The two streams are captured apart, so the error text must not turn up in the output.
    EXPECT_EQ(std::string::npos, run.out.find("err-text"));
    EXPECT_NE(std::string::npos, run.err.find("err-text"));
    EXPECT_GT(run.ms, 0);
    // This ping would take about half a minute. At the 500 ms limit runProgram gives up and
    // reports -1, and the time taken shows that it did not wait for the end.
    RunResult slow = runProgram("C:\\windows\\system32\\cmd.exe", {"/c", "ping -n 30 127.0.0.1 >NUL"}, 500);
    EXPECT_EQ(-1, slow.exitCode);
    EXPECT_LT(slow.ms, 10000);
    // A program that can't be started gives -1 as well, so the exit code alone does not tell this
    // from a timeout.
    EXPECT_EQ(-1, runProgram("C:\\no\\such.exe", {}).exitCode);
}

TEST(EmulatorClient, ParsesLogLines)
{
    // A line holds the time, the interface, the event and, for transfers, the length and the bytes
    // in hex, so 1e is 30. The closing `end` is no entry: four lines give three reports.
    std::vector<EmulatorReport> log =
        emulatorParseLog("12.345 1 set 9 00 01 1e 00 00 00 00 00 00\n13.000 0 get-fail 16\n14.5 2 fired\nend\n");
    ASSERT_EQ(3u, log.size());
    EXPECT_DOUBLE_EQ(12.345, log[0].ms);
    EXPECT_EQ(1, log[0].device);
    EXPECT_EQ("set", log[0].event);
    EXPECT_EQ(9, log[0].length);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 0x1e, 0, 0, 0, 0, 0, 0}), log[0].bytes);
    EXPECT_EQ("get-fail", log[1].event);
    EXPECT_EQ(16, log[1].length);
    // A failed get has the length that was asked for but no bytes; an event such as `fired` has
    // neither.
    EXPECT_TRUE(log[1].bytes.empty());
    EXPECT_EQ("fired", log[2].event);
    EXPECT_EQ(2, log[2].device);
}

}  // namespace
