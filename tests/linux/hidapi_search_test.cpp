// The hidapi back end of the search and the stand-in hidapi under the
// sanitizers: both compiled into this program, talking to a real device
// host. The fixtures are the emulator's scenario files.
#include <gtest/gtest.h>
#include <errno.h>
#include <locale.h>
#include <string.h>
#include <wchar.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "controlpipe.h"
#include "emulator.h"
#include "hidapi_device.h"

namespace {

// Makes wide text comparable with plain literals: each character outside ASCII becomes '#', and a
// null pointer gives an empty string.
std::string narrow(const wchar_t *text)
{
    std::string out;
    for (; text && *text; text++)
        out += *text < 0x80 ? (char)*text : '#';
    return out;
}

// The interface the accepted handle belongs to: the one its heartbeat reaches.
int acceptedInterface(Emulator &emulator, hid_device *device)
{
    // Sends a zeroed report and takes the interface of the newest transfer the host logged. The
    // handle must still be open, and the call adds a transfer to the log. A failed send or an
    // empty log gives -1.
    char report[pindleReportSize] = {0};
    if (usbhidSetReport(device, report, sizeof report) != usbOk)
        return -1;
    std::vector<EmulatorReport> sets = emulator.transfers();
    return sets.empty() ? -1 : sets.back().device;
}

// Keeps the log's order and any repeats, so the result shows the sequence of opens and not just
// which interfaces were touched.
std::vector<int> openedInterfaces(Emulator &emulator, const char *event = "open")
{
    std::vector<int> opened;
    for (const EmulatorReport &r : emulator.reports())
        if (r.event == event)
            opened.push_back(r.device);
    return opened;
}

// The host logs a close once it sees the connection end, a moment after.
bool closedSoon(Emulator &emulator, int index)
{
    // Up to 200 looks 5 ms apart, about a second. The reports are fetched anew each time, as the
    // close may arrive in between.
    for (int i = 0; i < 200; i++) {
        for (const EmulatorReport &r : emulator.reports())
            if (r.event == "close" && r.device == index)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// accepted is -1 where the search gives no handle. Otherwise it is also the last entry of opened,
// since the search stops at the interface it accepts.
struct FixtureCase {
    const char *fixture;
    int result;
    int accepted;
    std::vector<int> opened;  // in order
};

// In decoys-8.txt, for example, interfaces 4 and 5 are opened, turned down and closed before 8 is
// accepted, and the rest are never opened. An unreadable manufacturer ends in usbIoError, not in
// usbNotFound.
const std::vector<FixtureCase> fixtureCases = {
    {"default.txt", usbOk, 0, {0}},
    {"decoy-first.txt", usbOk, 1, {0, 1}},
    {"unopenable-first.txt", usbOk, 1, {1}},
    {"two-matches.txt", usbOk, 0, {0}},
    {"wide-manufacturer.txt", usbOk, 1, {0, 1}},
    {"non-bmp-product.txt", usbOk, 1, {0, 1}},
    {"long-strings.txt", usbOk, 1, {0, 1}},
    {"decoys-8.txt", usbOk, 8, {4, 5, 8}},
    {"unreadable-manufacturer.txt", usbIoError, -1, {1}},
    {"none.txt", usbNotFound, -1, {}},
};

class Fixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(Fixtures, SameOutcomeAsTheWindowsSearch)
{
    const FixtureCase &c = GetParam();
    Emulator emulator;
    ASSERT_TRUE(emulator.start(emulatorScenario(c.fixture)));
    hid_device *device = NULL;
    EXPECT_EQ(usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText), c.result);
    // The handle is set exactly when the search succeeds; after a failure it is still NULL.
    EXPECT_EQ(device != NULL, c.result == usbOk);
    // Only nodes with the device's ids are opened, in the enumeration's order.
    EXPECT_EQ(openedInterfaces(emulator), c.opened);
    if (device) {
        // The check sends a report through the handle, so it has to come before the close.
        EXPECT_EQ(acceptedInterface(emulator, device), c.accepted);
        usbhidCloseDevice(device);
    }
    // Every interface that was opened but not accepted must have been closed by the search itself.
    // With accepted at -1 that means all of them.
    for (int index : c.opened) {
        if (index != c.accepted) {
            EXPECT_TRUE(closedSoon(emulator, index)) << "interface " << index << " left open";
        }
    }
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FixtureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FixtureCase &c, std::ostream *os)
{
    *os << c.fixture;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Fixtures, testing::ValuesIn(fixtureCases),
                         [](const testing::TestParamInfo<FixtureCase> &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "decoy-first.txt" becomes "decoy_first". Two fixtures must not end
                             // up with the same name.
                             std::string name;
                             for (const char *p = info.param.fixture; *p && *p != '.'; p++)
                                 name += *p == '-' ? '_' : *p;
                             return name;
                         });

TEST(Search, DeniedNodeWithTheIdsIsAccessDenied)
{
    Emulator emulator;
    // Both nodes refuse to open, but only interface 1 has the device's ids. That it alone shows an
    // attempt proves the ids are compared before opening.
    ASSERT_TRUE(emulator.start("interface vid=1 pid=1 denied\ninterface denied\n"));
    hid_device *device = NULL;
    EXPECT_EQ(usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText), usbAccessDenied);
    EXPECT_EQ(device, (hid_device *)NULL);
    EXPECT_EQ(openedInterfaces(emulator, "open-denied"), std::vector<int>({1}));
}

TEST(Search, NoHostIsNoDevice)
{
    // Overwrites any host name already in the environment, so a host from another test can't be
    // the one that is searched.
    setenv("TARNIVEL_EMULATOR", "nobody-here", 1);
    hid_device *device = NULL;
    EXPECT_EQ(usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText), usbNotFound);
    EXPECT_EQ(narrow(hid_error(NULL)), "No HID devices found in the system.");
}

