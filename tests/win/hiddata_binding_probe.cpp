// Tarnivel's form of the search in a process of its own, for the binding
// tests that need hid.dll missing or incomplete. Each argument is one step:
// "search" prints the search's result; "install <dll>" copies that file
// beside this program as hid.dll and prints "installed" or "not installed".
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
            DWORD length = GetModuleFileNameA(NULL, target, MAX_PATH);
            while (length > 0 && target[length - 1] != '\\')
                length--;
            strcpy(target + length, "hid.dll");
            printf(CopyFileA(argv[++i], target, FALSE) ? "installed\n" : "not installed\n");
        }
    }
    return 0;
}
