// The device host's portable part: scenarios, control commands, the HID
// requests on the device pipe and the report log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig.h"
#include "wire.h"

namespace {

// Yields UTF-16 code units rather than characters, so a character beyond the basic plane gives two
// entries, a surrogate pair. The terminating zero is left out, as it is in the strings the rig
// holds.
std::vector<uint16_t> unitsOf(const char16_t *text)
{
    std::vector<uint16_t> units;
    for (; *text; text++)
        units.push_back(*text);
    return units;
}

// The common start of the tests below: parses the scenario and powers the rig up at 0 ms, the
// origin for the times the tests pass later. A scenario that fails to parse marks the test as
// failed but still returns a rig, because gtest's ASSERT macros cannot be used in a function that
// returns a value.
Rig rigOf(const std::string &scenario)
{
    Rig rig;
    std::string error;
    EXPECT_TRUE(rigParseScenario(rig, scenario, error)) << error;
    rigPowerUp(rig, 0);
    return rig;
}

// One answer of the rig, taken apart by request(). The length counts the header too, so a reply
// without payload has the length wireHeaderSize; for a dead handle the code is -1 as well and the
// payload is empty.
struct Reply {
    int length;  // -1: the handle is dead
    int code;
    std::vector<uint8_t> payload;
};

// Sends one framed message as a client of the device pipe would and unpacks the answer. A
// generation of 0 stands for the device's present one, so a test about an old handle has to pass
// the number it got from rigOpen. In that default case the index must name an existing interface,
// as it is used to look the device up.
Reply request(Rig &rig, int index, int operation, std::vector<uint8_t> payload = {}, double now = 0,
              unsigned generation = 0)
{
    // Looked up at the moment of the call, so after a restart the default reaches the device that
    // came back and not the one that went.
    if (generation == 0)
        generation = rig.interfaces[index].device.generation;
    std::vector<uint8_t> message(wireHeaderSize + payload.size());
    wirePutHeader(message.data(), operation, (int)payload.size());
    std::copy(payload.begin(), payload.end(), message.begin() + wireHeaderSize);
    uint8_t reply[wireMaxMessage];
    int length = rigRequest(rig, index, generation, message.data(), (int)message.size(), now, reply);
    if (length < 0)
        return {-1, -1, {}};
    // The length returned and the length in the reply's own header must agree, since a client on
    // the pipe has just the header to go by.
    EXPECT_EQ(length, wireHeaderSize + wireLength(reply));
    return {length, reply[0], std::vector<uint8_t>(reply + wireHeaderSize, reply + length)};
}

// Log lines read "time interface event bytes". Cutting through the first space drops the time, for
// tests in which just the order and content matter. A line without a space would stay whole: npos
// + 1 wraps to 0.
std::vector<std::string> logEvents(const Rig &rig)
{
    std::vector<std::string> events;
    for (const std::string &line : rig.log)
        events.push_back(line.substr(line.find(' ') + 1));
    return events;
}

// The comment line and the empty line add no interface, hence a count of exactly one. A bare
// "interface" gets its ids, strings and restart time from the defaults, which other tests here
// rely on when they set just the options they are about.
TEST(EmulatorScenario, DefaultsAreTheRealDevice)
{
    Rig rig = rigOf("# one device\n\ninterface\n");
    ASSERT_EQ(1u, rig.interfaces.size());
    const InterfaceConfig &c = rig.interfaces[0].config;
    EXPECT_EQ(0x16C0, c.vendorId);
    EXPECT_EQ(0x05DF, c.productId);
    EXPECT_EQ(unitsOf(u"kavrel"), c.manufacturer);
    EXPECT_EQ(unitsOf(u"Tarnivel"), c.product);
    EXPECT_TRUE(c.openable);
    EXPECT_FALSE(c.manufacturerFails || c.productFails || c.detailFails);
    EXPECT_EQ(modelDefaultRestartMs, rig.interfaces[0].device.restartMs);
}

// Three lines share out the options, and the first ends in CR LF to show that the carriage return
// does not become part of the last option. Numbers are taken in hex or decimal: pid=49271 is
// 0xC077.
TEST(EmulatorScenario, EveryOptionIsRead)
{
    Rig rig = rigOf("interface vid=0x046d pid=49271 version=0x0200 manufacturer=Sn\xC3\xA9 product=\xF0\x9F\x98\x80 "
                    "openable=no manufacturer-fails product-fails detail-fails\r\n"
                    "interface manufacturer-units=0041,00e9,D83D,DE00 product-units= reset-countdown=30 "
                    "eeprom-reset=90 eeprom-autostart=4 triggered=1 buttons=0x93 byte8=200 restart-ms=never "
                    "tail=ff default-delay=7 # trailing comment\n"
                    "interface restart-ms=2500 autostart=300\n");
    ASSERT_EQ(3u, rig.interfaces.size());
    const InterfaceConfig &a = rig.interfaces[0].config;
    EXPECT_EQ(0x046D, a.vendorId);
    EXPECT_EQ(49271, a.productId);
    EXPECT_EQ(0x0200, a.version);
    EXPECT_EQ(unitsOf(u"Sné"), a.manufacturer);
    // The four UTF-8 bytes F0 9F 98 80 are U+1F600. Less 0x10000 that leaves 0xF600, whose upper
    // ten bits give 0xD83D and lower ten 0xDE00.
    EXPECT_EQ((std::vector<uint16_t>{0xD83D, 0xDE00}), a.product);
    EXPECT_TRUE(!a.openable && a.manufacturerFails && a.productFails && a.detailFails);
    const EmulatedInterface &b = rig.interfaces[1];
    // Units are written as hex digits without a prefix, in either case, and taken as they are:
    // 00e9 and D83D come from the same list.
    EXPECT_EQ((std::vector<uint16_t>{0x41, 0xE9, 0xD83D, 0xDE00}), b.config.manufacturer);
    // An option with nothing after the equals sign means an empty string, which differs from
    // leaving the option out and getting the default.
    EXPECT_TRUE(b.config.product.empty());
    // Asked for at time 0, the moment of power-up, so none of the 30 seconds has run off yet.
    EXPECT_EQ(30, modelResetSeconds(b.device, 0));
    EXPECT_EQ(90, b.device.eepromReset);
    EXPECT_EQ(4, b.device.eepromAutostart);
    EXPECT_EQ(1, b.device.triggered);
    EXPECT_EQ(0x93, b.device.buttons);
    EXPECT_EQ(200, b.device.byte8);
    // "never" is held as -1, which keeps it apart from a real time in milliseconds.
    EXPECT_EQ(-1, b.device.restartMs);
    EXPECT_TRUE(b.device.tailFf);
    EXPECT_EQ(7, b.device.defaultDelay);
    EXPECT_EQ(2500, rig.interfaces[2].device.restartMs);
    // 300 does not fit in a byte, yet is accepted here, while the stored eeprom-reset delay is
    // refused from 256 on.
    EXPECT_EQ(300, modelAutostartSeconds(rig.interfaces[2].device, 0));
}

// The limit counts UTF-16 units, not characters of the scenario text: 126 units already take 126 *
// 5 - 1 = 629 characters with their commas and are accepted. A string of 256 is the longest taken
// and 257 is refused, whether it is given as text or as units.
TEST(EmulatorScenario, StringsOfTheLongestLengths)
{
    std::string units126, units257;
    for (int i = 0; i < 126; i++)
        units126 += i ? ",0061" : "0061";
    for (int i = 0; i < 257; i++)
        units257 += i ? ",0061" : "0061";
    Rig rig = rigOf("interface manufacturer-units=" + units126 + " product=" + std::string(256, 'x') + "\n");
    EXPECT_EQ(126u, rig.interfaces[0].config.manufacturer.size());
    EXPECT_EQ(256u, rig.interfaces[0].config.product.size());
    Rig bad;
    std::string error;
    EXPECT_FALSE(rigParseScenario(bad, "interface manufacturer-units=" + units257 + "\n", error));
    EXPECT_FALSE(rigParseScenario(bad, "interface product=" + std::string(257, 'x') + "\n", error));
}

// The values sit just past what an option takes: 0x10000 is one more than 16 bits hold, 256 one
// more than a byte, 12345 has a fifth digit, and the comma after 0041 leaves an empty unit. Broken
// UTF-8 is refused instead of replaced. The message quotes the option byte for byte as written, so
// the whole text is compared.
TEST(EmulatorScenario, BadLinesAreRefusedWithTheirNumber)
{
    const char *cases[][2] = {
        {"interface\nmouse\n", "line 2: expected \"interface\""},
        {"interface colour=red\n", "line 1: bad option \"colour=red\""},
        {"interface vid=0x10000\n", "line 1: bad option \"vid=0x10000\""},
        {"interface vid=-1\n", "line 1: bad option \"vid=-1\""},
        {"interface eeprom-reset=256\n", "line 1: bad option \"eeprom-reset=256\""},
        {"interface reset-countdown=99999999999999\n", "line 1: bad option \"reset-countdown=99999999999999\""},
        {"interface openable=maybe\n", "line 1: bad option \"openable=maybe\""},
        {"interface manufacturer-units=12345\n", "line 1: bad option \"manufacturer-units=12345\""},
        {"interface manufacturer-units=00g1\n", "line 1: bad option \"manufacturer-units=00g1\""},
        {"interface manufacturer-units=0041,\n", "line 1: bad option \"manufacturer-units=0041,\""},
        {"interface product=\xC3\n", "line 1: bad option \"product=\xC3\""},
        {"interface product=\xED\xA0\x80\n", "line 1: bad option \"product=\xED\xA0\x80\""},  // a lone surrogate
        {"interface restart-ms=soon\n", "line 1: bad option \"restart-ms=soon\""},
        {"interface detail-fails=1\n", "line 1: bad option \"detail-fails=1\""},
    };
    for (auto &c : cases) {
        // A new rig and error text for each case, so that nothing left by one refused scenario can
        // make the next one pass.
        Rig rig;
        std::string error;
        EXPECT_FALSE(rigParseScenario(rig, c[0], error)) << c[0];
        EXPECT_EQ(c[1], error) << c[0];
    }
}

// The commands run in order on one rig, and later answers depend on earlier commands. Setting the
// autostart to 300 ends the countdown of 40, so the next state shows reset=0; the hex 0xC3 is
// reported as 195. Refused commands change nothing, and of the accepted ones just unplug, replug
// and mark appear in the log.
TEST(EmulatorRig, ControlCommands)
{
    Rig rig = rigOf("interface eeprom-reset=90\ninterface\n");
    const char *cases[][2] = {
        {"ping", "ok\n"},
        {"state 0", "ok reset=0 autostart=0 eeprom-reset=90 eeprom-autostart=0 triggered=0 buttons=0 byte8=0 "
                    "timer=off plugged=1 opens=0\n"},
        {"set 0 buttons 0xC3", "ok\n"},
        {"set 0 byte8 17", "ok\n"},
        {"set 0 reset-countdown 40", "ok\n"},
        {"state 0", "ok reset=40 autostart=0 eeprom-reset=90 eeprom-autostart=0 triggered=0 buttons=195 byte8=17 "
                    "timer=counting plugged=1 opens=0\n"},
        {"set 0 autostart 300", "ok\n"},
        {"state 0", "ok reset=0 autostart=300 eeprom-reset=90 eeprom-autostart=0 triggered=0 buttons=195 byte8=17 "
                    "timer=autostart plugged=1 opens=0\n"},
        {"set 0 buttons 256", "error bad field or value\n"},
        {"set 0 colour 1", "error bad field or value\n"},
        {"set 0 buttons", "error wrong number of arguments\n"},
        {"state 2", "error no interface 2\n"},
        {"state -1", "error no interface -1\n"},
        {"state x", "error no interface x\n"},
        {"fail-set 1 2", "ok\n"},
        {"fail-get 1 x", "error bad count\n"},
        {"list", "ok 0 1\n"},
        {"unplug 1", "ok\n"},
        {"unplug 1", "error not plugged\n"},
        {"list", "ok 0\n"},
        {"replug 0", "error already plugged\n"},
        {"replug 1", "ok\n"},
        {"mark 1 phase-2.a_b", "ok\n"},
        {"mark 1 two words", "error wrong number of arguments\n"},
        {"mark 1 caf\xc3\xa9", "error bad mark\n"},
        {"mark 2 x", "error no interface 2\n"},
        {"frobnicate 1", "error unknown command\n"},
        {"", "error empty command\n"},
        {"log", "0.000 1 unplug\n0.000 1 replug\n0.000 1 mark phase-2.a_b\nend\n"},
        {"clear-log", "ok\n"},
        {"log", "end\n"},
        {"quit", "ok\n"},
    };
    // The time stays 0 throughout, so the countdown still shows its full 40 seconds and the log
    // lines carry 0.000.
    for (auto &c : cases)
        EXPECT_EQ(c[1], rigControl(rig, c[0], 0)) << c[0];
    EXPECT_TRUE(rig.quit);
    // The two failures asked for are still pending after the unplug and replug of that interface,
    // since no request has used them up.
    EXPECT_EQ(2, rig.interfaces[1].failSets);
}

// Being listed and being served are separate: an interface with openable=no keeps its place in the
// list, and one whose details fail is marked with a "d" after its number. Numbers are positions in
// the scenario, so they do not shift when a device goes.
TEST(EmulatorRig, ListSkipsTheUnpluggedAndMarksFailingDetails)
{
    Rig rig = rigOf("interface\ninterface detail-fails\ninterface openable=no\ninterface restart-ms=never\n");
    EXPECT_EQ("ok 0 1d 2 3\n", rigListReply(rig));
    EXPECT_TRUE(rigServed(rig, 0));
    EXPECT_FALSE(rigServed(rig, 2));  // listed, but nobody answers its path
    // The command 0xFE, after the report number 0, restarts the device. With restart-ms=never it
    // does not come back, so interface 3 drops out of the list and is no longer served.
    request(rig, 3, wireOpSetFeature, {0, 0xFE});
    EXPECT_EQ("ok 0 1d 2\n", rigListReply(rig));
    EXPECT_FALSE(rigServed(rig, 3));
    // A number past the last interface is answered with false, so callers need not check the range
    // first.
    EXPECT_FALSE(rigServed(rig, 4));
}

// What the Linux stand-in's hid_enumerate reads: ids and strings of the
// plugged interfaces, unopenable and denied ones included, as hidraw lists
// every node whatever its permissions.
TEST(EmulatorRig, EnumerateShowsIdsAndStringsOfThePlugged)
{
    Rig rig = rigOf("interface\n"
                    "interface vid=0x046D pid=0xC077 version=0x2 manufacturer= product-units=0142,D83D,DE00\n"
                    "interface openable=no manufacturer-fails\n"
                    "interface denied product-fails\n"
                    "interface restart-ms=never\n");
    request(rig, 4, wireOpSetFeature, {0, 0xFE});
    // Each entry is number:vendor:product:version:manufacturer:product string, with ids in hex
    // without leading zeros and strings as four hex digits a unit. An empty string leaves its
    // field empty, as in "2::0142", while one that fails to read is "-", so the two stay distinct.
    // Interface 4 is missing because the restart took it away for good.
    EXPECT_EQ("ok 0:16c0:5df:100:006b0061007600720065006c:005400610072006e006900760065006c"
              " 1:46d:c077:2::0142d83dde00"
              " 2:16c0:5df:100:-:005400610072006e006900760065006c"
              " 3:16c0:5df:100:006b0061007600720065006c:-\n",
              rigControl(rig, "enumerate", 0));
    // No interfaces is still a success, answered by the bare "ok" line.
    EXPECT_EQ("ok\n", rigEnumerateReply(rigOf("")));
}

// Reachable asks whether the device is there, served whether it may also be opened. Denying takes
// away just the second, and "allow" and "deny" switch it while the rig runs, in either direction
// from what the scenario set.
TEST(EmulatorRig, DeniedInterfacesAreReachableButNotServed)
{
    Rig rig = rigOf("interface denied\ninterface\n");
    EXPECT_TRUE(rig.interfaces[0].config.denied);
    EXPECT_TRUE(rigReachable(rig, 0));
    EXPECT_FALSE(rigServed(rig, 0));
    EXPECT_TRUE(rigServed(rig, 1));
    EXPECT_EQ("ok\n", rigControl(rig, "allow 0", 0));
    EXPECT_TRUE(rigServed(rig, 0));
    EXPECT_EQ("ok\n", rigControl(rig, "deny 1", 0));
    EXPECT_FALSE(rigServed(rig, 1));
    EXPECT_TRUE(rigReachable(rig, 1));
    EXPECT_EQ("error no interface 2\n", rigControl(rig, "deny 2", 0));
    EXPECT_EQ("error wrong number of arguments\n", rigControl(rig, "allow", 0));
    // The host reports a refused open through this call; it leaves a log line of its own, distinct
    // from "open".
    rigOpenDenied(rig, 1, 7);
    EXPECT_EQ("7.000 1 open-denied", rig.log.back());
    EXPECT_FALSE(rigReachable(rig, 5));
}

// The handle is opened before the restart, so its generation is that of the device that goes.
// While the device is away the handle is dead, and a second restart is refused, just as unplugging
// twice is.
TEST(EmulatorRig, RestartCommandActsAsTheDevicesOwn)
{
    Rig rig = rigOf("interface restart-ms=500\n");
    unsigned generation = rigOpen(rig, 0, 0);
    EXPECT_EQ("ok\n", rigControl(rig, "restart 0", 10));
    EXPECT_EQ("10.000 0 restart-gone", rig.log.back());
    EXPECT_FALSE(rigReachable(rig, 0));
    EXPECT_EQ(-1, request(rig, 0, wireOpAttributes, {}, 20, generation).length);
    EXPECT_EQ("error not plugged\n", rigControl(rig, "restart 0", 20));
    // Gone at 10 ms with a restart time of 500 ms, the device is due back at 510; the first tick
    // after that is this one.
    rigTick(rig, 600);
    EXPECT_EQ("600.000 0 restart-back", rig.log.back());  // logged at the tick that sees it
    EXPECT_TRUE(rigServed(rig, 0));
}

// Times are milliseconds with three decimals, sizes decimal and bytes hex: the delay of 30 is
// logged as 1e. The set starts a countdown, and the get comes exactly 1000 ms later, so it reads
// 29.
TEST(EmulatorRig, TransfersAreLoggedWithTheirBytes)
{
    Rig rig = rigOf("interface buttons=0x93 byte8=0x5A\n");
    unsigned generation = rigOpen(rig, 0, 1.5);
    Reply set = request(rig, 0, wireOpSetFeature, {0, 0x01, 30, 0, 0, 0, 0, 0, 0}, 2.25, generation);
    EXPECT_EQ(wireReplyOk, set.code);
    EXPECT_TRUE(set.payload.empty());
    Reply get = request(rig, 0, wireOpGetFeature, std::vector<uint8_t>(16, 0), 1002.25, generation);
    EXPECT_EQ(wireReplyOk, get.code);
    // The status has 9 bytes, ending in the buttons and byte8 given in the scenario. The request
    // asked for 16, so the reply is filled up with zeros to that size.
    std::vector<uint8_t> expected = {0, 29, 0, 0, 0, 0, 60, 0x93, 0x5A, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, get.payload);
    rigClose(rig, 0, 1003);
    std::vector<std::string> log(rig.log.begin(), rig.log.end());
    EXPECT_EQ((std::vector<std::string>{"1.500 0 open", "2.250 0 set 9 00 01 1e 00 00 00 00 00 00",
                                        "1002.250 0 get 16 00 1d 00 00 00 00 3c 93 5a 00 00 00 00 00 00 00",
                                        "1003.000 0 close"}),
              log);
    // Counts the opens made, not the handles held: it is still 1 after the close.
    EXPECT_EQ(1, rig.interfaces[0].opens);
}

// Sets and gets have separate counts of failures to come, and each failing request takes one off
// its own count. With two set failures the third set works, and the first get still fails.
TEST(EmulatorRig, FailuresAreCountedAndLogged)
{
    Rig rig = rigOf("interface\n");
    rigControl(rig, "fail-set 0 2", 0);
    rigControl(rig, "fail-get 0 1", 0);
    EXPECT_EQ(wireReplyFailed, request(rig, 0, wireOpSetFeature, {0, 0x01, 9}).code);
    EXPECT_EQ(wireReplyFailed, request(rig, 0, wireOpSetFeature, {0, 0x01, 8}).code);
    EXPECT_EQ(wireReplyOk, request(rig, 0, wireOpSetFeature, {0, 0x01, 7}).code);
    EXPECT_EQ(wireReplyFailed, request(rig, 0, wireOpGetFeature, std::vector<uint8_t>(9, 0)).code);
    EXPECT_EQ(wireReplyOk, request(rig, 0, wireOpGetFeature, std::vector<uint8_t>(9, 0)).code);
    // A failed set has no effect on the device.
    EXPECT_EQ(7, modelResetSeconds(rig.interfaces[0].device, 0));
    // A failed set logs the bytes it was sent, so the values 09 and 08 can be told apart; an
    // injected get failure has no status to show and logs just the size asked for.
    EXPECT_EQ((std::vector<std::string>{"0 set-fail 3 00 01 09", "0 set-fail 3 00 01 08", "0 set 3 00 01 07",
                                        "0 get-fail 9", "0 get 9 00 07 00 00 00 00 3c 00 00"}),
              logEvents(rig));
}

// The first payload byte is the report number, for gets as well as sets. The refused set must not
// have started a countdown, which the timer shows, and both requests are logged with the bytes
// they carried.
TEST(EmulatorRig, AReportNumberOtherThanZeroIsRefused)
{
    Rig rig = rigOf("interface\n");
    EXPECT_EQ(wireReplyFailed, request(rig, 0, wireOpSetFeature, {1, 0x01, 9}).code);
    EXPECT_EQ(wireReplyFailed, request(rig, 0, wireOpGetFeature, {7, 0, 0}).code);
    EXPECT_EQ(timerOff, modelTimer(rig.interfaces[0].device, 0));
    EXPECT_EQ((std::vector<std::string>{"0 set-fail 3 01 01 09", "0 get-fail 3 07 00 00"}), logEvents(rig));
}

// The Linux host's device takes its report's 9 bytes only (hidraw hands it
// any length); a refused length uses up no injected failure.
TEST(EmulatorRig, AReportSizeWhereTheDeviceChecksIt)
{
    Rig rig = rigOf("interface\n");
    rig.reportSize = 9;
    // One failure is armed before the wrong sizes are sent, to see which request uses it up: the
    // 16-byte set and the 8-byte get leave it alone, and the first 9-byte set takes it.
    rigControl(rig, "fail-set 0 1", 0);
    EXPECT_EQ(wireReplyFailed, request(rig, 0, wireOpSetFeature, std::vector<uint8_t>(16, 0)).code);
    EXPECT_EQ(wireReplyFailed, request(rig, 0, wireOpGetFeature, std::vector<uint8_t>(8, 0)).code);
    EXPECT_EQ(1, rig.interfaces[0].failSets);
    EXPECT_EQ(wireReplyFailed, request(rig, 0, wireOpSetFeature, {0, 0x01, 9, 0, 0, 0, 0, 0, 0}).code);
    EXPECT_EQ(wireReplyOk, request(rig, 0, wireOpSetFeature, {0, 0x01, 7, 0, 0, 0, 0, 0, 0}).code);
    EXPECT_EQ(wireReplyOk, request(rig, 0, wireOpGetFeature, std::vector<uint8_t>(9, 0)).code);
    EXPECT_EQ(7, modelResetSeconds(rig.interfaces[0].device, 0));
    std::vector<std::string> events = logEvents(rig);
    // Two refused sizes, the injected failure, one set and one get: refused requests are logged
    // too. The check stops the test here because the lines below index into the list.
    ASSERT_EQ(5u, events.size());
    EXPECT_EQ("0 set-fail 16 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", events[0]);
    EXPECT_EQ("0 get-fail 8 00 00 00 00 00 00 00 00", events[1]);
    // Without a size (the Windows host) every length reaches the device.
    Rig any = rigOf("interface\n");
    EXPECT_EQ(wireReplyOk, request(any, 0, wireOpSetFeature, std::vector<uint8_t>(16, 0)).code);
}

// "short-get": the next status replies come back a byte short, logged as
// asked for with the bytes that came; then whole again.
TEST(EmulatorRig, StatusRepliesCutShort)
{
    // The last status byte is byte8, so with byte8=7 the cut reply lacks the 07 and ends in the
    // buttons, 81. The refused count "x" leaves the one already armed in place.
    Rig rig = rigOf("interface buttons=0x81 byte8=7\n");
    EXPECT_EQ("ok\n", rigControl(rig, "short-get 0 1", 0));
    EXPECT_EQ("error bad count\n", rigControl(rig, "short-get 0 x", 0));
    Reply cut = request(rig, 0, wireOpGetFeature, std::vector<uint8_t>(9, 0));
    EXPECT_EQ(wireReplyOk, cut.code);
    EXPECT_EQ(8u, cut.payload.size());
    Reply whole = request(rig, 0, wireOpGetFeature, std::vector<uint8_t>(9, 0));
    EXPECT_EQ(9u, whole.payload.size());
    EXPECT_EQ((std::vector<std::string>{"0 get-short 9 00 00 00 00 00 00 3c 81", "0 get 9 00 00 00 00 00 00 3c 81 07"}),
              logEvents(rig));
}

TEST(EmulatorRig, StringsAndAttributes)
{
    Rig rig = rigOf("interface vid=0x1234 pid=0xABCD version=0x0312 manufacturer-units=0041,D83D,DE00\n"
                    "interface manufacturer-fails product-fails\n");
    Reply ids = request(rig, 0, wireOpAttributes);
    // Vendor, product and version in that order, low byte first: 0x1234 travels as 34 12. Strings
    // go the same way, two bytes a unit and without a terminator.
    EXPECT_EQ((std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB, 0x12, 0x03}), ids.payload);
    EXPECT_EQ((std::vector<uint8_t>{0x41, 0, 0x3D, 0xD8, 0x00, 0xDE}), request(rig, 0, wireOpManufacturer).payload);
    Reply product = request(rig, 0, wireOpProduct);
    EXPECT_EQ(wireReplyOk, product.code);
    // The default product name has 8 units, hence 16 bytes. On the second interface the failing
    // strings do not affect the attributes, which are still answered.
    EXPECT_EQ(16u, product.payload.size());
    EXPECT_EQ(wireReplyFailed, request(rig, 1, wireOpManufacturer).code);
    EXPECT_EQ(wireReplyFailed, request(rig, 1, wireOpProduct).code);
    EXPECT_EQ(wireReplyOk, request(rig, 1, wireOpAttributes).code);
    EXPECT_TRUE(rig.log.empty());  // only reports are logged
}

