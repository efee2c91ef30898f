// pindle as a user runs it, against the emulated device: one table and one
// set of cases for pindle.exe under Wine and for pindle on Linux, which
// must answer alike (pindle_run_*.cpp start each).
#include <gtest/gtest.h>
#include <stdio.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "clitext.h"
#include "emulator.h"
#include "pindle_run.h"
#include "namedcases.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const std::string notFound = std::string("Error finding Tarnivel: The specified device was not found\n") + notFoundHint;
const char writeError[] = "Error writing data: Communication error with device\n";
const char readError[] = "Error reading data: Communication error with device\n";
const char usage[] = "Usage: pindle [clean|off|on x|reset|restart|write x y ...]\n";

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The status line as the user guide describes it, from the bytes the
// device answered with.
std::string statusLineOf(const Bytes &r)
{
    char line[128];
    snprintf(line, sizeof line, "Reset=%03d, autostart=%04d, EEPROM=[%02x:%02x], button=[", r[1], r[2] + 256 * r[3],
             r[6], r[5]);
    std::string text = line;
    for (int bit = 7; bit >= 0; bit--)
        text += (r[7] >> bit & 1) ? '1' : '0';
    return text + (r[4] ? "], triggered.\n" : "]\n");
}

Bytes report(std::initializer_list<int> dataBytes)
{
    Bytes bytes(9, 0);
    int i = 1;
    for (int b : dataBytes)
        bytes[i++] = (uint8_t)b;
    return bytes;
}

void control(Emulator &emulator, const std::string &line)
{
    std::string reply = emulator.command(line);
    ASSERT_EQ(reply.compare(0, 2, "ok"), 0) << line << ": " << reply;
}

// Unplugs the device once it has taken `sets` set-feature reports (for at
// most 5 s), so the run under test finds it gone from that point on.
std::thread unplugAfterSets(Emulator &emulator, int sets)
{
    return std::thread([&emulator, sets] {
        for (int i = 0; i < 1000; i++) {
            int seen = 0;
            for (const EmulatorReport &r : emulator.transfers())
                seen += r.event == "set";
            if (seen >= sets) {
                emulator.command("unplug 0");
                return;
            }
            pause(5);
        }
    });
}

// The sends of a run, in order, and the status read that ends it (if any).
struct Wire {
    std::vector<EmulatorReport> sends;  // set and set-fail
    std::vector<EmulatorReport> reads;  // get and get-fail
};

Wire wireOf(Emulator &emulator)
{
    Wire wire;
    for (const EmulatorReport &r : emulator.transfers()) {
        if (r.event == "set" || r.event == "set-fail")
            wire.sends.push_back(r);
        else
            wire.reads.push_back(r);
        // Nothing is sent after the status read.
        EXPECT_TRUE(wire.reads.empty() || r.event == "get" || r.event == "get-fail" || r.event == "get-short")
            << "send after the status read";
    }
    for (const EmulatorReport &r : wire.reads)
        EXPECT_EQ(r.length, 9);
    return wire;
}

// How often the device was opened in a run.
int countOpens(Emulator &emulator)
{
    int opens = 0;
    for (const EmulatorReport &r : emulator.reports())
        opens += r.event == "open";
    return opens;
}

struct CommandCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<Bytes> sends;
    std::string out;  // printed ahead of the status line
    bool usageLine;
};

