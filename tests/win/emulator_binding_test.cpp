// Bound at run time by name, as Tarnivel binds hid.dll: the DLLs found must
// be ours from beside this program, with every entry point the programs use.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "emulator.h"

namespace {

// Cuts the module's full path before its last separator: C:\\t\\hid.dll gives C:\\t. The text is
// built from the returned length, so it does not depend on a closing zero.
std::string folderOf(HMODULE module)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/"));
}

TEST(EmulatorBinding, HidDllByNameIsOurs)
{
    HMODULE hid = LoadLibraryA("hid.dll");
    ASSERT_NE(nullptr, hid);
    // Checks where the loaded module lies, since a system hid.dll would load by this name just as
    // well.
    EXPECT_EQ(emulatorBinDir(), folderOf(hid));
    for (const char *name : {"HidD_GetHidGuid", "HidD_GetManufacturerString", "HidD_GetProductString",
                             "HidD_GetAttributes", "HidD_GetFeature", "HidD_SetFeature"})
        EXPECT_NE(nullptr, GetProcAddress(hid, name)) << name;
    // The 32-bit stdcall decoration, here 8 bytes of arguments, must not show in the export table;
    // lookups use the plain names.
    EXPECT_EQ(nullptr, GetProcAddress(hid, "HidD_GetAttributes@8"));
}

TEST(EmulatorBinding, SetupapiDllByNameIsOurs)
{
    HMODULE setupapi = LoadLibraryA("setupapi.dll");
    ASSERT_NE(nullptr, setupapi);
    EXPECT_EQ(emulatorBinDir(), folderOf(setupapi));
    for (const char *name :
         {"SetupDiGetClassDevsA", "SetupDiGetClassDevsW", "SetupDiEnumDeviceInterfaces",
          "SetupDiGetDeviceInterfaceDetailA", "SetupDiGetDeviceInterfaceDetailW", "SetupDiDestroyDeviceInfoList"})
        EXPECT_NE(nullptr, GetProcAddress(setupapi, name)) << name;
}

// A whole transfer through pointers looked up by name.
TEST(EmulatorBinding, TransferThroughLookedUpPointers)
{
    // The host must be up before the pipe is opened below, and it lives until the test's end.
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    HMODULE hid = LoadLibraryA("hid.dll");
    typedef BOOLEAN(WINAPI * Feature)(HANDLE, PVOID, ULONG);
    // The step through void * avoids compiler warnings about casting between unrelated function
    // types.
    Feature setFeature = (Feature)(void *)GetProcAddress(hid, "HidD_SetFeature");
    Feature getFeature = (Feature)(void *)GetProcAddress(hid, "HidD_GetFeature");
    ASSERT_TRUE(setFeature && getFeature);
    std::string path = "\\\\.\\pipe\\tarnivel-emu-" + emulator.name() + "-0";
    HANDLE device = CreateFileW(std::wstring(path.begin(), path.end()).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    // Report number 0, command 0x10, then the reset delay 33 and the autostart delay 4. The status
    // returns them in the opposite order: autostart in byte 5, reset in byte 6.
    uint8_t store[16] = {0, 0x10, 33, 4};
    ASSERT_TRUE(setFeature(device, store, sizeof store));
    uint8_t status[16] = {0};
    ASSERT_TRUE(getFeature(device, status, sizeof status));
    EXPECT_EQ(4, status[5]);
    EXPECT_EQ(33, status[6]);
    CloseHandle(device);
}

}  // namespace
