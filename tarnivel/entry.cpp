// placeholder
#include <windows.h>
extern "C" void WINAPI entryPoint() { ExitProcess(0); }
