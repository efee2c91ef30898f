// The emulated devices as the device host holds them: the scenario's
// interfaces, each with its device model, the report log, the control
// commands and the HID requests. Portable; the host adds pipes, threads
// and the clock around it.
#pragma once
#include <stdint.h>
#include <deque>
#include <string>
#include <vector>

#include "model.h"

struct InterfaceConfig {
    int vendorId = 0x16C0;
    int productId = 0x05DF;
    int version = 0x0100;
    std::vector<uint16_t> manufacturer;  // UTF-16 units
    std::vector<uint16_t> product;
    bool openable = true;
    bool manufacturerFails = false;
    bool productFails = false;
    bool detailFails = false;
    bool denied = false;  // present, but this user may not open it (Linux: node permissions)
};

struct EmulatedInterface {
    InterfaceConfig config;
    DeviceModel device;
    int failSets = 0;  // the next n transfers of each kind fail
    int failGets = 0;
    int shortGets = 0;  // the next n status replies come back one byte short
    int opens = 0;
};

enum { rigLogLimit = 100000, rigMaxInterfaces = 1024, rigMaxLine = 4096 };

struct Rig {
    std::vector<EmulatedInterface> interfaces;
    std::deque<std::string> log;         // the last rigLogLimit lines
    std::vector<std::string> unwritten;  // lines not yet appended to the log file
    bool keepUnwritten = false;
    // The one feature-report length the device takes, report id included;
    // 0 for any. The Linux host sets the device's 9: hidraw hands any length
    // to the device, which refuses another. On Windows hid.dll sizes it.
    int reportSize = 0;
    bool eepromChanged = false;  // the state file needs writing
    bool quit = false;
};

// Reads a scenario. On failure returns false and says which line and why.
bool rigParseScenario(Rig &rig, const std::string &text, std::string &error);

// The state file: one line per interface, "<index> <eeprom-reset> <eeprom-autostart>".
std::string rigStateText(const Rig &rig);
void rigLoadState(Rig &rig, const std::string &text);

// What the host's files need now: the log lines not yet in the log file,
// each ending in lineEnd, and the state file's text when the EEPROM has
// changed. Both count as written from now on.
struct RigFileWrites {
    std::string logLines;
    bool stateChanged = false;
    std::string stateText;
};
RigFileWrites rigTakeFileWrites(Rig &rig, const char *lineEnd);

// Starts every device's first session.
void rigPowerUp(Rig &rig, double nowMs);

// One control line; returns the reply text, lines ending in "\n".
std::string rigControl(Rig &rig, const std::string &line, double nowMs);

// A client opened or closed interface index; open returns the generation
// its handle belongs to.
unsigned rigOpen(Rig &rig, int index, double nowMs);
void rigClose(Rig &rig, int index, double nowMs);

// One HID request from a handle of the given generation. Writes the reply
// into reply (capacity wireMaxMessage) and returns its length, or -1 when
// the handle is dead (device gone) or the request malformed.
int rigRequest(Rig &rig, int index, unsigned generation, const uint8_t *request, int length, double nowMs,
               uint8_t *reply);

void rigTick(Rig &rig, double nowMs);

// Whether interface index should be served on its pipe right now.
bool rigServed(const Rig &rig, int index);

// Whether its path exists right now (Linux host: a socket that a denied
// interface answers with a refusal).
bool rigReachable(const Rig &rig, int index);

// A client was refused because the interface is denied; logs "open-denied".
void rigOpenDenied(Rig &rig, int index, double nowMs);

// Text of the "list" reply the setupapi side reads: "ok" then one token per
// listed interface, its index, with "d" appended when its detail data fails.
std::string rigListReply(const Rig &rig);

// Text of the "enumerate" reply the Linux stand-in reads, one line: "ok",
// then for each listed interface "<i>:<vid>:<pid>:<version>:<manufacturer>:<product>",
// numbers in hex, strings as their UTF-16 units in hex (4 digits each),
// "-" for a string that can't be read.
std::string rigEnumerateReply(const Rig &rig);

// Log line helpers, shared with the tests.
std::string rigHex(const uint8_t *bytes, int length);
bool rigValidInstanceName(const std::string &name);
// The lines of a text, split at '\n' and without it; a last line end adds
// no empty line.
std::vector<std::string> rigLines(const std::string &text);