// A generation ties a handle to one stay of the device. After the restart the device is back under
// a new one, so the old handle stays dead at 101 ms while a request with the present generation is
// answered at the same moment.
TEST(EmulatorRig, HandlesOfAGoneDeviceAreDead)
{
    Rig rig = rigOf("interface restart-ms=100\n");
    unsigned old = rigOpen(rig, 0, 0);
    EXPECT_EQ(wireReplyOk, request(rig, 0, wireOpSetFeature, {0, 0xFE}, 0, old).code);  // the restart is answered
    EXPECT_EQ(-1, request(rig, 0, wireOpAttributes, {}, 1, old).length);
    rigTick(rig, 100);
    EXPECT_TRUE(rig.interfaces[0].device.plugged);
    EXPECT_EQ(-1, request(rig, 0, wireOpAttributes, {}, 101, old).length);
    EXPECT_EQ(wireReplyOk, request(rig, 0, wireOpAttributes, {}, 101).code);
    std::vector<std::string> log(rig.log.begin(), rig.log.end());
    // Open, set, gone, back: the set is logged before the departure it causes, and both carry the
    // same time.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("0.000 0 restart-gone", log[2]);
    EXPECT_EQ("100.000 0 restart-back", log[3]);
}

// A malformed request gets -1, as a dead handle does, and not wireReplyFailed, which stands for a
// well-formed request the device turned down. Covered are a cut header, a length greater than what
// arrived, an unknown operation, a set without bytes, a get beyond wireMaxReport and an interface
// that does not exist.
TEST(EmulatorRig, MalformedRequestsAreRefused)
{
    Rig rig = rigOf("interface\n");
    uint8_t reply[wireMaxMessage];
    uint8_t shortHeader[2] = {wireOpAttributes, 0};
    EXPECT_EQ(-1, rigRequest(rig, 0, 1, shortHeader, 2, 0, reply));
    uint8_t lying[6];
    wirePutHeader(lying, wireOpSetFeature, 100);  // claims more than it carries
    EXPECT_EQ(-1, rigRequest(rig, 0, 1, lying, 6, 0, reply));
    EXPECT_EQ(-1, request(rig, 0, 99).length);
    EXPECT_EQ(-1, request(rig, 0, wireOpSetFeature, {}).length);
    EXPECT_EQ(-1, request(rig, 0, wireOpGetFeature, std::vector<uint8_t>(wireMaxReport + 1, 0)).length);
    EXPECT_EQ(-1, rigRequest(rig, 5, 1, shortHeader, 2, 0, reply));
    // The limit itself is allowed, so wireMaxReport is the last size accepted and one more is
    // refused above.
    EXPECT_EQ(wireReplyOk, request(rig, 0, wireOpGetFeature, std::vector<uint8_t>(wireMaxReport, 0)).code);
}