const std::vector<CommandCase> commandCases = {
    {"NoArgument", {}, {}, "", true},
    {"Status", {"status"}, {}, "", false},
    {"StatusInCapitals", {"STATUS", "1"}, {}, "", false},
    {"Clean", {"clean"}, {report({})}, "Cleaned\n", false},
    {"CleanInCapitals", {"CLEAN"}, {report({})}, "Cleaned\n", false},
    {"Off", {"off"}, {report({0x01})}, "Turned off\n", false},
    {"OffMixedCase", {"oFf"}, {report({0x01})}, "Turned off\n", false},
    {"OnWithoutValue", {"On"}, {report({})}, "Turned on with default delay\n", false},
    {"OnWithValue", {"on", "200"}, {report({0x01, 200})}, "Turned on with delay=200\n", false},
    {"OnZeroIsOff", {"on", "0"}, {report({0x01, 0})}, "Turned on with delay=000\n", false},
    {"OnFirstNumberOnly", {"on", "0x1F,7", "9"}, {report({0x01, 0x1F})}, "Turned on with delay=031\n", false},
    {"OnHighest", {"on", "0xff"}, {report({0x01, 0xFF})}, "Turned on with delay=255\n", false},
    {"OnOctal", {"on", "074"}, {report({0x01, 60})}, "Turned on with delay=060\n", false},
    {"OnSeparatorsAround", {"on", ",,30 "}, {report({0x01, 30})}, "Turned on with delay=030\n", false},
    {"WriteCommas",
     {"write", "0x10,60,5"},
     {report({0x10, 60, 5})},
     "3 byte(s) sent: 0x10=016 0x3C=060 0x05=005\n",
     false},
    {"WriteArguments",
     {"WRITE", "0x10", "60", "5"},
     {report({0x10, 60, 5})},
     "3 byte(s) sent: 0x10=016 0x3C=060 0x05=005\n",
     false},
    {"WriteEightOfTen",
     {"write", "1,2,3,4,5,6,7,8,9,10"},
     {report({1, 2, 3, 4, 5, 6, 7, 8})},
     "8 byte(s) sent: 0x01=001 0x02=002 0x03=003 0x04=004 0x05=005 0x06=006 0x07=007 0x08=008\n",
     false},
    {"WriteSpreadOverArguments",
     {"write", "1,2", "3 4", ",,", "5,6", "7", "8", "9"},
     {report({1, 2, 3, 4, 5, 6, 7, 8})},
     "8 byte(s) sent: 0x01=001 0x02=002 0x03=003 0x04=004 0x05=005 0x06=006 0x07=007 0x08=008\n",
     false},
    {"WriteEveryForm",
     {"write", "0", "+7", "-0", "255", "0XfF", "0377", "010", "0x0"},
     {report({0, 7, 0, 255, 255, 255, 8, 0})},
     "8 byte(s) sent: 0x00=000 0x07=007 0x00=000 0xFF=255 0xFF=255 0xFF=255 0x08=008 0x00=000\n",
     false},
    {"WriteEmptyArgumentsAround",
     {"write", "", "0x10", " , ", "60,5", ""},
     {report({0x10, 60, 5})},
     "3 byte(s) sent: 0x10=016 0x3C=060 0x05=005\n",
     false},
    {"WriteHeartbeatByHand", {"write", "0"}, {report({})}, "1 byte(s) sent: 0x00=000\n", false},
};

class Command : public testing::TestWithParam<CommandCase> {};

TEST_P(Command, SendsPrintsAndReadsStatus)
{
    const CommandCase &c = GetParam();
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = runPindle(c.args);

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    Wire wire = wireOf(emulator);
    ASSERT_EQ(wire.sends.size(), c.sends.size());
    for (size_t i = 0; i < c.sends.size(); i++) {
        EXPECT_EQ(wire.sends[i].event, "set");
        EXPECT_EQ(wire.sends[i].bytes, c.sends[i]) << "send " << i;
    }
    ASSERT_EQ(wire.reads.size(), 1u);
    ASSERT_EQ(wire.reads[0].event, "get");
    EXPECT_EQ(run.out, (c.usageLine ? usage : "") + c.out + statusLineOf(wire.reads[0].bytes));
}

// Test names carry the case's name; gtest needn't dump its bytes.
PRINTS_CASE_NAME(CommandCase)

INSTANTIATE_TEST_SUITE_P(Words, Command, testing::ValuesIn(commandCases), CaseName());

