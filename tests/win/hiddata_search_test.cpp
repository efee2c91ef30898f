// The device search and the transfers, built with pindle's options, against
// emulated interface lists.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "emulator.h"
#include "hiddata.h"

namespace {

// Open and close events per interface, as the device host logged them.
struct OpenCounts {
    // Both are indexed by interface number, so opens[i] - closes[i] is the number of handles still
    // open on interface i.
    std::vector<int> opens, closes;
};

// The log is read from its start on every call, so the counts are totals, not what changed since
// the last call. Events other than open and close are passed over.
OpenCounts countOpens(Emulator &emulator, int interfaces)
{
    OpenCounts counts{std::vector<int>(interfaces), std::vector<int>(interfaces)};
    for (const EmulatorReport &r : emulator.reports()) {
        // The device number becomes an index into vectors of `interfaces` elements, so one outside
        // that range has to be dropped first.
        if (r.device < 0 || r.device >= interfaces)
            continue;
        if (r.event == "open")
            counts.opens[r.device]++;
        else if (r.event == "close")
            counts.closes[r.device]++;
    }
    return counts;
}

// The host logs a close when it sees the pipe end, a moment after our
// CloseHandle: wait until every opened interface but `held` is closed.
OpenCounts settledOpens(Emulator &emulator, int interfaces, int held)
{
    OpenCounts counts;
    // 100 rounds of 20 ms bound the wait at about two seconds. With no interfaces the first round
    // already counts as settled.
    for (int attempt = 0; attempt < 100; attempt++) {
        counts = countOpens(emulator, interfaces);
        bool settled = true;
        // A `held` of -1 equals no index, so then every interface must be back at a difference of
        // 0.
        for (int i = 0; i < interfaces; i++)
            settled = settled && counts.opens[i] - counts.closes[i] == (i == held ? 1 : 0);
        if (settled)
            break;
        Sleep(20);
    }
    // The last counts are returned even when they never settled, which leaves it to the caller's
    // expectations to report the interface that is off.
    return counts;
}

// Builds a comma-separated list after the prefix: units("manufacturer-units=", 3, "0041") gives
// "manufacturer-units=0041,0041,0041".
std::string units(const std::string &prefix, int count, const char *unit)
{
    std::string text = prefix;
    for (int i = 0; i < count; i++)
        text += (i ? "," : "") + std::string(unit);
    return text;
}

struct SearchCase {
    const char *what;
    std::string scenario;
    // Must equal the number of interface lines in `scenario`: it sizes the counts, and events of
    // interfaces beyond it are ignored.
    int interfaces;
    const char *vendorName;
    const char *productName;
    // Wider than 16 bits so that a row can pass 0x16C0 + 0x10000 = 0x116C0, whose low half alone
    // would match.
    int vendorId;
    int result;
    int accepted;  // interface whose handle is handed over, -1 for none
    // Indexes into the open counts, so each must be below `interfaces`. An interface left out of
    // this list may be opened or not without failing the case.
    std::vector<int> neverOpened;
};

const char *const kavrel = "kavrel";
const char *const tarnivel = "Tarnivel";
const std::string longUnits = units("manufacturer-units=", 126, "0041");
// The same text as longUnits after narrowing, since 0041 is 'A'. It must be defined before the
// table, which keeps its c_str() pointer, and must not change afterwards.
const std::string longName(126, 'A');

// The rows with unreadable strings fix how a failed search picks its result. An id-match whose
// string can't be read gives usbIoError, and a later id-match that reads but differs turns that
// into usbNotFound. A later interface with other ids, or one that can't be opened, leaves
// usbIoError standing. A row's position goes into its test name, so inserting one renames those
// after it.
const SearchCase searchCases[] = {
    {"no interface", "", 0, kavrel, tarnivel, 0x16C0, usbNotFound, -1, {}},
    {"the one device", "interface\n", 1, kavrel, tarnivel, 0x16C0, usbOk, 0, {}},
    {"other product, then a match", "interface product=Other\ninterface\n", 2, kavrel, tarnivel, 0x16C0, usbOk, 1, {}},
    {"other manufacturer only", "interface manufacturer=acme\n", 1, kavrel, tarnivel, 0x16C0, usbNotFound, -1, {}},
    {"last id-match can't give its manufacturer",
     "interface product=Other\ninterface manufacturer-fails\n",
     2,
     kavrel,
     tarnivel,
     0x16C0,
     usbIoError,
     -1,
     {}},
    {"last id-match can't give its product",
     "interface product-fails\n",
     1,
     kavrel,
     tarnivel,
     0x16C0,
     usbIoError,
     -1,
     {}},
    {"unreadable string, then another string",
     "interface manufacturer-fails\ninterface product=Other\n",
     2,
     kavrel,
     tarnivel,
     0x16C0,
     usbNotFound,
     -1,
     {}},
    {"unreadable string, then other ids",
     "interface manufacturer-fails\ninterface vid=0x1234\n",
     2,
     kavrel,
     tarnivel,
     0x16C0,
     usbIoError,
     -1,
     {}},
    {"unreadable string, then unopenable",
     "interface manufacturer-fails\ninterface openable=no\n",
     2,
     kavrel,
     tarnivel,
     0x16C0,
     usbIoError,
     -1,
     {1}},
    {"unopenable, then a match", "interface openable=no\ninterface\n", 2, kavrel, tarnivel, 0x16C0, usbOk, 1, {0}},
    {"unopenable only", "interface openable=no\n", 1, kavrel, tarnivel, 0x16C0, usbNotFound, -1, {0}},
    {"detail data fails, then a match",
     "interface detail-fails\ninterface\n",
     2,
     kavrel,
     tarnivel,
     0x16C0,
     usbOk,
     1,
     {0}},
    {"two matches: only the first opened", "interface\ninterface\n", 2, kavrel, tarnivel, 0x16C0, usbOk, 0, {1}},
    {"other ids only",
     "interface vid=0x1234\ninterface pid=0x0001\n",
     2,
     kavrel,
     tarnivel,
     0x16C0,
     usbNotFound,
     -1,
     {}},
    {"vendor id compared whole, not cut to 16 bits",
     "interface\n",
     1,
     kavrel,
     tarnivel,
     0x16C0 + 0x10000,
     usbNotFound,
     -1,
     {}},
    {"character above U+00FF is '?' and passed over",
     "interface manufacturer-units=006B,0061,0076,0072,0065,0142\ninterface\n",
     2,
     kavrel,
     tarnivel,
     0x16C0,
     usbOk,
     1,
     {}},
    {"character above U+00FF matches a '?'",
     "interface manufacturer-units=006B,0061,0076,0072,0065,0142\n",
     1,
     "kavre?",
     tarnivel,
     0x16C0,
     usbOk,
     0,
     {}},
    {"Latin-1 survives narrowing",
     "interface manufacturer-units=006B,00E9\n",
     1,
     "k\xE9",
     tarnivel,
     0x16C0,
     usbOk,
     0,
     {}},
    {"outside the BMP: two '?'",
     "interface manufacturer-units=006B,D83D,DE00\n",
     1,
     "k??",
     tarnivel,
     0x16C0,
     usbOk,
     0,
     {}},
    {"126-unit string fills the buffer and compares whole",
     "interface " + longUnits + "\n",
     1,
     longName.c_str(),
     tarnivel,
     0x16C0,
     usbOk,
     0,
     {}},
    {"126-unit decoy, then a match",
     "interface " + longUnits + "\ninterface\n",
     2,
     kavrel,
     tarnivel,
     0x16C0,
     usbOk,
     1,
     {}},
    {"no names: first id-match taken unread",
     "interface product=Other\ninterface\n",
     2,
     nullptr,
     tarnivel,
     0x16C0,
     usbOk,
     0,
     {1}},
    {"names compared case-sensitively",
     "interface product=tarnivel\n",
     1,
     kavrel,
     tarnivel,
     0x16C0,
     usbNotFound,
     -1,
     {}},
};

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, ResultAndHandle)
{
    const SearchCase &c = GetParam();
    Emulator emulator;
    ASSERT_TRUE(emulator.start(c.scenario));

    // Has to start as NULL: the failure branch below checks for it, and the close at the end
    // depends on it.
    HANDLE device = NULL;
    int result = usbhidOpenDevice(&device, c.vendorId, c.vendorName, deviceProductId, c.productName);
    EXPECT_EQ(result, c.result);

    if (c.accepted >= 0) {
        ASSERT_NE(device, (HANDLE)NULL);
        // The handed-over handle belongs to the expected interface: a status
        // read through it shows up there.
        char report[9] = {0};
        int length = 9;
        ASSERT_EQ(usbhidGetReport(device, 0, report, &length), usbOk);
        std::vector<EmulatorReport> transfers = emulator.transfers();
        // A single entry also shows that the search itself added no transfer to this list. The
        // assert guards the indexing below.
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_EQ(transfers[0].device, c.accepted);
        EXPECT_EQ(transfers[0].event, "get");
    } else {
        EXPECT_EQ(device, (HANDLE)NULL) << "no handle is handed over on failure";
    }

    // Every handle but the accepted one is closed; the search opens nothing
    // after the one it accepts.
    OpenCounts counts = settledOpens(emulator, c.interfaces, c.accepted);
    // The accepted handle is still open here, hence the expected difference of 1; closing it
    // before the counts are taken would make that 0.
    for (int i = 0; i < c.interfaces; i++)
        EXPECT_EQ(counts.opens[i] - counts.closes[i], i == c.accepted ? 1 : 0) << "interface " << i;
    for (int i : c.neverOpened)
        EXPECT_EQ(counts.opens[i], 0) << "interface " << i << " was opened";
    if (device)
        usbhidCloseDevice(device);
}

