// The client side of the device host's control pipe, shared by our
// setupapi.dll, emuctl.exe and the test library.
#pragma once
#include <string>

// The device pipe path of interface index of an instance.
std::string emulatorDevicePath(const std::string &instance, int index);

// Sends one control line and returns the reply (lines ending in "\n"; the
// reply to "log" ends with the line "end"). False when no host answers.
bool emulatorExchange(const std::string &instance, const std::string &line, std::string &reply,
                      unsigned waitMs = 2000);