// A first argument that is no command word is a mistake, never a run that
// looks like it worked: exit status 2 and the usage line on standard error,
// the device not even opened.
struct UnknownCase {
    const char *name;
    std::vector<std::string> args;
};

const std::vector<UnknownCase> unknownCases = {
    {"Word", {"bogus", "1"}},           {"WordMustBeWhole", {"resets"}},
    {"CommandPlusLetter", {"statuss"}}, {"Empty", {""}},
    {"ShortVersion", {"-v"}},           {"HelpLookalike", {"--helpme"}},
    {"SingleDash", {"-help"}},          {"HelpWord", {"help"}},
    {"Spaces", {"off now", "x"}},       {"NonAscii", {"\xE9t\xE9"}},
};

class UnknownCommand : public testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownCommand, ExitsTwoWithUsageAndOpensNothing)
{
    const UnknownCase &c = GetParam();
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = runPindle(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pindle: unknown command \"" + c.args[0] + "\"\n" + usage);
    EXPECT_EQ(countOpens(emulator), 0);
    EXPECT_TRUE(emulator.transfers().empty());
}

PRINTS_CASE_NAME(UnknownCase)

INSTANTIATE_TEST_SUITE_P(Words, UnknownCommand, testing::ValuesIn(unknownCases), CaseName());

// A value that is no number from 0 to 255, and "write" without one, are
// refused before anything is opened: a typo never arms, disarms or resets.
// With a device and without one, so the check is seen to come first.
struct RefusedCase {
    const char *name;
    std::vector<std::string> args;
    const char *refused;  // the value named; null: "write" without values
};

const std::vector<RefusedCase> refusedCases = {
    {"OnAbove255", {"on", "256"}, "256"},
    {"On300", {"on", "300"}, "300"},
    {"OnNegative", {"on", "-1"}, "-1"},
    {"OnLetters", {"on", "abc"}, "abc"},
    {"OnEmpty", {"on", ""}, ""},
    {"OnSeparatorsOnly", {"on", " , "}, " , "},
    {"OnUnit", {"on", "60s"}, "60s"},
    {"OnDecimalPoint", {"on", "2.5"}, "2.5"},
    {"OnLaterValueBad", {"on", "30,x"}, "x"},
    {"OnTenDigits", {"on", "4294967301"}, "4294967301"},
    {"WriteLetterO", {"write", "0x1O,60"}, "0x1O"},
    {"Write300", {"write", "300"}, "300"},
    {"WriteMinusOne", {"WRITE", "-1"}, "-1"},
    {"WriteNoOctalDigit", {"write", "0x10", "08"}, "08"},
    {"WriteHexWithoutDigits", {"write", "0x"}, "0x"},
    {"WriteBadValueAfterTheEighth", {"write", "1,2,3,4,5,6,7,8", "9,junk"}, "junk"},
    {"WriteTab", {"write", "1\t2"}, "1\t2"},
    {"WriteNothing", {"write"}, nullptr},
    {"WriteEmptyArgument", {"write", ""}, nullptr},
    {"WriteSeparatorsOnly", {"write", " , ,,", ","}, nullptr},
};

class RefusedValue : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedValue, ExitsTwoAndOpensNothing)
{
    const RefusedCase &c = GetParam();
    std::string line = c.refused ? "pindle: \"" + std::string(c.refused) +
                                       "\" is not a number from 0 to 255 (such as 60, 0x3C or 074)\n"
                                 : "pindle: \"write\" needs at least one number from 0 to 255: the command byte, "
                                   "then its arguments\n";
    for (const char *scenario : {"interface\n", ""}) {
        SCOPED_TRACE(*scenario ? "with a device" : "without a device");
        Emulator emulator;
        ASSERT_TRUE(emulator.start(scenario));
        RunResult run = runPindle(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, line + usage);
        EXPECT_EQ(countOpens(emulator), 0);
        EXPECT_TRUE(emulator.transfers().empty());
    }
}

