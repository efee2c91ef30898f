/* The trivial program again, but importing hid.dll and setupapi.dll as
   pindle does: what loading those two costs before any search. */
#include <windows.h>
#include <setupapi.h>
#include <hidsdi.h>
#include <stdio.h>

int main(void)
{
    GUID guid;
    HidD_GetHidGuid(&guid);
    SetupDiDestroyDeviceInfoList(INVALID_HANDLE_VALUE);
    printf("ok\n");
    return 0;
}
