// What only pindle on Linux has: a device node the user may not open.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "emulator.h"
#include "pindle_run.h"
#include "namedcases.h"

namespace {

const char deniedLines[] = "Error finding Tarnivel: Access to device denied\n"
                           "Hint: install the udev rule 70-tarnivel.rules (in the tarnivel package) and replug the "
                           "device, so that the desktop user may open it\n";
const char notFound[] = "Error finding Tarnivel: The specified device was not found\n";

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
    Emulator emulator;
    ASSERT_TRUE(emulator.start(c.scenario));
    RunResult run = runPindle({"clean"});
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
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    std::thread denyWhileGone([&] {
        for (int i = 0; i < 1000 && countEvents(emulator, "restart-gone") == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        emulator.command("deny 0");
    });
    RunResult run = runPindle({"restart"});
    denyWhileGone.join();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Restarting... ");
    EXPECT_EQ(run.err, deniedLines);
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
