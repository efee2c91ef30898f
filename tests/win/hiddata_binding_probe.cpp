// Tarnivel's form of the search in a process of its own, for the binding
// tests that need another hid.dll in the system folder or one beside the
// program. Each argument is one step: "search" prints the search's result;
// "install <dll>" copies that file into the system folder as hid.dll and
// prints "installed" or "not installed"; "loaded" prints the full path of
// the hid.dll this process has loaded, or "none", "loaded-setupapi" the
// same for setupapi.dll; "folder <path>" makes
// GetSystemDirectoryW answer <path> from then on ("-": the real answer
// again), "folder-length <n>" makes it answer that a folder of n units
// does not fit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "hiddata.h"

static WCHAR standInFolder[1024];
static UINT standInLength;

// The search calls GetSystemDirectoryW through this import slot.
static UINT WINAPI standInGetSystemDirectoryW(LPWSTR buffer, UINT size)
{
    if (standInLength == 0) {
        typedef UINT(WINAPI * Real)(LPWSTR, UINT);
        FARPROC real = GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemDirectoryW");
        return reinterpret_cast<Real>(reinterpret_cast<void (*)()>(real))(buffer, size);
    }
    // As the system does: the length without the terminator when it fits,
    // the size needed with it when it doesn't, and nothing written then.
    if (standInLength >= size)
        return standInLength + 1;
    lstrcpyW(buffer, standInFolder);
    return standInLength;
}
extern "C" void *importGetSystemDirectoryW __asm__("__imp__GetSystemDirectoryW@8");
void *importGetSystemDirectoryW = (void *)standInGetSystemDirectoryW;

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "search") == 0) {
            HANDLE device = NULL;
            printf("%d\n", usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText));
            if (device)
                usbhidCloseDevice(device);
        } else if (strcmp(argv[i], "install") == 0 && i + 1 < argc) {
            char target[MAX_PATH];
            UINT length = GetSystemDirectoryA(target, MAX_PATH - 8);
            strcpy(target + length, "\\hid.dll");
            printf(CopyFileA(argv[++i], target, FALSE) ? "installed\n" : "not installed\n");
        } else if (strcmp(argv[i], "folder") == 0 && i + 1 < argc) {
            const char *folder = argv[++i];
            standInLength = strcmp(folder, "-") == 0 ? 0 : (UINT)strlen(folder);
            for (UINT k = 0; k <= standInLength && k < 1024; k++)
                standInFolder[k] = (WCHAR)(unsigned char)folder[k];
        } else if (strcmp(argv[i], "folder-length") == 0 && i + 1 < argc) {
            standInLength = (UINT)atoi(argv[++i]);
            standInFolder[0] = 0;
        } else if (strcmp(argv[i], "loaded") == 0 || strcmp(argv[i], "loaded-setupapi") == 0) {
            char path[MAX_PATH] = "none";
            HMODULE library = GetModuleHandleA(strcmp(argv[i], "loaded") == 0 ? "hid.dll" : "setupapi.dll");
            if (library != NULL)
                GetModuleFileNameA(library, path, MAX_PATH);
            printf("%s\n", path);
        }
    }
    return 0;
}
