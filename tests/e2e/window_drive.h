// Driving the shipped Tarnivel.exe window from another process, as a user
// would: start it, find its window, read its controls, click its buttons.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct TarnivelRun {
    PROCESS_INFORMATION process{};
    HWND window = NULL;
};

// Starts bin/Tarnivel.exe (beside the test), or the program at `exe`,
// and waits for its window.
bool startTarnivel(TarnivelRun &run, DWORD timeoutMs = 15000, const std::string &exe = std::string());
// Closes the window and waits for the process; kills it if it hangs.
void stopTarnivel(TarnivelRun &run);

std::wstring textOf(HWND window, int id);
bool enabledOf(HWND window, int id);
int checkOf(HWND window, int id);
void setTextOf(HWND window, int id, const std::wstring &text);
// A click as the button sends it: WM_COMMAND with BN_CLICKED to the window.
void clickOn(HWND window, int id);
// Polls until the control's text satisfies the test or the time is up.
bool waitForText(HWND window, int id, bool (*test)(const std::wstring &), DWORD timeoutMs);
bool waitForTextEq(HWND window, int id, const std::wstring &text, DWORD timeoutMs);
// How long the window's thread takes to handle one message sent to it, in
// milliseconds (-1 when it did not answer within timeoutMs).
double sendTimedMs(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0, DWORD timeoutMs = 30000);
std::string narrow(const std::wstring &text);  // \uXXXX for non-ASCII
