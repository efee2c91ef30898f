// Tarnivel's form of the search: hid.dll bound at run time, the handle in
// deviceHandle, result 4 while the library can't be bound.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "emulator.h"
#include "hiddata.h"

HANDLE deviceHandle;

namespace {

std::string binDir()
{
    std::string dir = emulatorBinDir();
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    return dir;
}

TEST(RuntimeBinding, SearchesThroughTheLibraryLoadedAtRunTime)
{
    // This program doesn't import hid.dll: the first search loads it.
    EXPECT_EQ(GetModuleHandleA("hid.dll"), (HMODULE)NULL);
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface product=Other\ninterface\n"));

    ASSERT_EQ(usbhidOpenDevice(deviceVendorId, vendorText, deviceProductId, productText), usbOk);
    EXPECT_NE(GetModuleHandleA("hid.dll"), (HMODULE)NULL);
    ASSERT_NE(deviceHandle, (HANDLE)NULL);

    char report[16] = {0};
    int length = 16;
    EXPECT_EQ(usbhidSetReport(deviceHandle, report, 16), usbOk);
    EXPECT_EQ(usbhidGetReport(deviceHandle, 0, report, &length), usbOk);
    std::vector<EmulatorReport> transfers = emulator.transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].device, 1);
    EXPECT_EQ(transfers[0].event, "set");
    EXPECT_EQ(transfers[0].length, 16);
    EXPECT_EQ(transfers[1].device, 1);
    EXPECT_EQ(transfers[1].event, "get");
    usbhidCloseDevice(deviceHandle);
    deviceHandle = NULL;

    // The binding is kept: a second search needs no new load.
    EXPECT_EQ(usbhidOpenDevice(deviceVendorId, vendorText, deviceProductId, productText), usbOk);
    usbhidCloseDevice(deviceHandle);
    deviceHandle = NULL;

    // A failed search leaves deviceHandle alone.
    ASSERT_EQ(emulator.command("unplug 1").compare(0, 2, "ok"), 0);
    EXPECT_EQ(usbhidOpenDevice(deviceVendorId, vendorText, deviceProductId, productText), usbNotFound);
    EXPECT_EQ(deviceHandle, (HANDLE)NULL);
}

// A folder with the probe, the emulator's setupapi.dll and a hid.dll that
// each test chooses. A hid.dll that is there but fails to load stands for a
// missing one: with no file at all the system's own would stand in.
class ProbeFolder : public testing::Test {
protected:
    void SetUp() override
    {
        folder = binDir() + "\\..\\hiddata-binding-" + testing::UnitTest::GetInstance()->current_test_info()->name()
            + "-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), NULL);
        ASSERT_TRUE(copyIn("hiddata_binding_probe.exe", "hiddata_binding_probe.exe"));
        ASSERT_TRUE(copyIn("setupapi.dll", "setupapi.dll"));
    }
    void TearDown() override
    {
        for (const char *file : {"hiddata_binding_probe.exe", "setupapi.dll", "hid.dll"})
            DeleteFileA((folder + "\\" + file).c_str());
        RemoveDirectoryA(folder.c_str());
    }
    bool copyIn(const char *from, const char *to)
    {
        return CopyFileA((binDir() + "\\" + from).c_str(), (folder + "\\" + to).c_str(), FALSE) != FALSE;
    }
    RunResult probe(const std::vector<std::string> &steps)
    {
        RunResult run = runProgram(folder + "\\hiddata_binding_probe.exe", steps);
        std::string out;
        for (char c : run.out)
            if (c != '\r')
                out += c;
        run.out = out;
        return run;
    }
    std::string folder;
};

TEST_F(ProbeFolder, LibraryThatFailsToLoadGivesFourAndIsTriedAgain)
{
    ASSERT_TRUE(copyIn("hiddata_failinghid.dll", "hid.dll"));
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = probe({"search", "search", "install", binDir() + "\\hid.dll", "search"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "4\n4\ninstalled\n0\n");
}

TEST_F(ProbeFolder, LibraryLackingAFunctionStaysRefused)
{
    ASSERT_TRUE(copyIn("hiddata_partialhid.dll", "hid.dll"));
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = probe({"search", "search"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "4\n4\n");
    // Refused before the search: the device was never opened.
    EXPECT_NE(emulator.command("state 0").find("opens=0"), std::string::npos);
}

}  // namespace