// hidapi reads the strings in the C library's multibyte rules; in the
// UTF-8 locale each program sets at start a wide character is narrowed to
// '?' as on Windows instead of the whole string reading as empty.
TEST(Search, NonAsciiStringsAreNarrowedNotDropped)
{
    Emulator emulator;
    // The units spell "kavre" followed by U+0142, which has no narrow form and so becomes the '?'
    // in the name searched for below.
    ASSERT_TRUE(emulator.start("interface manufacturer-units=006B,0061,0076,0072,0065,0142\n"));
    // Set before the search, because the strings are converted while it runs. The locale belongs
    // to the whole process, so it is put back at the end.
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), (char *)NULL);
    hid_device *device = NULL;
    ASSERT_EQ(usbhidOpenDevice(&device, deviceVendorId, "kavre?", deviceProductId, productText), usbOk);
    usbhidCloseDevice(device);
    setlocale(LC_CTYPE, "C");
}

// The locale is the program's: the search reads in it and leaves it as it was.
TEST(Search, LeavesTheLocaleAlone)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    setlocale(LC_CTYPE, "C");
    hid_device *device = NULL;
    ASSERT_EQ(usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText), usbOk);
    usbhidCloseDevice(device);
    // setlocale with NULL only asks for the current locale and changes nothing.
    EXPECT_STREQ(setlocale(LC_CTYPE, NULL), "C");
}

TEST(Search, NamesAbsentTakeTheFirstWithTheIdsUnread)
{
    Emulator emulator;
    // Interface 0 is passed over for its vendor id. Interface 1 is taken although its manufacturer
    // can't be read, and before interface 2, which has no such failure: with a NULL manufacturer
    // the first node with the ids wins.
    ASSERT_TRUE(emulator.start("interface vid=1\ninterface manufacturer-fails\ninterface\n"));
    hid_device *device = NULL;
    ASSERT_EQ(usbhidOpenDevice(&device, deviceVendorId, NULL, deviceProductId, productText), usbOk);
    EXPECT_EQ(acceptedInterface(emulator, device), 1);
    usbhidCloseDevice(device);
}

