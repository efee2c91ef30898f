// The stack guard of a program without the C run-time, in a probe built as
// Tarnivel.exe is: an overrun of a guarded buffer ends the process at once
// with the system's status for it; a guarded function that stays inside
// its buffer runs on; and each process has a guard of its own.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "emulator.h"
#include "stackguard.h"

namespace {

RunResult probe(const char *word)
{
    return runProgram(emulatorBinDir() + "\\stackguard_probe.exe", {word});
}

TEST(StackGuard, OverrunEndsTheProcessAtOnce)
{
    RunResult run = probe("overrun");
    EXPECT_EQ((unsigned long)run.exitCode, stackSmashedExitCode);
}

TEST(StackGuard, GuardedFunctionWithinItsBufferRunsOn)
{
    EXPECT_EQ(probe("intact").exitCode, 2);
}

TEST(StackGuard, SeededPerProcessWithATerminatorByte)
{
    unsigned long first = (unsigned long)probe("guard").exitCode;
    unsigned long second = (unsigned long)probe("guard").exitCode;
    // Not the value the program starts with, not the same twice.
    EXPECT_NE(first, 0x000aff0dul);
    EXPECT_NE(first, second);
    EXPECT_EQ(first & 0xff, 0u);
    EXPECT_EQ(second & 0xff, 0u);
}

}  // namespace
