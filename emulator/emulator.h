// Test-side client of the device emulator, for GoogleTest programs run
// under Wine or natively on Linux: starts a device host, drives it, reads
// its report log, and runs the programs under test.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

struct EmulatorReport {
    double ms;
    int device;
    std::string event;
    int length;                  // set/get lines; 0 otherwise
    std::vector<uint8_t> bytes;  // the bytes of set/get/set-fail lines
};

class Emulator {
public:
    Emulator();
    ~Emulator();
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    // Writes the scenario to a temporary file, starts devicehost.exe from
    // the test program's folder, waits until its control pipe answers and
    // sets TARNIVEL_EMULATOR for this process and its children. On Linux
    // it also puts the stand-in libhidapi-hidraw.so.0 first in the
    // children's LD_LIBRARY_PATH. statePath,
    // when given, is the host's EEPROM state file. instanceName, when given,
    // replaces the unique name (a service started by the service manager
    // doesn't see this environment and looks for the instance "default").
    // logPath, when given, is a file the host appends its report log to.
    bool start(const std::string &scenarioText, const std::string &statePath = std::string(),
               const std::string &instanceName = std::string(), const std::string &logPath = std::string());
    // The reply without its final line end ("error no host" when none answers).
    // An open shows in `state` and `log` once the host has seen the
    // connection, a moment after CreateFile returned in the client.
    std::string command(const std::string &line);
    std::vector<EmulatorReport> reports();
    std::vector<EmulatorReport> transfers();  // set, get, set-fail, get-fail, get-short only
    void stop();
    const std::string &name() const { return name_; }

private:
    // The platform's part (emulator.cpp, emulator_linux.cpp).
    static long processId();
    bool writeScenario(const std::string &text);  // to a new temporary file, scenarioPath_
    bool launchHost(const std::vector<std::string> &args);
    bool hostEnded(int waitMs);  // waits up to waitMs; true once the host is gone
    void useHost();              // points this process and its children at the host

    std::string name_;
    std::string scenarioPath_;
    void *process_ = nullptr;  // Windows: the host's process handle
    long pid_ = 0;             // Linux: the host's process id
};

// The running program's folder, without a trailing separator.
std::string emulatorBinDir();
#ifndef _WIN32
// The folder of the stand-in libhidapi-hidraw.so.0.
std::string emulatorLibDir();
#endif
// The text of a fixture in emulator/scenarios (empty if it cannot be read).
std::string emulatorScenario(const std::string &fileName);
// Parses the lines of a `log` reply.
std::vector<EmulatorReport> emulatorParseLog(const std::string &text);

struct RunResult {
    int exitCode;  // -1 when the program could not start or was killed at the timeout
    std::string out, err;
    double ms;
};
// Runs a program with no input and its output captured. On Linux exitCode
// is also -1 when a signal ended it.
RunResult runProgram(const std::string &exe, const std::vector<std::string> &args, int timeoutMs = 30000);