// googletest wants unique names made of letters, digits and underscores. The index keeps them
// unique even if two descriptions reduce to the same text: row 1, "the one device", becomes
// "1_the_one_device".
std::string caseName(const testing::TestParamInfo<SearchCase> &info)
{
    std::string name;
    for (const char *p = info.param.what; *p; p++)
        name += isalnum((unsigned char)*p) ? *p : '_';
    return std::to_string(info.index) + "_" + name;
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SearchCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const SearchCase &c, std::ostream *os)
{
    *os << c.what;
}

// Each row becomes a test of its own, such as Cases/Search.ResultAndHandle/1_the_one_device, which
// can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, Search, testing::ValuesIn(searchCases), caseName);

// Report transfers through an accepted handle.
class Transfer : public testing::Test {
protected:
    void SetUp() override
    {
        // The only interface is number 0, the one the tests name in their emulator commands.
        ASSERT_TRUE(emulator.start("interface\n"));
        ASSERT_EQ(usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText), usbOk);
    }
    void TearDown() override
    {
        // TearDown runs even when an assert in SetUp failed, and then there may be no handle to
        // close.
        if (device)
            usbhidCloseDevice(device);
    }
    // Each test has a new fixture object, so emulator and handle aren't shared. Members are
    // destroyed after TearDown, so the handle is closed while the emulator still exists.
    Emulator emulator;
    HANDLE device = NULL;
};

