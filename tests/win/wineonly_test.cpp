// The programs that change the machine refuse to run outside Wine: before
// listing or running anything, with one line saying why.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "emulator.h"
#include "wineonly.h"

TEST(WineOnly, WineIsSeenHere)
{
    EXPECT_TRUE(runsUnderWine());
}

// The variable is set in this process's own environment, so the program under test has to be
// started while it is set.
class Refused : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { SetEnvironmentVariableA("TARNIVEL_NOT_WINE", "1"); }
    // Passing NULL deletes the variable, so later tests don't see it even when a case fails early;
    // deleting it twice does no harm.
    void TearDown() override { SetEnvironmentVariableA("TARNIVEL_NOT_WINE", NULL); }
};

TEST_P(Refused, OutsideWineWithOneLineAndNothingDone)
{
    std::string program = GetParam();
    // Only a listing is asked for, so a program that fails to refuse prints test names instead of
    // running them.
    RunResult run = runProgram(emulatorBinDir() + "\\" + program, {"--gtest_list_tests"});
    EXPECT_EQ(run.exitCode, refusedOutsideWine);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find(program + ": not run: it "), 0u) << run.err;
    // The first newline is also the last character, hence exactly one line. Empty text would pass
    // here, as both sides wrap to npos, but fails the check above.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    // Under Wine the same program lists its tests.
    SetEnvironmentVariableA("TARNIVEL_NOT_WINE", NULL);
    RunResult listed = runProgram(emulatorBinDir() + "\\" + program, {"--gtest_list_tests"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Refused,
                         ::testing::Values("hiddata_binding_wintest.exe", "tarnivel_connection_test.exe",
                                           "service_control_test.exe", "service_e2etest.exe", "system_e2etest.exe",
                                           "service_buttons_e2etest.exe"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             // Test names allow no dot, so service_e2etest.exe becomes
                             // service_e2etest.
                             name = name.substr(0, name.find('.'));
                             return name;
                         });
