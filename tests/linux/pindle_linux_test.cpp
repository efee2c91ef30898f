// What only pindle on Linux has: a device node the user may not open, and
// the hint that fits whether the udev rule is in place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "emulator.h"
#include "pindle_run.h"
#include "namedcases.h"

namespace {

const char deniedLine[] = "Error finding Tarnivel: Access to device denied\n";
const char ruleHint[] = "Hint: install the udev rule 70-tarnivel.rules (in the tarnivel package) and replug the "
                        "device, so that the desktop user may open it\n";
const char groupHint[] = "Hint: the udev rule 70-tarnivel.rules gives the device to the group tarnivel; join it: "
                         "sudo adduser $USER tarnivel, then log in again\n";
const std::string deniedLines = std::string(deniedLine) + ruleHint;
const std::string notFound = std::string("Error finding Tarnivel: The specified device was not found\n") + notFoundHint;

// Where udev's rule folders show the rule for one run of the shipped
// pindle: the run gets a mount namespace of its own, with folders of the
// test's bound over /etc/udev/rules.d, /usr/lib/udev/rules.d (/lib is
// /usr/lib on Debian 12) and /usr/local/lib/udev/rules.d where it exists,
// and a tmpfs of its own on /run holding udev/rules.d. The machine's own
// folders stay as they are.
enum RulePlace { ruleNowhere, ruleInEtc, ruleInUsrLib, ruleMaskedInEtc, ruleInRun, ruleMaskedInRun };

bool canMount()
{
    static const bool can = geteuid() == 0 && system("unshare -m true >/dev/null 2>&1") == 0;
    return can;
}

bool machineHasRule()
{
    for (const char *folder : {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                               "/usr/lib/udev/rules.d", "/lib/udev/rules.d"})
        if (access((std::string(folder) + "/70-tarnivel.rules").c_str(), F_OK) == 0)
            return true;
    return false;
}

// Without root the machine's own folders serve, where they show what is asked.
bool canRunWithRule(RulePlace place)
{
    return canMount() || (place == ruleNowhere && !machineHasRule());
}

RunResult runPindleWithRule(RulePlace place, const std::vector<std::string> &args)
{
    if (!canMount())
        return runPindle(args);
    char folder[] = "/tmp/pindle-rules-XXXXXX";
    if (!mkdtemp(folder))
        return RunResult{-1, "", "", 0};
    std::string root = folder, etc = root + "/etc", lib = root + "/lib", empty = root + "/empty";
    std::string setup = "mkdir " + etc + " " + lib + " " + empty;
    std::string runFolder = " && mount -t tmpfs tmpfs /run && mkdir -p /run/udev/rules.d";
    if (place == ruleInEtc)
        setup += " && echo '# rule' >" + etc + "/70-tarnivel.rules";
    if (place == ruleInUsrLib || place == ruleMaskedInEtc || place == ruleMaskedInRun)
        setup += " && echo '# rule' >" + lib + "/70-tarnivel.rules";
    if (place == ruleMaskedInEtc)
        setup += " && ln -s /dev/null " + etc + "/70-tarnivel.rules";
    if (place == ruleInRun)
        runFolder += " && echo '# rule' >/run/udev/rules.d/70-tarnivel.rules";
    if (place == ruleMaskedInRun)
        runFolder += " && ln -s /dev/null /run/udev/rules.d/70-tarnivel.rules";
    std::vector<std::string> unshareArgs = {
        "-m", "sh", "-c",
        setup + " && mount --bind " + etc + " /etc/udev/rules.d && mount --bind " + lib +
            " /usr/lib/udev/rules.d && { [ ! -d /usr/local/lib/udev/rules.d ] || mount --bind " + empty +
            " /usr/local/lib/udev/rules.d; }" + runFolder + " && exec \"$0\" \"$@\"",
        emulatorBinDir() + "/pindle"};
    unshareArgs.insert(unshareArgs.end(), args.begin(), args.end());
    RunResult run = runProgram("/usr/bin/unshare", unshareArgs);
    system(("rm -rf " + root).c_str());
    return run;
}

int countEvents(Emulator &emulator, const std::string &event)
{
    int count = 0;
    for (const EmulatorReport &r : emulator.reports())
        count += r.event == event;
    return count;
}

struct DeniedCase {
    const char *name;
    std::string scenario;
    int exitCode;
    std::string err;
    int deviceSentTo;  // the interface that gets the report, -1 for none
    int refusedOpens;
};

// Only nodes with the device's ids are opened: the other HID devices of a
// machine are root's and would otherwise turn every search into "denied".
const std::vector<DeniedCase> deniedCases = {
    {"OnlyDevice", "interface denied\n", 1, deniedLines, -1, 1},
    {"DeniedThenDevice", "interface denied\ninterface\n", 0, "", 1, 1},
    {"DeniedThenOtherProduct", "interface denied\ninterface product=Other\n", 1, notFound, -1, 1},
    {"OtherProductThenDenied", "interface product=Other\ninterface denied\n", 1, deniedLines, -1, 1},
    {"OtherIdsDenied", "interface vid=0x046D pid=0xC077 denied\n", 1, notFound, -1, 0},
    {"OtherIdsDeniedThenDevice", "interface vid=0x046D pid=0xC077 denied\ninterface\n", 0, "", 1, 0},
};

class Denied : public testing::TestWithParam<DeniedCase> {};

TEST_P(Denied, AccessDeniedWithTheHint)
{
    const DeniedCase &c = GetParam();
    if (!canRunWithRule(ruleNowhere))
        GTEST_SKIP() << "the udev rule is installed here, and a mount namespace needs root";
    Emulator emulator;
    ASSERT_TRUE(emulator.start(c.scenario));
    RunResult run = runPindleWithRule(ruleNowhere, {"clean"});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.err);
    std::vector<EmulatorReport> sends;
    for (const EmulatorReport &r : emulator.transfers())
        if (r.event == "set")
            sends.push_back(r);
    if (c.deviceSentTo < 0) {
        EXPECT_TRUE(sends.empty());
        EXPECT_EQ(run.out, "");
    } else {
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].device, c.deviceSentTo);
        EXPECT_EQ(run.out.compare(0, 8, "Cleaned\n"), 0) << run.out;
    }
    EXPECT_EQ(countEvents(emulator, "open-denied"), c.refusedOpens);
}