PRINTS_CASE_NAME(RefusedCase)

INSTANTIATE_TEST_SUITE_P(Values, RefusedValue, testing::ValuesIn(refusedCases), CaseName());

// Help and version need no device: with none present they still end with
// 0, and with one present they leave it untouched, whatever else the
// command line holds.
struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    std::string out;
};

const std::vector<OptionCase> optionCases = {
    {"Help", {"--help"}, helpText},
    {"ShortHelp", {"-h"}, helpText},
    {"SlashQuestion", {"/?"}, helpText},
    {"HelpInCapitals", {"--HELP"}, helpText},
    {"ShortHelpCapital", {"-H"}, helpText},
    {"HelpBeforeCommand", {"--help", "reset"}, helpText},
    // Wherever they stand: asking about a command never runs it.
    {"HelpAfterReset", {"reset", "--help"}, helpText},
    {"HelpAfterWriteValues", {"write", "0xFF", "1", "/?"}, helpText},
    {"HelpAfterBadValue", {"on", "abc", "--help"}, helpText},
    {"HelpAfterUnknownWord", {"bogus", "-h"}, helpText},
    {"VersionAfterOn", {"on", "--version"}, "pindle " TARNIVEL_VERSION "\n"},
    {"FirstOptionDecides", {"restart", "--version", "--help"}, "pindle " TARNIVEL_VERSION "\n"},
    {"Version", {"--version"}, "pindle " TARNIVEL_VERSION "\n"},
    {"VersionMixedCase", {"--Version", "off"}, "pindle " TARNIVEL_VERSION "\n"},
};

class Option : public testing::TestWithParam<OptionCase> {};

TEST_P(Option, PrintsAndOpensNothing)
{
    const OptionCase &c = GetParam();
    for (const char *scenario : {"", "interface\n"}) {
        Emulator emulator;
        ASSERT_TRUE(emulator.start(scenario));
        RunResult run = runPindle(c.args);
        EXPECT_EQ(run.exitCode, 0) << "scenario \"" << scenario << "\"";
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(countOpens(emulator), 0);
        EXPECT_TRUE(emulator.transfers().empty());
    }
}

PRINTS_CASE_NAME(OptionCase)

INSTANTIATE_TEST_SUITE_P(Flags, Option, testing::ValuesIn(optionCases), CaseName());

TEST(Status, EveryFieldShownButByteEight)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface eeprom-reset=60 eeprom-autostart=5 triggered=1 buttons=90 byte8=119\n"));
    RunResult run = runPindle({"status"});
    EXPECT_EQ(run.exitCode, 0);
    // Autostart 300 s may have ticked to 299 by the read.
    EXPECT_TRUE(run.out == "Reset=000, autostart=0300, EEPROM=[3c:05], button=[01011010], triggered.\n" ||
                run.out == "Reset=000, autostart=0299, EEPROM=[3c:05], button=[01011010], triggered.\n")
        << run.out;
}

