// The search's binding: hid.dll and setupapi.dll bound at run time from
// the system folder, the handle handed to the caller, result 4 while
// either library can't be bound.
#include <gtest/gtest.h>
#include <windows.h>
#include <ctype.h>
#include <string>
#include <vector>
#include "emulator.h"
#include "hiddata.h"
#include "wineonly.h"

static const bool wineOnly = refuseOutsideWine("puts hid.dll files into the system folder");

namespace {

std::string binDir()
{
    return emulatorBinDir();
}

TEST(RuntimeBinding, SearchesThroughTheLibraryLoadedAtRunTime)
{
    // This program imports neither library: the first search loads them.
    EXPECT_EQ(GetModuleHandleA("hid.dll"), (HMODULE)NULL);
    EXPECT_EQ(GetModuleHandleA("setupapi.dll"), (HMODULE)NULL);
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface product=Other\ninterface\n"));

    HANDLE device = NULL;
    ASSERT_EQ(usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText), usbOk);
    EXPECT_NE(GetModuleHandleA("hid.dll"), (HMODULE)NULL);
    EXPECT_NE(GetModuleHandleA("setupapi.dll"), (HMODULE)NULL);
    ASSERT_NE(device, (HANDLE)NULL);

    char report[16] = {0};
    int length = 16;
    EXPECT_EQ(usbhidSetReport(device, report, 16), usbOk);
    EXPECT_EQ(usbhidGetReport(device, 0, report, &length), usbOk);
    std::vector<EmulatorReport> transfers = emulator.transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].device, 1);
    EXPECT_EQ(transfers[0].event, "set");
    EXPECT_EQ(transfers[0].length, 9);  // cut to the report's length
    EXPECT_EQ(transfers[1].device, 1);
    EXPECT_EQ(transfers[1].event, "get");
    usbhidCloseDevice(device);

    // The binding is kept: a second search needs no new load.
    device = NULL;
    EXPECT_EQ(usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText), usbOk);
    usbhidCloseDevice(device);

    // A failed search leaves the caller's handle as it was.
    ASSERT_EQ(emulator.command("unplug 1").compare(0, 2, "ok"), 0);
    HANDLE untouched = (HANDLE)(UINT_PTR)0x1234;
    device = untouched;
    EXPECT_EQ(usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText), usbNotFound);
    EXPECT_EQ(device, untouched);
}

std::string systemFolder()
{
    char folder[MAX_PATH];
    GetSystemDirectoryA(folder, MAX_PATH);
    return folder;
}

std::string systemHid()
{
    return systemFolder() + "\\hid.dll";
}

std::string lowered(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

std::string withoutCr(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

// A hid.dll or setupapi.dll planted beside the program is never loaded:
// the ones in the system folder (the emulator's, put there by the test
// run) are. The planted ones lack the functions, so a search through them
// would fail.
TEST(PlantedHidLibrary, BesideTheProgramIsNotLoaded)
{
    std::string folder = binDir() + "\\..\\hiddata-planted-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), NULL);
    const char *files[][2] = {{"hiddata_binding_probe.exe", "hiddata_binding_probe.exe"},
                              {"hiddata_partialhid.dll", "setupapi.dll"},
                              {"hiddata_partialhid.dll", "hid.dll"}};
    for (auto &file : files)
        ASSERT_TRUE(CopyFileA((binDir() + "\\" + file[0]).c_str(), (folder + "\\" + file[1]).c_str(), FALSE));
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = runProgram(folder + "\\hiddata_binding_probe.exe", {"search", "loaded", "loaded-setupapi"});
    for (auto &file : files)
        DeleteFileA((folder + "\\" + file[1]).c_str());
    RemoveDirectoryA(folder.c_str());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(lowered(withoutCr(run.out)), lowered("0\n" + systemHid() + "\n" + systemFolder() + "\\setupapi.dll\n"));
    EXPECT_NE(emulator.command("state 0").find("opens=1"), std::string::npos);
}

// The libraries' paths are built in a MAX_PATH buffer: a system folder
// that leaves room for "\setupapi.dll" (13 units, the longer name) and the
// terminator is used, one unit longer is a failed load (4; hid.dll still
// fits and is loaded), and so is a folder the system says doesn't fit,
// which is tried again on the next search. Each case is a probe process of
// its own, given the folder through its GetSystemDirectoryW import slot.
TEST(SystemFolderPath, BoundsOfTheLibraryPath)
{
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    struct Case {
        size_t folderLength;
        const char *result;
    } cases[] = {
        {MAX_PATH - 1 - 13, "0\n"},
        {MAX_PATH - 13, "4\n"},
    };
    for (const Case &c : cases) {
        std::string folder = "C:\\";
        folder += std::string(c.folderLength - folder.size(), 'h');
        ASSERT_EQ(folder.size(), c.folderLength);
        CreateDirectoryA(folder.c_str(), NULL);
        for (const char *dll : {"\\hid.dll", "\\setupapi.dll"})
            ASSERT_TRUE(CopyFileA((binDir() + dll).c_str(), (folder + dll).c_str(), FALSE));
        RunResult run = runProgram(binDir() + "\\hiddata_binding_probe.exe", {"folder", folder, "search", "loaded"});
        for (const char *dll : {"\\hid.dll", "\\setupapi.dll"})
            DeleteFileA((folder + dll).c_str());
        RemoveDirectoryA(folder.c_str());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(lowered(withoutCr(run.out)), lowered(c.result + folder + "\\hid.dll\n")) << c.folderLength;
    }
    RunResult run = runProgram(binDir() + "\\hiddata_binding_probe.exe",
                               {"folder-length", "300", "search", "loaded", "folder", "-", "search"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(withoutCr(run.out), "4\nnone\n0\n");
}

// The system folder's hid.dll replaced for one test: nothing else that
// loads it runs meanwhile (the test run's resource groups see to that),
// and the emulator's is put back afterwards.
class SystemHidReplaced : public testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(CopyFileA((binDir() + "\\hid.dll").c_str(), systemHid().c_str(), FALSE)); }
    bool replaceWith(const char *dll)
    {
        return CopyFileA((binDir() + "\\" + dll).c_str(), systemHid().c_str(), FALSE) != FALSE;
    }
    RunResult probe(const std::vector<std::string> &steps)
    {
        RunResult run = runProgram(binDir() + "\\hiddata_binding_probe.exe", steps);
        run.out = withoutCr(run.out);
        return run;
    }
};

TEST_F(SystemHidReplaced, LibraryThatFailsToLoadGivesFourAndIsTriedAgain)
{
    ASSERT_TRUE(replaceWith("hiddata_failinghid.dll"));
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = probe({"search", "search", "install", binDir() + "\\hid.dll", "search"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "4\n4\ninstalled\n0\n");
}

TEST_F(SystemHidReplaced, LibraryLackingAFunctionStaysRefused)
{
    ASSERT_TRUE(replaceWith("hiddata_partialhid.dll"));
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = probe({"search", "search"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "4\n4\n");
    // Refused before the search: the device was never opened.
    EXPECT_NE(emulator.command("state 0").find("opens=0"), std::string::npos);
}

}  // namespace