// Command 0 starts the default delay, 2 seconds here, so the timer is due at 2000 ms. The ticks
// come just before that and on it, and must log the firing once between them.
TEST(EmulatorRig, FiringIsLoggedByTheTick)
{
    Rig rig = rigOf("interface default-delay=2\n");
    request(rig, 0, wireOpSetFeature, {0, 0}, 0);
    rigTick(rig, 1999);
    rigTick(rig, 2000);
    EXPECT_EQ((std::vector<std::string>{"0 set 2 00 00", "0 fired"}), logEvents(rig));
    EXPECT_EQ(1, rig.interfaces[0].device.triggered);
}

// A state line is "interface reset autostart", here for the defaults of 60 and 0 and the stored 45
// and 9. The loaded text adds a line for an interface that does not exist, one without numbers and
// one whose 300 does not fit a byte; these are skipped, and the good lines still count.
TEST(EmulatorRig, StoredDelaysRoundTripThroughTheStateFile)
{
    Rig rig = rigOf("interface\ninterface\n");
    request(rig, 1, wireOpSetFeature, {0, 0x10, 45, 9});
    EXPECT_TRUE(rig.eepromChanged);
    EXPECT_EQ("0 60 0\n1 45 9\n", rigStateText(rig));
    Rig again = rigOf("interface\ninterface\n");
    rigLoadState(again, rigStateText(rig) + "7 1 1\nnonsense\n0 300 1\n");
    EXPECT_EQ(60, again.interfaces[0].device.eepromReset);  // the damaged line changed nothing
    EXPECT_EQ(45, again.interfaces[1].device.eepromReset);
    EXPECT_EQ(9, again.interfaces[1].device.eepromAutostart);
    // The command 0xFD turns both stored delays into 255, and just on the interface it was sent
    // to.
    request(again, 0, wireOpSetFeature, {0, 0xFD});
    EXPECT_EQ("0 255 255\n1 45 9\n", rigStateText(again));
}