TEST(Reset, PulseAndWaitBeforeStatus)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = runPindle({"Reset"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    Wire wire = wireOf(emulator);
    ASSERT_EQ(wire.sends.size(), 2u);
    EXPECT_EQ(wire.sends[0].bytes, report({0xFF, 1}));
    EXPECT_EQ(wire.sends[1].bytes, report({0xFF, 0}));
    ASSERT_EQ(wire.reads.size(), 1u);
    EXPECT_EQ(run.out, "Reset signal sent\n" + statusLineOf(wire.reads[0].bytes));
    // 250 ms each; a little slack for the clocks of two processes.
    double pulse = wire.sends[1].ms - wire.sends[0].ms;
    double settle = wire.reads[0].ms - wire.sends[1].ms;
    EXPECT_GE(pulse, 240);
    EXPECT_LT(pulse, 1500);
    EXPECT_GE(settle, 240);
    EXPECT_LT(settle, 1500);
}

// A send that fails still gets its wait before the status read, since the
// device may have acted on it; a failed reset press sends no release. The
// run has failed: exit status 1, and no "OK" for a restart not sent.
struct FailedSendCase {
    const char *name;
    const char *command;
    Bytes sent;
    std::string out;                    // before the status line
    double waitAtLeastMs, waitBelowMs;  // from the send to the read; 0: no bound
};

const std::vector<FailedSendCase> failedSendCases = {
    {"ResetPressSendsNoReleaseAndStillWaits", "reset", report({0xFF, 1}), "", 240, 1500},
    {"RestartStillReconnectsWithoutOk", "restart", report({0xFE}), "", 1790, 0},
};

class FailedSend : public testing::TestWithParam<FailedSendCase> {};

TEST_P(FailedSend, StillWaitsThenReadsTheStatus)
{
    const FailedSendCase &c = GetParam();
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    control(emulator, "fail-set 0 1");
    RunResult run = runPindle({c.command});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, writeError);
    Wire wire = wireOf(emulator);
    ASSERT_EQ(wire.sends.size(), 1u);
    EXPECT_EQ(wire.sends[0].event, "set-fail");
    EXPECT_EQ(wire.sends[0].bytes, c.sent);
    ASSERT_EQ(wire.reads.size(), 1u);
    EXPECT_EQ(run.out, c.out + statusLineOf(wire.reads[0].bytes));
    double wait = wire.reads[0].ms - wire.sends[0].ms;
    EXPECT_GE(wait, c.waitAtLeastMs);
    if (c.waitBelowMs > 0) {
        EXPECT_LT(wait, c.waitBelowMs);
    }
}

PRINTS_CASE_NAME(FailedSendCase)

INSTANTIATE_TEST_SUITE_P(Commands, FailedSend, testing::ValuesIn(failedSendCases), CaseName());

