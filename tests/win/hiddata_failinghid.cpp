// A hid.dll that refuses to load: its entry point fails the attach, so
// LoadLibrary gives no module.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
