// The client side of the device host's control pipe (on Linux its control
// socket), shared by our setupapi.dll or hidapi stand-in, emuctl and the
// test library.
#pragma once
#include <string>

// The device pipe path (Linux: socket path) of interface index of an instance.
std::string emulatorDevicePath(const std::string &instance, int index);

#ifndef _WIN32
// The folder that holds an instance's sockets: $TARNIVEL_EMULATOR_DIR
// (default /tmp), then tarnivel-emu-<instance>.
std::string emulatorSocketDir(const std::string &instance);
// The control socket's path.
std::string emulatorControlPath(const std::string &instance);
// Connects a socket of the given type to path; -1 with errno set on
// failure (ENAMETOOLONG when the path doesn't fit a socket address).
int emulatorConnect(const std::string &path, int type);
#endif

// Sends one control line and returns the reply (lines ending in "\n"; the
// reply to "log" ends with the line "end"). False when no host answers.
bool emulatorExchange(const std::string &instance, const std::string &line, std::string &reply, unsigned waitMs = 2000);