TEST(Restart, ReconnectsAfterTheWaits)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface restart-ms=1000\n"));
    RunResult run = runPindle({"RESTART"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    Wire wire = wireOf(emulator);
    ASSERT_EQ(wire.sends.size(), 1u);
    EXPECT_EQ(wire.sends[0].bytes, report({0xFE}));
    ASSERT_EQ(wire.reads.size(), 1u);
    EXPECT_EQ(wire.reads[0].event, "get");
    EXPECT_EQ(run.out, "Restarting... OK\n" + statusLineOf(wire.reads[0].bytes));
    double gap = wire.reads[0].ms - wire.sends[0].ms;
    EXPECT_GE(gap, 1790);
    EXPECT_LT(gap, 5000);
    // One open at the start, one after the restart.
    EXPECT_EQ(countOpens(emulator), 2);
}

TEST(Restart, DeviceThatNeverReturnsEndsWithStatusOne)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface restart-ms=never\n"));
    RunResult run = runPindle({"restart"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Restarting... ");
    EXPECT_EQ(run.err, notFound);
    Wire wire = wireOf(emulator);
    EXPECT_EQ(wire.sends.size(), 1u);
    EXPECT_TRUE(wire.reads.empty());
    EXPECT_GE(run.ms, 1800);
}

// "Restarting... " must show while pindle waits, not only at its end: read
// pindle's output through a pipe as it runs.
TEST(Restart, RestartingShowsDuringTheWait)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    WatchedRun run = watchPindle({"restart"}, "Restarting... ");
    EXPECT_EQ(run.seen, "Restarting... ");
    EXPECT_TRUE(run.stillRunning) << "the text came only when pindle ended";
    EXPECT_EQ(run.all.compare(0, 17, "Restarting... OK\n"), 0) << run.all;
}

struct FailureCase {
    const char *name;
    std::string scenario;
    std::vector<std::string> controls;
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
    size_t sends;
};

const std::vector<FailureCase> failureCases = {
    {"NoDevice", "", {}, {"clean"}, 1, "", notFound, 0},
    {"NoDeviceNoArgument", "", {}, {}, 1, "", notFound, 0},
    {"NoDeviceStatus", "", {}, {"status"}, 1, "", notFound, 0},
    {"OtherProductOnly", "interface product=Other\n", {}, {}, 1, "", notFound, 0},
    {"UnreadableString",
     "interface manufacturer-fails\n",
     {},
     {"off"},
     1,
     "",
     "Error finding Tarnivel: Communication error with device\n",
     0},
    // A refused transfer is a failed run: its error line, the status read
    // as ever, and exit status 1.
    {"FailedOff", "interface\n", {"fail-set 0 1"}, {"off"}, 1, "", writeError, 1},
    {"OffRefusedAlways", "interface\n", {"fail-set 0 1000"}, {"off"}, 1, "", writeError, 1},
    {"FailedClean", "interface\n", {"fail-set 0 1"}, {"clean"}, 1, "", writeError, 1},
    {"FailedOnWithoutValue", "interface\n", {"fail-set 0 1"}, {"on"}, 1, "", writeError, 1},
    {"FailedOnWithValue", "interface\n", {"fail-set 0 1"}, {"on", "60"}, 1, "", writeError, 1},
    {"FailedWrite", "interface\n", {"fail-set 0 1"}, {"write", "1,2"}, 1, "", writeError, 1},
    {"ResetRefusedAlways", "interface\n", {"fail-set 0 1000"}, {"reset"}, 1, "", writeError, 1},
    {"FailedStatusReadNoArgument", "interface\n", {"fail-get 0 1"}, {}, 1, "", readError, 0},
    {"FailedStatusReadStatus", "interface\n", {"fail-get 0 1"}, {"Status"}, 1, "", readError, 0},
    {"FailedStatusReadAfterCommand", "interface\n", {"fail-get 0 1"}, {"clean"}, 1, "Cleaned\n", readError, 1},
    {"FailedStatusReadAfterRestart",
     "interface\n",
     {"fail-get 0 1"},
     {"restart"},
     1,
     "Restarting... OK\n",
     readError,
     1},
    // A reply a byte short is a failed read, not a status with a zero in it.
    {"ShortStatusRead", "interface buttons=0x81 byte8=7\n", {"short-get 0 1"}, {}, 1, "", readError, 0},
    {"ShortStatusReadAfterCommand", "interface\n", {"short-get 0 1"}, {"off"}, 1, "Turned off\n", readError, 1},
    {"FailedSendAndStatusRead",
     "interface\n",
     {"fail-set 0 1", "fail-get 0 1"},
     {"on", "5"},
     1,
     "",
     std::string(writeError) + readError,
     1},
    {"RestartDeviceBackTooLate", "interface restart-ms=4000\n", {}, {"restart"}, 1, "Restarting... ", notFound, 1},
};

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, ErrorLinesAndExitStatus)
{
    const FailureCase &c = GetParam();
    Emulator emulator;
    ASSERT_TRUE(emulator.start(c.scenario));
    for (const std::string &line : c.controls)
        control(emulator, line);
    RunResult run = runPindle(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.err);
    Wire wire = wireOf(emulator);
    EXPECT_EQ(wire.sends.size(), c.sends);
    // When the status read worked its line follows; otherwise nothing more.
    std::string status =
        !wire.reads.empty() && wire.reads.back().event == "get" ? statusLineOf(wire.reads.back().bytes) : "";
    EXPECT_EQ(run.out, c.out + status);
    if (c.err.find("Error reading") != std::string::npos) {
        EXPECT_EQ(status, "");
    }
}

PRINTS_CASE_NAME(FailureCase)

INSTANTIATE_TEST_SUITE_P(Cases, Failure, testing::ValuesIn(failureCases), CaseName());

