// Tarnivel's form of the search in a process of its own, for the binding
// tests that need another hid.dll in the system folder or one beside the
// program. Each argument is one step: "search" prints the search's result;
// "install <dll>" copies that file into the system folder as hid.dll and
// prints "installed" or "not installed"; "loaded" prints the full path of
// the hid.dll this process has loaded, or "none".
#include <stdio.h>
#include <string.h>
#include "hiddata.h"

HANDLE deviceHandle;

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "search") == 0) {
            printf("%d\n", usbhidOpenDevice(deviceVendorId, vendorText, deviceProductId, productText));
            if (deviceHandle) {
                usbhidCloseDevice(deviceHandle);
                deviceHandle = NULL;
            }
        } else if (strcmp(argv[i], "install") == 0 && i + 1 < argc) {
            char target[MAX_PATH];
            UINT length = GetSystemDirectoryA(target, MAX_PATH - 8);
            strcpy(target + length, "\\hid.dll");
            printf(CopyFileA(argv[++i], target, FALSE) ? "installed\n" : "not installed\n");
        } else if (strcmp(argv[i], "loaded") == 0) {
            char path[MAX_PATH] = "none";
            HMODULE hid = GetModuleHandleA("hid.dll");
            if (hid != NULL)
                GetModuleFileNameA(hid, path, MAX_PATH);
            printf("%s\n", path);
        }
    }
    return 0;
}
