// DeviceStatus for the tests' assertions: equal when all seven fields are,
// printed field by field when not.
#pragma once
#include <ostream>
#include "protocol.h"

// gtest's EXPECT_EQ compares through this operator, so a field added to DeviceStatus has to be
// added here too, or tests would pass although it differs.
inline bool operator==(const DeviceStatus &a, const DeviceStatus &b)
{
    return a.resetCountdown == b.resetCountdown && a.autostartCountdown == b.autostartCountdown &&
           a.eepromResetDelay == b.eepromResetDelay && a.eepromAutostartDelay == b.eepromAutostartDelay &&
           a.triggeredLastSession == b.triggeredLastSession && a.statusByte8 == b.statusByte8 &&
           a.buttonBits == b.buttonBits;
}

// gtest finds this operator when it reports a mismatch; it names the same seven fields as the
// comparison, so whatever differed can be seen in the output.
inline std::ostream &operator<<(std::ostream &out, const DeviceStatus &s)
{
    return out << "{reset " << s.resetCountdown << ", autostart " << s.autostartCountdown << ", stored reset "
               << s.eepromResetDelay << ", stored autostart " << s.eepromAutostartDelay << ", triggered "
               << s.triggeredLastSession << ", byte 8 " << s.statusByte8 << ", buttons " << s.buttonBits << "}";
}
