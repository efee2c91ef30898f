// The emulated device against a stand-in clock: what each command does, how the
// counts run down, firing, autostart and restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model.h"

namespace {

// A device with a clock the test moves by hand, starting at 0 ms. The constructor already powers
// the device up, so stored delays changed afterwards need another power-up, a restart or a replug
// before an autostart is counted from them.
struct Bench {
    DeviceModel device;
    std::vector<std::string> events;
    double now = 0;

    Bench() { modelPowerUp(device, now); }
    void send(std::vector<uint8_t> report) { modelCommand(device, report.data(), (int)report.size(), now, events); }
    // The clock jumps and the device gets a single tick at the new time. A large step therefore
    // acts as a late tick, not as many small ones.
    void advance(double ms)
    {
        now += ms;
        modelTick(device, now, events);
    }
    // The 0xEE filling makes a byte that modelStatus leaves unwritten stand out, where a zero
    // would look like a real answer.
    std::vector<uint8_t> status(int length = 9)
    {
        std::vector<uint8_t> report(length, 0xEE);
        modelStatus(device, now, report.data(), length);
        return report;
    }
};

// The state expected right after one report is sent to a freshly powered device. In the cases
// below 60 and 0 are the stored delays it starts with, so any other pair there was written by the
// command.
struct CommandCase {
    const char *name;
    std::vector<uint8_t> report;
    ModelTimer timer;
    int resetSeconds;
    int eepromReset, eepromAutostart;
    std::vector<std::string> events;
};

TEST(EmulatorModel, EachCommandHasItsEffect)
{
    const CommandCase cases[] = {
        {"heartbeat arms the default delay",
         {0, 0x00, 0, 0, 0, 0, 0, 0, 0},
         timerCounting,
         modelDefaultDelay,
         60,
         0,
         {}},
        {"timer with seconds", {0, 0x01, 30}, timerCounting, 30, 60, 0, {}},
        {"timer with 255 seconds", {0, 0x01, 255}, timerCounting, 255, 60, 0, {}},
        {"timer with 0 turns off", {0, 0x01, 0}, timerOff, 0, 60, 0, {}},
        {"store delays", {0, 0x10, 90, 5}, timerOff, 0, 90, 5, {}},
        {"erase delays", {0, 0xFD}, timerOff, 0, modelErasedValue, modelErasedValue, {}},
        {"reset line press", {0, 0xFF, 1}, timerOff, 0, 60, 0, {"reset-press"}},
        {"reset line release", {0, 0xFF, 0}, timerOff, 0, 60, 0, {"reset-release"}},
        {"other command bytes do nothing", {0, 0x42, 7, 7}, timerOff, 0, 60, 0, {}},
        {"a report without a command byte does nothing", {0}, timerOff, 0, 60, 0, {}},
        {"a 16-byte report works like 9",
         {0, 0x01, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         timerCounting,
         40,
         60,
         0,
         {}},
    };
    for (const CommandCase &c : cases) {
        // Each case gets its own device, so an armed count or an erased delay can't leak into the
        // next one.
        Bench run;
        run.send(c.report);
        EXPECT_EQ(c.timer, modelTimer(run.device, run.now)) << c.name;
        EXPECT_EQ(c.resetSeconds, modelResetSeconds(run.device, run.now)) << c.name;
        EXPECT_EQ(c.eepromReset, run.device.eepromReset) << c.name;
        EXPECT_EQ(c.eepromAutostart, run.device.eepromAutostart) << c.name;
        EXPECT_EQ(c.events, run.events) << c.name;
        // Holds for these commands because the restart command, which takes the device off the
        // bus, has a test of its own.
        EXPECT_TRUE(run.device.plugged) << c.name;
    }
}

TEST(EmulatorModel, StoreAndEraseReportAChangeOfTheStoredDelays)
{
    Bench run;
    uint8_t store[] = {0, 0x10, 1, 2}, erase[] = {0, 0xFD}, feed[] = {0, 0};
    // The return value tells commands that write the stored delays from those that only touch the
    // running count. The length passed must match each array: 4 bytes for the store, 2 for the
    // others.
    EXPECT_TRUE(modelCommand(run.device, store, 4, 0, run.events));
    EXPECT_TRUE(modelCommand(run.device, erase, 2, 0, run.events));
    EXPECT_FALSE(modelCommand(run.device, feed, 2, 0, run.events));
}

TEST(EmulatorModel, StatusReportCarriesEveryField)
{
    Bench run;
    // Each field gets its own value, so two bytes swapped in the report would show. Byte 5 is the
    // stored autostart delay and byte 6 the stored reset delay, the reverse of their order in the
    // store command.
    run.device.eepromReset = 0xB4;
    run.device.eepromAutostart = 0x05;
    run.device.triggered = 1;
    run.device.buttons = 0x93;
    run.device.byte8 = 0x5A;
    run.device.autostartEndMs = 300000;  // 300 s: 0x2C, 0x01
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0x2C, 0x01, 1, 0x05, 0xB4, 0x93, 0x5A}), run.status());
    std::vector<uint8_t> longer = run.status(16);
    // Bytes 9 to 15 of a 16-byte read. As status() fills the buffer with 0xEE first, the zeros
    // here were really written.
    EXPECT_EQ(std::vector<uint8_t>(7, 0), std::vector<uint8_t>(longer.begin() + 9, longer.end()));
    run.device.tailFf = true;
    longer = run.status(16);
    EXPECT_EQ(std::vector<uint8_t>(7, 0xFF), std::vector<uint8_t>(longer.begin() + 9, longer.end()));
    // A short read gets the leading bytes only, nothing written beyond.
    std::vector<uint8_t> shortRead(4, 0xEE);
    // The buffer has 4 bytes but only 3 are offered, so the last one must keep its 0xEE.
    modelStatus(run.device, run.now, shortRead.data(), 3);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0x2C, 0xEE}), shortRead);
}