// Bad input: long and many values reach pindle through the command line
// (at most 32767 characters on Windows, 128 KiB an argument on Linux).
std::string joined(int count, const char *separator)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += std::to_string(i % 10) + separator;
    return text;
}

TEST(BadInput, TenThousandValues)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = runPindle({"write", joined(10000, ",")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    Wire wire = wireOf(emulator);
    ASSERT_EQ(wire.sends.size(), 1u);
    EXPECT_EQ(wire.sends[0].bytes, report({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(run.out.compare(0, 16, "8 byte(s) sent: "), 0) << run.out;
}

TEST(BadInput, ManyArguments)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    std::vector<std::string> args = {"write"};
    for (int i = 0; i < 3000; i++)
        args.push_back(i % 2 ? "," : "0xFF");
    RunResult run = runPindle(args);
    EXPECT_EQ(run.exitCode, 0);
    Wire wire = wireOf(emulator);
    ASSERT_EQ(wire.sends.size(), 1u);
    EXPECT_EQ(wire.sends[0].bytes, Bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // One bad value at the very end refuses them all.
    args.push_back("-1");
    emulator.command("clear-log");
    RunResult refused = runPindle(args);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err.compare(0, 13, "pindle: \"-1\" "), 0) << refused.err.substr(0, 80);
    EXPECT_TRUE(emulator.reports().empty());
}

TEST(BadInput, LongestArgumentTheCommandLineCarries)
{
    // Windows caps a command line at 32767 characters; the longest single
    // argument is a huge number, refused and named whole, or a value among
    // separators, or one with a long run of leading zeros.
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    std::string huge(32000, '7');
    RunResult run = runPindle({"write", huge});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pindle: \"" + huge + "\" is not a number from 0 to 255 (such as 60, 0x3C or 074)\n" + usage);
    EXPECT_TRUE(emulator.reports().empty());
    RunResult zeros = runPindle({"write", "0x" + std::string(32000, '0') + "2"});
    EXPECT_EQ(zeros.exitCode, 0);
    EXPECT_EQ(zeros.out.compare(0, 26, "1 byte(s) sent: 0x02=002\nR"), 0) << zeros.out.substr(0, 60);
    RunResult on = runPindle({"on", std::string(32000, ',') + "5"});
    EXPECT_EQ(on.out.compare(0, 25, "Turned on with delay=005\n"), 0) << on.out.substr(0, 60);
}

TEST(BadInput, DeviceStringsFillTheBuffer)
{
    std::string longUnits = "manufacturer-units=";
    for (int i = 0; i < 126; i++)
        longUnits += i ? ",00FF" : "00FF";
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface " + longUnits + " product-units=" + longUnits.substr(19) + "\ninterface\n"));
    RunResult run = runPindle({"clean"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    Wire wire = wireOf(emulator);
    ASSERT_EQ(wire.sends.size(), 1u);
    EXPECT_EQ(wire.sends[0].device, 1);
}

// "reset" with the device leaving after the press (the release fails) or
// after the release, during the 250 ms wait (the status read fails).
struct GoneCase {
    const char *name;
    int setsBefore;
    std::string out, err;
};

const std::vector<GoneCase> goneCases = {
    {"AfterThePress", 1, "", std::string(writeError) + readError},
    {"AfterTheRelease", 2, "Reset signal sent\n", readError},
};

class ResetDeviceGone : public testing::TestWithParam<GoneCase> {};

TEST_P(ResetDeviceGone, EachFailedStepSaysSo)
{
    const GoneCase &c = GetParam();
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    std::thread unplug = unplugAfterSets(emulator, c.setsBefore);
    RunResult run = runPindle({"reset"});
    unplug.join();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
}

PRINTS_CASE_NAME(GoneCase)

INSTANTIATE_TEST_SUITE_P(Unplugged, ResetDeviceGone, testing::ValuesIn(goneCases), CaseName());

}  // namespace