TEST(EmulatorRig, FileWritesAreTakenOnce)
{
    Rig rig = rigOf("interface\n");
    // Set before the request, so that its log line is kept for the file as well as in the log.
    rig.keepUnwritten = true;
    request(rig, 0, wireOpSetFeature, {0, 0x10, 45, 9}, 1.5);
    // Taking hands over the pending lines and the changed mark and clears them both, so a second
    // call returns nothing to write. The line end given applies to the log lines; the state text
    // keeps its plain newline.
    RigFileWrites first = rigTakeFileWrites(rig, "\r\n");
    EXPECT_EQ(first.logLines, "1.500 0 set 4 00 10 2d 09\r\n");
    EXPECT_TRUE(first.stateChanged);
    EXPECT_EQ(first.stateText, "0 45 9\n");
    RigFileWrites second = rigTakeFileWrites(rig, "\n");
    EXPECT_EQ(second.logLines, "");
    EXPECT_FALSE(second.stateChanged);
    EXPECT_FALSE(rig.eepromChanged);
}

// The opens carry the times 0 to rigLogLimit + 4. Five more than fit push out the oldest five, 0
// to 4, which leaves the one at 5 ms in front.
TEST(EmulatorRig, TheLogKeepsTheLastLinesOnly)
{
    Rig rig = rigOf("interface\n");
    for (int i = 0; i < rigLogLimit + 5; i++)
        rigOpen(rig, 0, i);
    EXPECT_EQ((size_t)rigLogLimit, rig.log.size());
    EXPECT_EQ("5.000 0 open", rig.log.front());
}