PRINTS_CASE_NAME(DeniedCase)

INSTANTIATE_TEST_SUITE_P(Nodes, Denied, testing::ValuesIn(deniedCases), CaseName());

// The hint that fits the machine: with the rule installed the user is told
// to join its group, without it (or with a mask in /etc or /run, which udev
// reads as no rule) where to get the rule.
struct HintCase {
    const char *name;
    RulePlace place;
    const char *hint;
};

const std::vector<HintCase> hintCases = {
    {"NoRule", ruleNowhere, ruleHint},         {"RuleInEtc", ruleInEtc, groupHint},
    {"RuleInUsrLib", ruleInUsrLib, groupHint}, {"RuleMaskedInEtc", ruleMaskedInEtc, ruleHint},
    {"RuleInRun", ruleInRun, groupHint},       {"RuleMaskedInRun", ruleMaskedInRun, ruleHint},
};

class DeniedHint : public testing::TestWithParam<HintCase> {};

TEST_P(DeniedHint, FitsWhereTheRuleIs)
{
    const HintCase &c = GetParam();
    if (!canRunWithRule(c.place))
        GTEST_SKIP() << "needs root for a mount namespace of its own";
    {
        Emulator emulator;
        ASSERT_TRUE(emulator.start("interface denied\n"));
        RunResult run = runPindleWithRule(c.place, {"off"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(deniedLine) + c.hint);
    }
    // The not-found hint is the same wherever the rule is.
    Emulator none;
    ASSERT_TRUE(none.start(""));
    RunResult missing = runPindleWithRule(c.place, {"off"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, notFound);
}

PRINTS_CASE_NAME(HintCase)

INSTANTIATE_TEST_SUITE_P(Rules, DeniedHint, testing::ValuesIn(hintCases), CaseName());

// The rule installed (access allowed again), the next run finds the device.
TEST(DeniedNode, AllowedAgainIsFound)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface denied\n"));
    EXPECT_EQ(runPindle({}).exitCode, 1);
    ASSERT_EQ(emulator.command("allow 0"), "ok");
    RunResult run = runPindle({"off"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.compare(0, 11, "Turned off\n"), 0) << run.out;
}

// After "restart" the node comes back under udev's rules again; one that
// this user may no longer open ends the run as a device that didn't return.
TEST(DeniedNode, DeniedAfterRestart)
{
    if (!canRunWithRule(ruleNowhere))
        GTEST_SKIP() << "the udev rule is installed here, and a mount namespace needs root";
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    std::thread denyWhileGone([&] {
        for (int i = 0; i < 1000 && countEvents(emulator, "restart-gone") == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        emulator.command("deny 0");
    });
    RunResult run = runPindleWithRule(ruleNowhere, {"restart"});
    denyWhileGone.join();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Restarting... ");
    EXPECT_EQ(run.err, deniedLines);
}

// Standard output on a full disk (/dev/full: every write fails with
// ENOSPC): whatever the run wrote there, the exit status is 1 and one line
// on standard error says so, after the run's own lines, if any.
struct FullOutputCase {
    const char *name;
    std::vector<std::string> args;
};

const FullOutputCase fullOutputCases[] = {
    {"Status", {"status"}},   {"NoCommand", {}},         {"Clean", {"clean"}},
    {"Write", {"write", "1"}}, {"Help", {"--help"}}, {"Version", {"--version"}},
};

PRINTS_CASE_NAME(FullOutputCase)

class FullOutput : public testing::TestWithParam<FullOutputCase> {};

TEST_P(FullOutput, FailsWithOneLine)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", emulatorBinDir() + "/pindle"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    RunResult run = runProgram("/bin/sh", args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "pindle: error writing standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, FullOutput, testing::ValuesIn(fullOutputCases), CaseName());

// hidapi reads the kernel's UTF-8 device strings by the C library's
// multibyte rules, where the "C" locale reads any non-ASCII string as
// empty. pindle sets the character set once at its start, so the search
// lists the devices under UTF-8 whatever the environment says.
TEST(Locale, SearchListsDevicesUnderUtf8)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface product-units=0054,00E4,D83D,DE00\ninterface\n"));
    char record[] = "/tmp/pindle-codeset-XXXXXX";
    int file = mkstemp(record);
    ASSERT_GE(file, 0);
    close(file);
    setenv("PINDLE_CODESET_RECORD", record, 1);
    setenv("LD_PRELOAD", PINDLE_CODESET_PROBE, 1);
    setenv("LC_ALL", "C", 1);
    RunResult run = runPindle({"clean"});
    unsetenv("LD_PRELOAD");
    unsetenv("LC_ALL");
    unsetenv("PINDLE_CODESET_RECORD");
    FILE *seen = fopen(record, "r");
    char codeset[64] = "";
    if (seen) {
        if (!fgets(codeset, sizeof codeset, seen))
            codeset[0] = 0;
        fclose(seen);
    }
    unlink(record);
    EXPECT_STREQ(codeset, "UTF-8\n") << "the search ran under another character set";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.compare(0, 8, "Cleaned\n"), 0) << run.out;
}

// The shipped binary with the system's own libhidapi-hidraw.so.0, as a user
// runs it: this machine has no such device, so the search finds none.
TEST(SystemHidapi, NoDeviceOnThisMachine)
{
    std::string saved = getenv("LD_LIBRARY_PATH") ? getenv("LD_LIBRARY_PATH") : "";
    unsetenv("LD_LIBRARY_PATH");
    RunResult run = runPindle({"clean"});
    if (!saved.empty())
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, notFound);
}

}  // namespace