// Gives each test its own host and an open handle. TearDown closes the handle while the host
// object still exists, as members are destroyed only after it.
class Transfers : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator.start("interface buttons=0x81\n"));
        ASSERT_EQ(usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText), usbOk);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, and then there may be no handle to close.
        if (device)
            usbhidCloseDevice(device);
    }
    Emulator emulator;
    hid_device *device = NULL;
};

TEST_F(Transfers, SetSendsTheBufferUnchanged)
{
    char report[9] = {0, 0x10, 60, 5, 1, 2, 3, 4, 5};
    EXPECT_EQ(usbhidSetReport(device, report, sizeof report), usbOk);
    std::vector<EmulatorReport> wire = emulator.transfers();
    // Exactly one transfer: the search in SetUp sent none, and one call makes one.
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].bytes, std::vector<uint8_t>(report, report + 9));
    EXPECT_EQ(narrow(hid_error(device)), "Success");
}

TEST_F(Transfers, GetPutsTheReportNumberInByteZeroAndKeepsTheLength)
{
    char report[9];
    memset(report, 0xAA, sizeof report);
    int length = sizeof report;
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbOk);
    EXPECT_EQ(length, 9);
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].length, 9);
    EXPECT_EQ((uint8_t)report[7], 0x81);
    EXPECT_EQ(report[0], 0);
}

// hidraw hands the length to the device as it is, and the device takes its
// report's 9 bytes only: any other length is refused both ways.
TEST_F(Transfers, TheDeviceTakesItsReportSizeOnly)
{
    char report[16] = {0};
    for (int size : {2, 8, 10, 16}) {
        int length = size;
        EXPECT_EQ(usbhidSetReport(device, report, size), usbIoError) << size;
        EXPECT_EQ(narrow(hid_error(device)), "ioctl (SFEATURE): Broken pipe") << size;
        EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbIoError) << size;
    }
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_EQ(wire.size(), 8u);
    for (const EmulatorReport &r : wire)
        EXPECT_TRUE(r.event == "set-fail" || r.event == "get-fail") << r.event;
    int length = 9;
    EXPECT_EQ(usbhidSetReport(device, report, 9), usbOk);
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbOk);
}

// A status reply cut short is a failed read, not a status whose missing
// bytes read as zeros; the next full reply reads again.
TEST_F(Transfers, AShortReplyIsAFailedRead)
{
    unsigned char raw[9] = {0};
    ASSERT_EQ(emulator.command("short-get 0 2"), "ok");
    EXPECT_EQ(hid_get_feature_report(device, raw, sizeof raw), 8);
    char report[9];
    int length = sizeof report;
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbIoError);
    EXPECT_EQ(length, 9);
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbOk);
    EXPECT_EQ((uint8_t)report[7], 0x81);
}

TEST_F(Transfers, RefusedAndVanishedTransfersAreCommunicationErrors)
{
    char report[9] = {0};
    int length = sizeof report;
    // Makes one set on interface 0 fail. The set further down succeeds on the same handle, so a
    // failed transfer doesn't spoil it, and the error text returns to "Success".
    ASSERT_EQ(emulator.command("fail-set 0 1"), "ok");
    EXPECT_EQ(usbhidSetReport(device, report, sizeof report), usbIoError);
    EXPECT_EQ(narrow(hid_error(device)), "ioctl (SFEATURE): Broken pipe");
    ASSERT_EQ(emulator.command("fail-get 0 1"), "ok");
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbIoError);
    EXPECT_EQ(narrow(hid_error(device)), "ioctl (GFEATURE): Broken pipe");
    EXPECT_EQ(usbhidSetReport(device, report, sizeof report), usbOk);
    EXPECT_EQ(narrow(hid_error(device)), "Success");

    // From here the error is "No such device" and no longer "Broken pipe", though both reach the
    // caller as usbIoError.
    ASSERT_EQ(emulator.command("unplug 0"), "ok");
    EXPECT_EQ(usbhidSetReport(device, report, sizeof report), usbIoError);
    EXPECT_EQ(narrow(hid_error(device)), "ioctl (SFEATURE): No such device");
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbIoError);
    // The next search finds nothing; the old handle still closes cleanly.
    hid_device *again = NULL;
    EXPECT_EQ(usbhidOpenDevice(&again, deviceVendorId, vendorText, deviceProductId, productText), usbNotFound);
}