// Whatever arrives on a pipe: no read or write outside a buffer (the
// sanitizers watch), and a reply never longer than a message.
TEST(EmulatorRig, ArbitraryBytesAndLinesAreHandledSafely)
{
    Rig rig = rigOf("interface\ninterface manufacturer-fails\n");
    unsigned seed = 12345;
    // A linear congruential generator with a fixed seed, so a failing round comes back on the next
    // run. The upper 16 bits are used because the low bits of such a generator repeat after short
    // periods.
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    uint8_t reply[wireMaxMessage];
    for (int round = 0; round < 3000; round++) {
        // Sizes run from 0 to wireMaxMessage + 7, so both empty and overlong messages occur.
        std::vector<uint8_t> message(next() % (wireMaxMessage + 8));
        for (uint8_t &byte : message)
            byte = (uint8_t)next();
        // Purely random bytes would seldom get past the header check. Odd rounds therefore carry
        // an operation from 1 to 5 and their true length, which brings the random payload to the
        // code behind it.
        if (message.size() >= wireHeaderSize && round % 2) {
            message[0] = (uint8_t)(1 + next() % 5);
            wirePutHeader(message.data(), message[0], (int)message.size() - wireHeaderSize);
        }
        // Number 2 does not exist, and the generation is that of interface 0 whichever is asked,
        // so bad numbers are mixed in with good requests.
        int length = rigRequest(rig, (int)(next() % 3), rig.interfaces[0].device.generation, message.data(),
                                (int)message.size(), round, reply);
        ASSERT_LE(length, (int)wireMaxMessage);
        if (length >= 0) {
            ASSERT_EQ(length, wireHeaderSize + wireLength(reply));
        }
        // A random set can restart the device; put back, it goes on answering in the later rounds.
        if (!rig.interfaces[0].device.plugged)
            rigControl(rig, "replug 0", round);
        std::string line;
        static const char *words[] = {"set", "0", "1", "state", "fail-get", "eeprom-reset", "x", "255", "-1", "tail"};
        // Up to four words, with a space after the last; none at all gives the empty line. Even
        // nonsense must be answered with a line that ends in a newline, or a client waiting for
        // one would hang.
        for (unsigned w = next() % 5; w > 0; w--)
            line += std::string(words[next() % 10]) + " ";
        std::string answer = rigControl(rig, line, round);
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ('\n', answer.back());
    }
}

