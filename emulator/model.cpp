// One emulated reset timer: its commands, its counts and its status report.
#include "model.h"

#include <math.h>

namespace {

// The device's own copy of the codes, not devicelink's: a wrong code in the
// programs must fail against the emulator, not agree with it.
enum {
    commandHeartbeat = 0x00,
    commandTimer = 0x01,
    commandStoreDelays = 0x10,
    commandEraseDelays = 0xFD,
    commandRestart = 0xFE,
    commandResetLine = 0xFF,
};

// Zero and the erased value both count as "nothing stored": no autostart for the one delay,
// defaultDelay for the other.
bool storedDelaySet(int value)
{
    return value != 0 && value != modelErasedValue;
}

// Rounds up, so 1 ms left still reads as 1 second and 1500 ms as 2; zero means the deadline has
// passed or is not running. The limit is the largest value the caller's status field can hold.
int secondsLeft(double endMs, double nowMs, int limit)
{
    if (endMs < 0 || endMs <= nowMs)
        return 0;
    double seconds = ceil((endMs - nowMs) / 1000.0);
    return seconds > limit ? limit : (int)seconds;
}

// Counts from fromMs, the moment of the power-up or firing, which may lie before the current tick.
// A stored 2 gives fromMs + 120000.
void startAutostart(DeviceModel &device, double fromMs)
{
    device.autostartEndMs = storedDelaySet(device.eepromAutostart) ? fromMs + device.eepromAutostart * 60000.0 : -1;
}

}  // namespace

// The stored delays, triggered and the settings survive; the running counts and the reset line do
// not.
void modelPowerUp(DeviceModel &device, double nowMs)
{
    device.countdownEndMs = -1;
    device.resetPressed = false;
    startAutostart(device, nowMs);
}

void modelTick(DeviceModel &device, double nowMs, std::vector<std::string> &events)
{
    // A device off the bus runs no deadlines. It returns by itself when a restart set backAtMs;
    // after modelUnplug it stays away until modelReplug.
    if (!device.plugged) {
        if (device.backAtMs >= 0 && nowMs >= device.backAtMs) {
            double back = device.backAtMs;
            device.plugged = true;
            device.backAtMs = -1;
            device.generation++;
            // The session starts at the planned return time, not at this tick, so a late tick does
            // not stretch the autostart wait.
            modelPowerUp(device, back);
            events.push_back("restart-back");
        } else {
            return;
        }
    }
    // Handle the deadlines in time order, so a late tick still arms before
    // it fires.
    for (int guard = 0; guard < 4; guard++) {
        // With 2 minutes and 30 seconds stored and power-up at 0, a first tick at 200000 arms at
        // 120000, fires at 150000 and starts the next wait, ending at 270000. The guard limits one
        // call to four such steps; later ticks carry on from there.
        if (device.autostartEndMs >= 0 && nowMs >= device.autostartEndMs) {
            double at = device.autostartEndMs;
            device.autostartEndMs = -1;
            int delay = storedDelaySet(device.eepromReset) ? device.eepromReset : device.defaultDelay;
            device.countdownEndMs = at + delay * 1000.0;
            continue;
        }
        // A countdown stands still while an autostart wait runs, and the arming above then
        // replaces it.
        if (device.autostartEndMs < 0 && device.countdownEndMs >= 0 && nowMs >= device.countdownEndMs) {
            double at = device.countdownEndMs;
            device.countdownEndMs = -1;
            device.triggered = 1;
            events.push_back("fired");
            // The computer restarts; the device waits for autostart as at power-up.
            startAutostart(device, at);
            continue;
        }
        break;
    }
}

// Missing arguments read as zero, so a two-byte timer report stops the count. The caller should
// run modelTick first, or a deadline already passed is overwritten here without firing.
bool modelCommand(DeviceModel &device, const uint8_t *report, int length, double nowMs,
                  std::vector<std::string> &events)
{
    if (length < 2)
        return false;
    int argument1 = length > 2 ? report[2] : 0;
    int argument2 = length > 3 ? report[3] : 0;
    switch (report[1]) {
    case commandHeartbeat:
        device.autostartEndMs = -1;
        device.countdownEndMs = nowMs + device.defaultDelay * 1000.0;
        return false;
    case commandTimer:
        device.autostartEndMs = -1;
        device.countdownEndMs = argument1 == 0 ? -1 : nowMs + argument1 * 1000.0;
        return false;
    case commandStoreDelays:
        // Takes effect at the next autostart or arming; the running deadlines stay as they are.
        // True is returned even when the new values equal the old.
        device.eepromReset = argument1;
        device.eepromAutostart = argument2;
        return true;
    case commandEraseDelays:
        device.eepromReset = modelErasedValue;
        device.eepromAutostart = modelErasedValue;
        return true;
    case commandRestart:
        device.plugged = false;
        device.generation++;
        device.countdownEndMs = -1;
        device.autostartEndMs = -1;
        // A negative restartMs leaves no return time, so modelReplug has to bring the device back.
        // With 0 it returns at the next tick.
        device.backAtMs = device.restartMs < 0 ? -1 : nowMs + device.restartMs;
        events.push_back("restart-gone");
        return false;
    case commandResetLine:
        device.resetPressed = argument1 != 0;
        events.push_back(device.resetPressed ? "reset-press" : "reset-release");
        return false;
    default:
        return false;  // other command bytes do nothing
    }
}

ModelTimer modelTimer(const DeviceModel &device, double nowMs)
{
    if (device.autostartEndMs >= 0 && device.autostartEndMs > nowMs)
        return timerAutostart;
    if (device.countdownEndMs >= 0 && device.countdownEndMs > nowMs)
        return timerCounting;
    return timerOff;
}

int modelResetSeconds(const DeviceModel &device, double nowMs)
{
    // During the autostart wait the count reads zero even if a countdown deadline is set, in step
    // with modelTick.
    if (device.autostartEndMs >= 0)
        return 0;
    return secondsLeft(device.countdownEndMs, nowMs, 255);
}

int modelAutostartSeconds(const DeviceModel &device, double nowMs)
{
    return secondsLeft(device.autostartEndMs, nowMs, 65535);
}

void modelStatus(const DeviceModel &device, double nowMs, uint8_t *report, int length)
{
    uint8_t bytes[9] = {0};
    int autostart = modelAutostartSeconds(device, nowMs);
    bytes[1] = (uint8_t)modelResetSeconds(device, nowMs);
    bytes[2] = (uint8_t)(autostart & 0xFF);
    // The wait is sent low byte first: 300 seconds is 0x012C, so byte 2 is 0x2C and byte 3 is
    // 0x01. Byte 0 stays zero as the report id.
    bytes[3] = (uint8_t)(autostart >> 8);
    bytes[4] = (uint8_t)device.triggered;
    bytes[5] = (uint8_t)device.eepromAutostart;
    bytes[6] = (uint8_t)device.eepromReset;
    bytes[7] = (uint8_t)device.buttons;
    bytes[8] = (uint8_t)device.byte8;
    for (int i = 0; i < length; i++)
        report[i] = i < 9 ? bytes[i] : (device.tailFf ? 0xFF : 0);
}

void modelUnplug(DeviceModel &device)
{
    device.plugged = false;
    // Cancels a return still pending from a restart; otherwise modelTick would put the device back
    // on the bus.
    device.backAtMs = -1;
    device.generation++;
}

void modelReplug(DeviceModel &device, double nowMs)
{
    device.plugged = true;
    device.backAtMs = -1;
    device.generation++;
    modelPowerUp(device, nowMs);
}
