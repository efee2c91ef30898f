// One emulated reset timer: what the device does with each command report,
// how its counts run down, and the status report it answers with.
// Portable: no Windows header, so the native tests drive it with a stand-in clock.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Choices the protocol leaves to the device (see emulator/README.md).
enum {
    modelDefaultDelay = 60,       // seconds armed by the heartbeat report
    modelErasedValue = 255,       // both stored delays after erase-delays
    modelDefaultRestartMs = 1000  // off the bus after a restart command
};

enum ModelTimer { timerOff, timerAutostart, timerCounting };

struct DeviceModel {
    // Non-volatile memory.
    int eepromReset = 60;     // seconds
    int eepromAutostart = 0;  // minutes; 0 and 255 mean no autostart
    // Session: deadlines in host milliseconds, negative when not running.
    double countdownEndMs = -1;
    double autostartEndMs = -1;
    int triggered = 0;
    int buttons = 0;
    int byte8 = 0;
    int defaultDelay = modelDefaultDelay;
    int restartMs = modelDefaultRestartMs;  // negative: never comes back
    bool tailFf = false;                    // bytes 9.. of a longer read read 0xFF
    bool resetPressed = false;
    // On the bus or not; a restart sets backAtMs when it will return.
    bool plugged = true;
    double backAtMs = -1;
    // Bumped whenever the device leaves or joins the bus: open handles of
    // an older generation are dead.
    unsigned generation = 1;
};

// Power-up, replug and return after a restart: a fresh session. The count
// is off; a stored autostart delay starts the autostart wait.
void modelPowerUp(DeviceModel &device, double nowMs);

// Runs the clocks up to nowMs: autostart arming, firing, return after a
// restart. Appends the events ("fired", "restart-back") to events.
void modelTick(DeviceModel &device, double nowMs, std::vector<std::string> &events);

// One set-feature report (byte 0 the report id, byte 1 the command).
// Appends events ("reset-press", "reset-release", "restart-gone").
// Returns true when the stored delays changed.
bool modelCommand(DeviceModel &device, const uint8_t *report, int length, double nowMs,
                  std::vector<std::string> &events);

// Fills length bytes with the status report as of nowMs.
void modelStatus(const DeviceModel &device, double nowMs, uint8_t *report, int length);

ModelTimer modelTimer(const DeviceModel &device, double nowMs);
int modelResetSeconds(const DeviceModel &device, double nowMs);
int modelAutostartSeconds(const DeviceModel &device, double nowMs);

// Leaves or rejoins the bus on the control command (not a restart).
void modelUnplug(DeviceModel &device);
void modelReplug(DeviceModel &device, double nowMs);