// The longest name has 64 characters. Refused are the empty name, spaces, slashes either way,
// colons and bytes outside ASCII.
TEST(EmulatorRig, InstanceNames)
{
    EXPECT_TRUE(rigValidInstanceName("t123-4"));
    EXPECT_TRUE(rigValidInstanceName(std::string(64, 'a')));
    for (const char *bad : {"", "a b", "..\\x", "a/b", "x:y", "\xC3\xA9"})
        EXPECT_FALSE(rigValidInstanceName(bad)) << bad;
    EXPECT_FALSE(rigValidInstanceName(std::string(65, 'a')));
}

// A newline ends a line instead of starting another, so "a\n" is one line and "\n\n" two empty
// ones. Carriage returns and spaces stay in the line, for the caller to deal with.
TEST(EmulatorRig, LinesSplitAtLineEndsOnly)
{
    using Lines = std::vector<std::string>;
    const struct {
        const char *text;
        Lines lines;
    } cases[] = {
        {"", {}},           {"a", {"a"}},
        {"a\n", {"a"}},     {"a\nb", {"a", "b"}},
        {"\n\n", {"", ""}}, {"a\r\n b \n", {"a\r", " b "}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rigLines(c.text), c.lines) << c.text;
}

// Two lowercase digits a byte, spaces between but none at the end; a count of 0 gives an empty
// string.
TEST(EmulatorRig, Hex)
{
    uint8_t bytes[] = {0, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ("00 0f a0 ff", rigHex(bytes, 4));
    EXPECT_EQ("", rigHex(bytes, 0));
}

}  // namespace