TEST_F(Transfers, EmptyAndOverlongBuffersAreRefused)
{
    // 300 bytes is the overlong case and length 0 the empty one. The empty transfer list at the
    // end shows that both were turned down before anything reached the host.
    char report[300] = {0};
    int length = 0;
    EXPECT_EQ(usbhidSetReport(device, report, 0), usbIoError);
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbIoError);
    EXPECT_EQ(usbhidSetReport(device, report, sizeof report), usbIoError);
    EXPECT_TRUE(emulator.transfers().empty());
}

// The stand-in's own answers where hidapi's documentation is open: what
// its hidraw back end does.
TEST(StandIn, OpenOfAPathThatIsNoDevice)
{
    // Cleared first, so that ENOENT can only come from the call below.
    errno = 0;
    EXPECT_EQ(hid_open_path("/nonexistent/tarnivel/0"), (hid_device *)NULL);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(narrow(hid_error(NULL)),
              "Failed to open a device with path '/nonexistent/tarnivel/0': No such file or directory");
    // A file name of 200 characters is legal on Linux, so ENAMETOOLONG here is the library's own
    // limit and not the file system's.
    std::string longPath = "/tmp/" + std::string(200, 'x');
    EXPECT_EQ(hid_open_path(longPath.c_str()), (hid_device *)NULL);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // hidapi formats into 100 bytes: the text is cut, not overrun.
    EXPECT_EQ(wcslen(hid_error(NULL)), 99u);
    EXPECT_EQ(hid_open_path(NULL), (hid_device *)NULL);
}

