// What the emulated device was sent and what its timer does, for the
// tests of the shipped programs.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "emulator.h"

// What the device gets of a report: Tarnivel's 16-byte buffer is cut to
// the report's declared 9 bytes by hid.dll, as by the Windows class driver.
enum { deviceReportBytes = 9 };

// The heartbeat report: 9 zero bytes.
inline bool isHeartbeat(const EmulatorReport &r)
{
    if (r.event != "set" || r.length != deviceReportBytes || r.bytes.size() != deviceReportBytes)
        return false;
    for (uint8_t b : r.bytes)
        if (b != 0)
            return false;
    return true;
}

// The timer command with delay 0: what turns the device's timer off.
inline bool isTimerOff(const EmulatorReport &r)
{
    if (r.event != "set" || r.length != deviceReportBytes || r.bytes.size() != deviceReportBytes)
        return false;
    for (size_t i = 0; i < r.bytes.size(); i++)
        if (r.bytes[i] != (i == 1 ? 0x01 : 0))
            return false;
    return true;
}

inline bool isTransfer(const EmulatorReport &r)
{
    return r.event == "set" || r.event == "get" || r.event == "set-fail" || r.event == "get-fail";
}

// The transfers logged after the first `mark` (a test marks once a log).
inline std::vector<EmulatorReport> transfersAfterMark(const std::vector<EmulatorReport> &log)
{
    std::vector<EmulatorReport> out;
    bool marked = false;
    for (const EmulatorReport &r : log) {
        if (r.event == "mark")
            marked = true;
        else if (marked && isTransfer(r))
            out.push_back(r);
    }
    return out;
}

// off, autostart or counting, as the device host's state line for device
// 0 says; the whole line when it says none.
inline std::string timerState(Emulator &emulator)
{
    std::string line = emulator.command("state 0");
    size_t at = line.find(" timer=");
    if (at == std::string::npos)
        return line;
    at += 7;
    return line.substr(at, line.find(' ', at) - at);
}