TEST_F(Transfer, GetReportWritesReportNumberIntoByteZero)
{
    // The device has no report ids and refuses a read whose byte 0 isn't 0.
    char report[9];
    // With byte 0 at 0xAA beforehand, the read can only be accepted if usbhidGetReport puts the
    // report number there itself.
    memset(report, 0xAA, sizeof report);
    int length = 9;
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbOk);
    EXPECT_EQ(length, 9);
    EXPECT_EQ(report[0], 0);

    // Filled again because the first read left 0 in byte 0; the 5 found in the log can then only
    // come from the argument.
    memset(report, 0xAA, sizeof report);
    EXPECT_EQ(usbhidGetReport(device, 5, report, &length), usbIoError);
    // A refused read leaves the caller's length as it was.
    EXPECT_EQ(length, 9);
    std::vector<EmulatorReport> transfers = emulator.transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].event, "get");
    EXPECT_EQ(transfers[0].length, 9);
    EXPECT_EQ(transfers[1].event, "get-fail");
    EXPECT_EQ(transfers[1].length, 9);
    ASSERT_FALSE(transfers[1].bytes.empty());
    EXPECT_EQ(transfers[1].bytes[0], 5) << "the report number is handed to the driver in byte 0";
}

// A longer buffer is handed to the driver whole, which reads the report's
// 9 bytes into it and leaves the rest.
TEST_F(Transfer, GetReportIntoALongerBufferReadsTheReport)
{
    char report[16];
    memset(report, 0xAA, sizeof report);
    int length = 16;
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbOk);
    EXPECT_EQ(length, 16);
    std::vector<EmulatorReport> transfers = emulator.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].length, 9);
    for (int i = 9; i < 16; i++)
        EXPECT_EQ((uint8_t)report[i], 0xAA) << i;
}

TEST_F(Transfer, SetReportPassesBufferUnchanged)
{
    // The nonzero last byte makes a cut or cleared tail visible, and the differing values at the
    // front would show a shift.
    char report[9] = {0, 0x10, 60, 5, 0, 0, 0, 0, 0x7F};
    EXPECT_EQ(usbhidSetReport(device, report, 9), usbOk);
    std::vector<EmulatorReport> transfers = emulator.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].event, "set");
    EXPECT_EQ(transfers[0].bytes, (std::vector<uint8_t>{0, 0x10, 60, 5, 0, 0, 0, 0, 0x7F}));
}

TEST_F(Transfer, RefusedTransfersGiveIoError)
{
    // Set and get failures are armed separately, so the refused set below doesn't use up the one
    // meant for the get.
    ASSERT_EQ(emulator.command("fail-set 0 1").compare(0, 2, "ok"), 0);
    ASSERT_EQ(emulator.command("fail-get 0 1").compare(0, 2, "ok"), 0);
    char report[9] = {0};
    int length = 9;
    EXPECT_EQ(usbhidSetReport(device, report, 9), usbIoError);
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbIoError);
    // Only the next transfer of each kind was to fail.
    EXPECT_EQ(usbhidSetReport(device, report, 9), usbOk);
    // The same handle works again: a refused transfer doesn't call for a new search.
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbOk);
}

TEST_F(Transfer, UnpluggedDeviceGivesIoError)
{
    // The unplug comes after SetUp has opened the device, so the transfers go through a handle
    // that was good; it stays non-NULL and TearDown still closes it.
    ASSERT_EQ(emulator.command("unplug 0").compare(0, 2, "ok"), 0);
    char report[9] = {0};
    int length = 9;
    EXPECT_EQ(usbhidSetReport(device, report, 9), usbIoError);
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbIoError);
}

}  // namespace