TEST(EmulatorModel, CountdownRunsDownAndFires)
{
    Bench run;
    // The count is due at 3000 ms. The steps below look at 400, 1100 and 2100 ms, with 2.6, 1.9
    // and 0.9 seconds left, which read as 3, 2 and 1.
    run.send({0, 0x01, 3});
    EXPECT_EQ(3, run.status()[1]);
    run.advance(400);
    EXPECT_EQ(3, run.status()[1]);  // whole seconds, rounded up
    run.advance(700);
    EXPECT_EQ(2, run.status()[1]);
    run.advance(1000);
    EXPECT_EQ(1, run.status()[1]);
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(0, run.status()[4]);
    // Now at 3100 ms, past the due time: the event appears, the count reads 0 and byte 4 turns to
    // 1.
    run.advance(1000);
    EXPECT_EQ(std::vector<std::string>{"fired"}, run.events);
    EXPECT_EQ(timerOff, modelTimer(run.device, run.now));
    EXPECT_EQ(0, run.status()[1]);
    EXPECT_EQ(1, run.status()[4]);
    run.advance(10000);
    EXPECT_EQ(1u, run.events.size());  // fires once
}

TEST(EmulatorModel, HeartbeatStartsTheCountAgain)
{
    Bench run;
    // The first count would run out at 5000 ms. The second heartbeat at 4000 moves that to 9000,
    // so at 8000 nothing has fired and 1 second is left.
    run.device.defaultDelay = 5;
    run.send({0, 0});
    run.advance(4000);
    run.send({0, 0});
    run.advance(4000);
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(1, run.status()[1]);
    run.advance(1000);
    EXPECT_EQ(std::vector<std::string>{"fired"}, run.events);
}

TEST(EmulatorModel, AutostartArmsTheTimerWithTheStoredDelay)
{
    struct Case {
        int eepromReset, eepromAutostart;
        int autostartSeconds;  // at power-up
        int armedSeconds;      // right after autostart ran out
    };
    // The stored autostart delay is in minutes and the armed delay in seconds. 1 and 254 are the
    // ends of the range that counts, while 0 and 255 both mean no autostart. For the stored reset
    // delay 0 and 255 mean the default instead.
    const Case cases[] = {
        {120, 1, 60, 120},
        {120, 254, 254 * 60, 120},
        {255, 2, 120, modelDefaultDelay},  // erased reset delay: the default
        {0, 2, 120, modelDefaultDelay},
        {120, 0, 0, 0},    // no autostart
        {120, 255, 0, 0},  // erased: no autostart
    };
    for (const Case &c : cases) {
        DeviceModel device;
        device.eepromReset = c.eepromReset;
        device.eepromAutostart = c.eepromAutostart;
        // The stored delays must be in place before this call, which reads them. Starting at 1000
        // and not at 0 shows an end time that was worked out without the power-up time.
        modelPowerUp(device, 1000);
        std::vector<std::string> events;
        EXPECT_EQ(c.autostartSeconds, modelAutostartSeconds(device, 1000)) << c.eepromAutostart;
        EXPECT_EQ(0, modelResetSeconds(device, 1000));
        EXPECT_EQ(c.autostartSeconds ? timerAutostart : timerOff, modelTimer(device, 1000));
        // The exact moment autostart runs out, so the armed delay must still read in full. In the
        // cases without autostart this is the power-up time itself, and the tick must arm nothing.
        double end = 1000 + c.autostartSeconds * 1000.0;
        modelTick(device, end, events);
        EXPECT_EQ(0, modelAutostartSeconds(device, end));
        EXPECT_EQ(c.armedSeconds, modelResetSeconds(device, end)) << c.eepromReset << " " << c.eepromAutostart;
    }
}

