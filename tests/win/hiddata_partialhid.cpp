// A hid.dll that lacks HidD_SetFeature, the last of the six functions the
// binding looks up. None of these is ever called.
#include <windows.h>

extern "C" {
__declspec(dllexport) void WINAPI HidD_GetHidGuid(GUID *guid)
{
    ZeroMemory(guid, sizeof *guid);
}
__declspec(dllexport) BOOLEAN WINAPI HidD_GetManufacturerString(HANDLE, PVOID, ULONG)
{
    return FALSE;
}
__declspec(dllexport) BOOLEAN WINAPI HidD_GetProductString(HANDLE, PVOID, ULONG)
{
    return FALSE;
}
__declspec(dllexport) BOOLEAN WINAPI HidD_GetAttributes(HANDLE, PVOID)
{
    return FALSE;
}
__declspec(dllexport) BOOLEAN WINAPI HidD_GetFeature(HANDLE, PVOID, ULONG)
{
    return FALSE;
}
}
