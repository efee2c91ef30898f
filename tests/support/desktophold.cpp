// Keeps the Wine session's desktop in use for a whole test run.
//
// Wine closes a desktop a second after its last user has gone, and the next
// program that wants a window starts explorer.exe again. That explorer
// inherits the starting test's standard output, CTest's pipe, and keeps it
// open until the desktop closes once more: the test is counted as running
// for as long as any other Wine program in the prefix lives (88 s behind
// the service tests). Started by the test run with its output elsewhere,
// this program makes the desktop, and with it the one explorer, last until
// the session ends.
#include <windows.h>

int main()
{
    // Asking for the desktop window makes this thread one of its users.
    if (GetDesktopWindow() == NULL)
        return 1;
    Sleep(INFINITE);
    return 0;
}