TEST(EmulatorModel, ALateTickArmsBeforeItFires)
{
    DeviceModel device;
    device.eepromReset = 30;
    device.eepromAutostart = 1;
    modelPowerUp(device, 0);
    std::vector<std::string> events;
    // Autostart ends at 60000 ms and the 30-second count it arms ends at 90000. Had the count been
    // started from the tick's own time, 90005, it would still be running here.
    modelTick(device, 60000 + 30000 + 5, events);  // autostart and count both ran out
    EXPECT_EQ(std::vector<std::string>{"fired"}, events);
    EXPECT_EQ(1, device.triggered);
    // After firing the device waits for autostart again, counted from the firing.
    EXPECT_EQ(timerAutostart, modelTimer(device, 90005));
    // Asked at 90000 on purpose. Counted from the firing, exactly 60 seconds are left; counted
    // from the tick at 90005 it would be 60.005, which rounds up to 61.
    EXPECT_EQ(60, modelAutostartSeconds(device, 90000));
}

TEST(EmulatorModel, TimerCommandsEndAPendingAutostart)
{
    for (uint8_t command : {0x00, 0x01}) {
        Bench run;
        run.device.eepromAutostart = 3;
        modelPowerUp(run.device, run.now);
        ASSERT_EQ(timerAutostart, modelTimer(run.device, run.now));
        // The third byte is a delay only for command 0x01. The heartbeat, 0x00, ignores the 20 and
        // takes the default delay.
        run.send({0, command, 20});
        EXPECT_EQ(0, modelAutostartSeconds(run.device, run.now));
        EXPECT_EQ(command == 0 ? modelDefaultDelay : 20, modelResetSeconds(run.device, run.now));
    }
}

TEST(EmulatorModel, RestartLeavesTheBusAndComesBack)
{
    Bench run;
    // Set after power-up, so it shows only in the session that follows the restart: 2 minutes,
    // read as 120 seconds below.
    run.device.eepromAutostart = 2;
    run.device.triggered = 1;
    run.send({0, 0x01, 50});
    unsigned before = run.device.generation;
    run.send({0, 0xFE});
    EXPECT_EQ(std::vector<std::string>{"restart-gone"}, run.events);
    EXPECT_FALSE(run.device.plugged);
    // The generation changes as soon as the device leaves, so a handle opened before is dead
    // during the gap too, not just after the return.
    EXPECT_NE(before, run.device.generation);
    run.advance(modelDefaultRestartMs - 1);
    EXPECT_FALSE(run.device.plugged);
    run.advance(1);
    EXPECT_TRUE(run.device.plugged);
    EXPECT_EQ((std::vector<std::string>{"restart-gone", "restart-back"}), run.events);
    EXPECT_NE(before + 1, run.device.generation);  // a handle of the gone session stays dead
    // A fresh session: count off, autostart pending, the flag kept.
    EXPECT_EQ(timerAutostart, modelTimer(run.device, run.now));
    EXPECT_EQ(120, modelAutostartSeconds(run.device, run.now));
    EXPECT_EQ(1, run.device.triggered);
}

TEST(EmulatorModel, RestartThatNeverReturns)
{
    Bench run;
    // A negative restart time means no return is planned: an hour passes without one, and only the
    // replug brings the device back.
    run.device.restartMs = -1;
    run.send({0, 0xFE});
    run.advance(3600 * 1000.0);
    EXPECT_FALSE(run.device.plugged);
    EXPECT_EQ(std::vector<std::string>{"restart-gone"}, run.events);
    modelReplug(run.device, run.now);
    EXPECT_TRUE(run.device.plugged);
}

TEST(EmulatorModel, UnplugCancelsAPendingReturn)
{
    Bench run;
    run.send({0, 0xFE});
    // The device is already off the bus here. The unplug still counts, as it drops the return the
    // restart had planned.
    modelUnplug(run.device);
    run.advance(10000);
    EXPECT_FALSE(run.device.plugged);
}

TEST(EmulatorModel, ReplugStartsAFreshSession)
{
    Bench run;
    run.device.eepromAutostart = 1;
    run.send({0, 0x01, 100});
    modelUnplug(run.device);
    unsigned gone = run.device.generation;
    run.advance(5000);
    modelReplug(run.device, run.now);
    EXPECT_NE(gone, run.device.generation);
    EXPECT_EQ(0, modelResetSeconds(run.device, run.now));
    // Autostart is counted from the replug at 5000 ms, so the time spent unplugged isn't taken
    // off. The old count is dropped and not paused: it would have had 95 seconds left.
    EXPECT_EQ(60, modelAutostartSeconds(run.device, run.now));
}

}  // namespace