TEST(StandIn, EnumerationOrderFilterAndStrings)
{
    Emulator emulator;
    // Interfaces 1 and 2 keep the default ids. The product of interface 1 is 'T' and the surrogate
    // pair D83D DE00, and interface 3 has an empty manufacturer.
    ASSERT_TRUE(emulator.start("interface vid=0x046D pid=0xC077 manufacturer=Logi product=Mouse\n"
                               "interface product-units=0054,D83D,DE00\n"
                               "interface openable=no\n"
                               "interface vid=0x046D pid=0xC31C manufacturer=\n"));
    // As with hidapi, the strings follow the C library's multibyte rules:
    // in the "C" locale a non-ASCII string reads as empty.
    setlocale(LC_CTYPE, "C");
    // Zero for an id matches every id. The caller owns the list and its strings and frees both
    // with hid_free_enumeration.
    struct hid_device_info *all = hid_enumerate(0, 0);
    ASSERT_NE(all, (struct hid_device_info *)NULL);
    ASSERT_NE(all->next, (struct hid_device_info *)NULL);
    EXPECT_EQ(narrow(all->next->product_string), "");
    hid_free_enumeration(all);
    setlocale(LC_CTYPE, "C.UTF-8");
    all = hid_enumerate(0, 0);
    std::vector<std::string> paths;
    // The paths are copied because one of them is used after the list is freed.
    for (struct hid_device_info *i = all; i; i = i->next)
        paths.push_back(i->path);
    ASSERT_EQ(paths.size(), 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(paths[i], emulatorDevicePath(emulator.name(), i));
    EXPECT_EQ(all->vendor_id, 0x046D);
    EXPECT_EQ(narrow(all->manufacturer_string), "Logi");
    // A character outside the BMP is one wide character on Linux.
    ASSERT_EQ(wcslen(all->next->product_string), 2u);
    // The pair combines as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, so three UTF-16 units become
    // two wide characters.
    EXPECT_EQ((uint32_t)all->next->product_string[1], 0x1F600u);
    EXPECT_EQ(all->next->bus_type, HID_API_BUS_USB);
    // An empty string is listed as empty, not dropped with its interface.
    EXPECT_EQ(narrow(all->next->next->next->manufacturer_string), "");
    hid_free_enumeration(all);

    // With product id 0 only the vendor counts, which matches interfaces 0 and 3.
    struct hid_device_info *mice = hid_enumerate(0x046D, 0);
    int count = 0;
    for (struct hid_device_info *i = mice; i; i = i->next)
        count++;
    EXPECT_EQ(count, 2);
    hid_free_enumeration(mice);
    EXPECT_EQ(hid_enumerate(0x1234, 0x5678), (struct hid_device_info *)NULL);
    // Not the text given when there are no devices at all: here the host lists some, but none has
    // these ids.
    EXPECT_EQ(narrow(hid_error(NULL)), "No HID devices with requested VID/PID found in the system.");

    // The unopenable node is listed but doesn't open.
    EXPECT_EQ(hid_open_path(paths[2].c_str()), (hid_device *)NULL);
}

TEST(StandIn, StringsAreCutAtTheBufferAndKeptAfterTheFirstRead)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    hid_device *device = hid_open(deviceVendorId, deviceProductId, NULL);
    ASSERT_NE(device, (hid_device *)NULL);
    // Room for three characters and the terminator, so "kavre" is cut to "kav".
    wchar_t text[4];
    EXPECT_EQ(hid_get_manufacturer_string(device, text, 4), 0);
    EXPECT_EQ(narrow(text), "kav");
    EXPECT_EQ(hid_get_product_string(device, text, 0), -1);
    EXPECT_EQ(narrow(hid_error(device)), "Zero buffer/length");
    // hidapi keeps the device's information from the first read.
    ASSERT_EQ(emulator.command("unplug 0"), "ok");
    wchar_t product[16];
    EXPECT_EQ(hid_get_product_string(device, product, 16), 0);
    EXPECT_EQ(narrow(product), "Tarnivel");
    // An empty serial number is a successful read of an empty string, not an error.
    EXPECT_EQ(hid_get_serial_number_string(device, product, 16), 0);
    EXPECT_EQ(narrow(product), "");
    EXPECT_EQ(hid_get_indexed_string(device, 1, product, 16), -1);
    hid_close(device);
}

TEST(StandIn, NoInputOrOutputReports)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    hid_device *device = hid_open(deviceVendorId, deviceProductId, NULL);
    ASSERT_NE(device, (hid_device *)NULL);
    unsigned char data[9] = {0};
    EXPECT_EQ(hid_write(device, data, sizeof data), -1);
    EXPECT_EQ(hid_get_input_report(device, data, sizeof data), -1);
    // 0 means that no report came within the 30 ms; -1 is kept for errors.
    EXPECT_EQ(hid_read_timeout(device, data, sizeof data, 30), 0);
    // Needed before the plain hid_read, which would otherwise wait for an input report that never
    // comes.
    EXPECT_EQ(hid_set_nonblocking(device, 1), 0);
    EXPECT_EQ(hid_read(device, data, sizeof data), 0);
    ASSERT_EQ(emulator.command("unplug 0"), "ok");
    // With the device gone the read fails with -1, where the same call returned 0 while it was
    // plugged in.
    EXPECT_EQ(hid_read_timeout(device, data, sizeof data, 1000), -1);
    hid_close(device);
    EXPECT_STREQ(hid_version_str(), "0.13.1");
    EXPECT_EQ(hid_version()->minor, 13);
    EXPECT_EQ(hid_init(), 0);
    EXPECT_EQ(hid_exit(), 0);
    EXPECT_EQ(narrow(hid_error(NULL)), "Success");
}

}  // namespace
