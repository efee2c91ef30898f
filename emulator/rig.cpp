// The device host's portable core: interfaces, report log, control commands and HID requests.
#include "rig.h"

#include <stdio.h>
#include <string.h>

#include "wire.h"

namespace {

// Carriage return counts as a blank, so text with Windows line ends parses the same. There is no
// quoting: a value cannot contain a space.
std::vector<std::string> splitWords(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            i++;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Decimal or 0x-hex, within [low, high].
bool parseNumber(const std::string &text, long low, long high, long &value)
{
    // value is written only on success. A sign is refused like any other non-digit, so negative
    // input fails whatever low is.
    if (text.empty() || text.size() > 12)
        return false;
    int base = 10;
    size_t i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    long result = 0;
    for (; i < text.size(); i++) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        result = result * base + digit;
        // Checking after each digit also prevents overflow: the largest high passed in this file
        // is 1000000, so the next step reaches at most 16000015, which fits a 32-bit long.
        if (result > high)
            return false;
    }
    if (result < low)
        return false;
    value = result;
    return true;
}

// Turns UTF-8 into the UTF-16 units the device strings are sent as. On failure units may hold the
// characters decoded so far, so callers must heed the result.
bool parseUtf8(const std::string &text, std::vector<uint16_t> &units)
{
    units.clear();
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = (unsigned char)text[i];
        unsigned long code;
        int extra;
        if (c < 0x80) {
            code = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else
            return false;
        // i + extra is the index of the character's last byte; a sequence cut off by the end of
        // the text is refused before the loop reads past it.
        if (i + extra >= text.size())
            return false;
        for (int k = 1; k <= extra; k++) {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives
            // 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        i += extra + 1;
        // Surrogate values are not characters of their own, and UTF-16 cannot express anything
        // above 0x10FFFF.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // Characters beyond 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
        // upper bits give D83D and lower ten bits DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back((uint16_t)(0xD800 + (code >> 10)));
            units.push_back((uint16_t)(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back((uint16_t)code);
        }
    }
    // The limit counts units, not characters, so a surrogate pair uses up two.
    return units.size() <= wireMaxUnits;
}

// Takes comma-separated hex units, such as "4b,d800". Unlike parseUtf8 it accepts lone surrogates
// and zero units, so a scenario can give a device a malformed string. Empty text means an empty
// string.
bool parseUnits(const std::string &text, std::vector<uint16_t> &units)
{
    units.clear();
    if (text.empty())
        return true;
    size_t start = 0;
    // The <= lets a trailing comma produce one more, empty unit, which is refused: for "41," start
    // becomes 3, equal to the size.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string unit = text.substr(start, comma - start);
        long value;
        if (unit.empty() || unit.size() > 4 || !parseNumber("0x" + unit, 0, 0xFFFF, value))
            return false;
        units.push_back((uint16_t)value);
        if (units.size() > wireMaxUnits)
            return false;
        start = comma + 1;
    }
    return true;
}

// Device-level fields, shared by the scenario line and the "set" command.
bool setDeviceField(DeviceModel &device, const std::string &field, const std::string &value, double nowMs)
{
    long number = 0;
    if (field == "restart-ms") {
        if (value == "never") {
            // A negative restartMs means the device does not come back after a restart.
            device.restartMs = -1;
            return true;
        }
        if (!parseNumber(value, 0, 600000, number))
            return false;
        device.restartMs = (int)number;
        return true;
    }
    if (field == "tail") {
        if (value == "ff")
            device.tailFf = true;
        else if (value == "00" || value == "0")
            device.tailFf = false;
        else
            return false;
        return true;
    }
    if (field == "reset-countdown") {
        if (!parseNumber(value, 0, 255, number))
            return false;
        // Stored as an end time, not as a remaining count: 30 at nowMs 5000 gives 35000. The
        // scenario parser passes 0 for nowMs, so its values are offsets until rigPowerUp adds the
        // clock. Zero turns the countdown off, which is stored as -1.
        device.countdownEndMs = number == 0 ? -1 : nowMs + number * 1000.0;
    } else if (field == "autostart") {
        if (!parseNumber(value, 0, 65535, number))
            return false;
        device.autostartEndMs = number == 0 ? -1 : nowMs + number * 1000.0;
    } else if (field == "default-delay") {
        if (!parseNumber(value, 1, 255, number))
            return false;
        device.defaultDelay = (int)number;
    } else {
        // The remaining fields are plain integers with the same range, 0 to 255, so only the
        // target differs. An unknown name leaves slot null and is refused.
        int *slot = field == "eeprom-reset"       ? &device.eepromReset
                    : field == "eeprom-autostart" ? &device.eepromAutostart
                    : field == "triggered"        ? &device.triggered
                    : field == "buttons"          ? &device.buttons
                    : field == "byte8"            ? &device.byte8
                                                  : nullptr;
        if (!slot || !parseNumber(value, 0, 255, number))
            return false;
        *slot = (int)number;
    }
    return true;
}

// A line goes into log, which the "log" command reads, and, when keepUnwritten is set, into
// unwritten, which waits for the log file. Each list drops its oldest lines beyond rigLogLimit, so
// neither grows without bound when nobody collects it.
void appendLog(Rig &rig, double nowMs, int index, const std::string &event)
{
    char stamp[48];
    snprintf(stamp, sizeof stamp, "%.3f %d ", nowMs, index);
    std::string line = stamp + event;
    rig.log.push_back(line);
    while (rig.log.size() > rigLogLimit)
        rig.log.pop_front();
    if (rig.keepUnwritten) {
        rig.unwritten.push_back(line);
        if (rig.unwritten.size() > rigLogLimit)
            rig.unwritten.erase(rig.unwritten.begin());
    }
}

void appendEvents(Rig &rig, double nowMs, int index, std::vector<std::string> &events)
{
    for (const std::string &event : events)
        appendLog(rig, nowMs, index, event);
    // Emptied here so that callers can pass the same vector to the next model call without logging
    // an event twice.
    events.clear();
}

const char *timerName(ModelTimer timer)
{
    return timer == timerAutostart ? "autostart" : timer == timerCounting ? "counting" : "off";
}

// The two running times are worked out for nowMs from their deadlines; the other device fields are
// as the last tick or command left them, since nothing is ticked here.
std::string stateReply(const EmulatedInterface &item, double nowMs)
{
    const DeviceModel &d = item.device;
    char text[320];
    snprintf(text, sizeof text,
             "ok reset=%d autostart=%d eeprom-reset=%d eeprom-autostart=%d triggered=%d buttons=%d "
             "byte8=%d timer=%s plugged=%d opens=%d\n",
             modelResetSeconds(d, nowMs), modelAutostartSeconds(d, nowMs), d.eepromReset, d.eepromAutostart,
             d.triggered, d.buttons, d.byte8, timerName(modelTimer(d, nowMs)), d.plugged ? 1 : 0, item.opens);
    return text;
}

// Returns the whole message's size, header included. A reply without payload passes null and 0,
// and then nothing is copied. The caller's buffer must have room for both parts.
int replyWith(uint8_t *reply, int code, const uint8_t *payload, int length)
{
    wirePutHeader(reply, code, length);
    if (length > 0)
        memcpy(reply + wireHeaderSize, payload, length);
    return wireHeaderSize + length;
}

// Each unit is sent low byte first whatever the host's byte order: 0x0416 goes out as 16 04. No
// closing zero is sent; the receiving side adds its own.
int replyUnits(uint8_t *reply, const std::vector<uint16_t> &units)
{
    int count = (int)units.size();
    wirePutHeader(reply, wireReplyOk, count * 2);
    for (int i = 0; i < count; i++) {
        reply[wireHeaderSize + 2 * i] = (uint8_t)(units[i] & 0xFF);
        reply[wireHeaderSize + 2 * i + 1] = (uint8_t)(units[i] >> 8);
    }
    return wireHeaderSize + count * 2;
}

}  // namespace

// Accepts 1 to 64 ASCII characters, tested by explicit ranges so that the locale has no say. The
// "mark" command uses the same test for its label, which therefore stays one word in the log.
bool rigValidInstanceName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// Empty lines inside the text are kept, so the scenario parser's line numbers match the file:
// "a\n\nb" gives three lines. A final line end adds no empty line, and a last line without one
// still counts.
std::vector<std::string> rigLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Two lower-case digits per byte with single blanks between, such as "00 fe", the form
// emulatorParseLog reads back. A length of 0 gives an empty string.
std::string rigHex(const uint8_t *bytes, int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < length; i++) {
        if (i)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// An interface's index is its position among the interface lines, and control commands, state file
// and log all use it. On failure rig keeps the interfaces read before the bad line, so it must not
// be used then. Text without interface lines is accepted and gives an empty rig.
bool rigParseScenario(Rig &rig, const std::string &text, std::string &error)
{
    rig.interfaces.clear();
    int lineNumber = 0;
    for (std::string line : rigLines(text)) {
        lineNumber++;
        size_t hash = line.find('#');
        // The comment is cut before the words are split, so no value can contain a "#" literally;
        // the -units options can still express it as 0023.
        if (hash != std::string::npos)
            line.erase(hash);
        std::vector<std::string> words = splitWords(line);
        if (words.empty())
            continue;
        char where[32];
        snprintf(where, sizeof where, "line %d: ", lineNumber);
        if (words[0] != "interface") {
            error = where + std::string("expected \"interface\"");
            return false;
        }
        if (rig.interfaces.size() >= rigMaxInterfaces) {
            error = where + std::string("too many interfaces");
            return false;
        }
        EmulatedInterface item;
        // The defaults go in before the options are read, so an option replaces them, and of two
        // options for the same field the later one wins.
        parseUtf8("kavrel", item.config.manufacturer);
        parseUtf8("Tarnivel", item.config.product);
        for (size_t w = 1; w < words.size(); w++) {
            const std::string &word = words[w];
            size_t eq = word.find('=');
            std::string key = word.substr(0, eq);
            std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
            long number = 0;
            bool ok = true;
            // A word without "=" can only be one of these flags; a known key without a value, such
            // as "vid", is an error.
            if (eq == std::string::npos) {
                if (key == "manufacturer-fails")
                    item.config.manufacturerFails = true;
                else if (key == "product-fails")
                    item.config.productFails = true;
                else if (key == "detail-fails")
                    item.config.detailFails = true;
                else if (key == "denied")
                    item.config.denied = true;
                else
                    ok = false;
            } else if (key == "vid" || key == "pid" || key == "version") {
                // When parsing fails, number is still 0 and is stored all the same, but the check
                // below then refuses the whole scenario.
                ok = parseNumber(value, 0, 0xFFFF, number);
                (key == "vid"   ? item.config.vendorId
                 : key == "pid" ? item.config.productId
                                : item.config.version) = (int)number;
            } else if (key == "manufacturer") {
                ok = parseUtf8(value, item.config.manufacturer);
            } else if (key == "product") {
                ok = parseUtf8(value, item.config.product);
            } else if (key == "manufacturer-units") {
                ok = parseUnits(value, item.config.manufacturer);
            } else if (key == "product-units") {
                ok = parseUnits(value, item.config.product);
            } else if (key == "openable") {
                ok = value == "yes" || value == "no";
                item.config.openable = value == "yes";
            } else {
                // Time 0 makes the countdown and autostart values offsets from power-up, because
                // the host's clock is not known here.
                ok = setDeviceField(item.device, key, value, 0);
            }
            if (!ok) {
                error = where + std::string("bad option \"") + word + "\"";
                return false;
            }
        }
        rig.interfaces.push_back(item);
    }
    return true;
}

// One line per interface: index, reset seconds, autostart minutes, so a fresh device gives "0 60
// 0". rigLoadState reads the same form.
std::string rigStateText(const Rig &rig)
{
    std::string text;
    for (size_t i = 0; i < rig.interfaces.size(); i++) {
        char line[64];
        snprintf(line, sizeof line, "%u %d %d\n", (unsigned)i, rig.interfaces[i].device.eepromReset,
                 rig.interfaces[i].device.eepromAutostart);
        text += line;
    }
    return text;
}

// Needs the interfaces to exist already, so it belongs after rigParseScenario; it must also
// precede rigPowerUp, where a stored autostart delay starts the wait. A line is checked as a whole
// before either value is set.
void rigLoadState(Rig &rig, const std::string &text)
{
    for (const std::string &line : rigLines(text)) {
        std::vector<std::string> words = splitWords(line);
        long index, reset, autostart;
        if (words.size() != 3 || !parseNumber(words[0], 0, rigMaxInterfaces - 1, index) ||
            !parseNumber(words[1], 0, 255, reset) || !parseNumber(words[2], 0, 255, autostart))
            continue;  // a damaged line keeps the scenario's values
        // The index can be within the general limit and still beyond this scenario, for instance
        // when the state file comes from one with more interfaces.
        if ((size_t)index >= rig.interfaces.size())
            continue;
        rig.interfaces[index].device.eepromReset = (int)reset;
        rig.interfaces[index].device.eepromAutostart = (int)autostart;
    }
}

// Hands over what is due for the files and clears it in the same step, so each log line and each
// change is given out once and the caller must keep or write the result. The state text is the
// full file, not a difference; several changes between two calls yield one text with the latest
// values.
RigFileWrites rigTakeFileWrites(Rig &rig, const char *lineEnd)
{
    RigFileWrites writes;
    for (const std::string &line : rig.unwritten)
        writes.logLines += line + lineEnd;
    rig.unwritten.clear();
    if (rig.eepromChanged) {
        rig.eepromChanged = false;
        writes.stateChanged = true;
        writes.stateText = rigStateText(rig);
    }
    return writes;
}

// To be called once, after the scenario and the state are loaded: a second call would add the
// clock again to deadlines that are already absolute.
void rigPowerUp(Rig &rig, double nowMs)
{
    for (EmulatedInterface &item : rig.interfaces) {
        // Scenario counts given explicitly stand; otherwise a fresh session.
        if (item.device.autostartEndMs < 0 && item.device.countdownEndMs < 0)
            modelPowerUp(item.device, nowMs);
        else {
            // A scenario value of 30 seconds is stored as 30000; with the clock at 2000 it becomes
            // a deadline of 32000. A negative value means not running and must stay as it is.
            if (item.device.autostartEndMs >= 0)
                item.device.autostartEndMs += nowMs;
            if (item.device.countdownEndMs >= 0)
                item.device.countdownEndMs += nowMs;
        }
    }
}

// Checks the index itself, so any number may be passed. A denied interface still counts as
// reachable; rigServed is the stricter test.
bool rigReachable(const Rig &rig, int index)
{
    if (index < 0 || (size_t)index >= rig.interfaces.size())
        return false;
    const EmulatedInterface &item = rig.interfaces[index];
    return item.config.openable && item.device.plugged;
}

bool rigServed(const Rig &rig, int index)
{
    return rigReachable(rig, index) && !rig.interfaces[index].config.denied;
}

// Only logs the attempt; the opens count is left alone, as it covers successful opens.
void rigOpenDenied(Rig &rig, int index, double nowMs)
{
    appendLog(rig, nowMs, index, "open-denied");
}

namespace {

// Four digits per unit without separators, so "K" becomes 004b. The "-" tells a string that fails
// to read from an empty one, which adds nothing.
void appendUnitsHex(std::string &text, const std::vector<uint16_t> &units, bool fails)
{
    if (fails) {
        text += '-';
        return;
    }
    char unit[8];
    for (uint16_t value : units) {
        snprintf(unit, sizeof unit, "%04x", value);
        text += unit;
    }
}

}  // namespace

// Each plugged interface adds index, vendor, product, version, manufacturer and product string,
// joined by colons, with the numbers in hex. Unplugged ones are left out but the others keep their
// index, so the numbering can have gaps.
std::string rigEnumerateReply(const Rig &rig)
{
    std::string text = "ok";
    for (size_t i = 0; i < rig.interfaces.size(); i++) {
        const EmulatedInterface &item = rig.interfaces[i];
        if (!item.device.plugged)
            continue;
        char head[64];
        snprintf(head, sizeof head, " %u:%x:%x:%x:", (unsigned)i, (unsigned)item.config.vendorId,
                 (unsigned)item.config.productId, (unsigned)item.config.version);
        text += head;
        appendUnitsHex(text, item.config.manufacturer, item.config.manufacturerFails);
        text += ':';
        appendUnitsHex(text, item.config.product, item.config.productFails);
    }
    return text + "\n";
}

// "ok 0 2d" means that interfaces 0 and 2 are on the bus and that 2 is marked detail-fails.
std::string rigListReply(const Rig &rig)
{
    std::string text = "ok";
    for (size_t i = 0; i < rig.interfaces.size(); i++) {
        if (!rig.interfaces[i].device.plugged)
            continue;
        text += ' ' + std::to_string(i);
        if (rig.interfaces[i].config.detailFails)
            text += 'd';
    }
    return text + "\n";
}

// Each reply ends with a line end, and failures start with "error". The commands without arguments
// come first and test the word count themselves, so "ping x" falls through to the table and is
// answered as an unknown command.
std::string rigControl(Rig &rig, const std::string &line, double nowMs)
{
    std::vector<std::string> words = splitWords(line);
    if (words.empty())
        return "error empty command\n";
    const std::string &command = words[0];
    if (command == "ping" && words.size() == 1)
        return "ok\n";
    if (command == "list" && words.size() == 1)
        return rigListReply(rig);
    if (command == "enumerate" && words.size() == 1)
        return rigEnumerateReply(rig);
    if (command == "quit" && words.size() == 1) {
        // Only raises a flag, so the caller still gets this reply.
        rig.quit = true;
        return "ok\n";
    }
    if (command == "clear-log" && words.size() == 1) {
        // Lines still waiting in unwritten are kept, so clearing the log takes nothing away from
        // the log file.
        rig.log.clear();
        return "ok\n";
    }
    if (command == "log" && words.size() == 1) {
        std::string text;
        for (const std::string &entry : rig.log)
            text += entry + "\n";
        // The closing "end" tells a reader that the log is complete; it cannot be mistaken for an
        // entry, as entries start with a time.
        return text + "end\n";
    }
    struct Shape {
        const char *name;
        size_t words;
    };
    // The word counts include the command itself. Each of these commands takes an interface index
    // as its second word, which is why the index can be checked once below.
    static const Shape shapes[] = {{"unplug", 2}, {"replug", 2},   {"restart", 2},  {"deny", 2},
                                   {"allow", 2},  {"fail-set", 3}, {"fail-get", 3}, {"set", 4},
                                   {"state", 2},  {"mark", 3},     {"short-get", 3}};
    const Shape *shape = nullptr;
    for (const Shape &candidate : shapes)
        if (command == candidate.name)
            shape = &candidate;
    if (!shape)
        return "error unknown command\n";
    if (words.size() != shape->words)
        return "error wrong number of arguments\n";
    long index;
    // The second test matters because the parser's bound is the general limit, not this rig's
    // number of interfaces; the reference below relies on it.
    if (!parseNumber(words[1], 0, rigMaxInterfaces, index) || (size_t)index >= rig.interfaces.size())
        return "error no interface " + words[1] + "\n";
    EmulatedInterface &item = rig.interfaces[index];
    if (command == "state")
        return stateReply(item, nowMs);
    if (command == "mark") {
        // A script's own point in time, on the log's clock.
        if (!rigValidInstanceName(words[2]))
            return "error bad mark\n";
        appendLog(rig, nowMs, (int)index, "mark " + words[2]);
        return "ok\n";
    }
    if (command == "unplug") {
        // A device that is off the bus but due back after a restart can still be unplugged; only
        // one with no return pending is refused.
        if (!item.device.plugged && item.device.backAtMs < 0)
            return "error not plugged\n";
        modelUnplug(item.device);
        appendLog(rig, nowMs, (int)index, "unplug");
        return "ok\n";
    }
    if (command == "replug") {
        if (item.device.plugged)
            return "error already plugged\n";
        modelReplug(item.device, nowMs);
        appendLog(rig, nowMs, (int)index, "replug");
        return "ok\n";
    }
    if (command == "restart") {
        // As after the device's own restart command: gone, back after restart-ms.
        if (!item.device.plugged)
            return "error not plugged\n";
        // Going through modelCommand gives the same state changes and events as a report from a
        // client, but no "set" line appears in the log.
        static const uint8_t restartReport[2] = {0, 0xFE};
        std::vector<std::string> events;
        modelCommand(item.device, restartReport, 2, nowMs, events);
        appendEvents(rig, nowMs, (int)index, events);
        return "ok\n";
    }
    if (command == "deny" || command == "allow") {
        // Acts through rigServed only. rigRequest does not look at the flag, so a handle opened
        // earlier keeps working.
        item.config.denied = command == "deny";
        return "ok\n";
    }
    if (command == "fail-set" || command == "fail-get" || command == "short-get") {
        long count;
        // The number replaces what was left of an earlier count rather than adding to it, so 0
        // cancels pending failures.
        if (!parseNumber(words[2], 0, 1000000, count))
            return "error bad count\n";
        (command == "fail-set" ? item.failSets : command == "fail-get" ? item.failGets : item.shortGets) = (int)count;
        return "ok\n";
    }
    // set
    int resetBefore = item.device.eepromReset, autostartBefore = item.device.eepromAutostart;
    if (!setDeviceField(item.device, words[2], words[3], nowMs))
        return "error bad field or value\n";
    // Comparing with the values from before means that setting a stored delay to what it already
    // was causes no write of the state file.
    if (item.device.eepromReset != resetBefore || item.device.eepromAutostart != autostartBefore)
        rig.eepromChanged = true;
    return "ok\n";
}

// The index is not checked here, so the caller must have done so. The returned generation belongs
// to this handle and goes into each rigRequest; once the device leaves or rejoins the bus it no
// longer matches.
unsigned rigOpen(Rig &rig, int index, double nowMs)
{
    EmulatedInterface &item = rig.interfaces[index];
    item.opens++;
    appendLog(rig, nowMs, index, "open");
    return item.device.generation;
}

// opens is not lowered: it is a running total of opens, not the number of handles open now.
void rigClose(Rig &rig, int index, double nowMs)
{
    appendLog(rig, nowMs, index, "close");
}

// Returns the reply's length, or -1 when there is no reply to send because the handle is dead or
// the request malformed. A transfer the device refuses is different: it gets a regular
// wireReplyFailed message.
int rigRequest(Rig &rig, int index, unsigned generation, const uint8_t *request, int length, double nowMs,
               uint8_t *reply)
{
    if (index < 0 || (size_t)index >= rig.interfaces.size())
        return -1;
    EmulatedInterface &item = rig.interfaces[index];
    if (!item.device.plugged || item.device.generation != generation)
        return -1;
    // The length in the header must match the bytes received exactly; the header size is tested
    // first so that wireLength has a full header to read.
    if (length < wireHeaderSize || wireLength(request) != length - wireHeaderSize)
        return -1;
    const uint8_t *payload = request + wireHeaderSize;
    int size = length - wireHeaderSize;
    std::vector<std::string> events;
    // Runs the clocks before the request is handled, so anything due by now is logged ahead of the
    // request's own line and the status is current.
    modelTick(item.device, nowMs, events);
    appendEvents(rig, nowMs, index, events);
    // Tested again because the tick works on the same device state these conditions read.
    if (!item.device.plugged || item.device.generation != generation)
        return -1;
    char head[32];
    switch (request[0]) {
    case wireOpAttributes: {
        const InterfaceConfig &c = item.config;
        // Low byte first, the order in which HidD_GetAttributes puts them together again: 0x1234
        // goes out as 34 12.
        uint8_t ids[6] = {(uint8_t)c.vendorId,         (uint8_t)(c.vendorId >> 8), (uint8_t)c.productId,
                          (uint8_t)(c.productId >> 8), (uint8_t)c.version,         (uint8_t)(c.version >> 8)};
        return replyWith(reply, wireReplyOk, ids, 6);
    }
    case wireOpManufacturer:
        if (item.config.manufacturerFails)
            return replyWith(reply, wireReplyFailed, nullptr, 0);
        return replyUnits(reply, item.config.manufacturer);
    case wireOpProduct:
        if (item.config.productFails)
            return replyWith(reply, wireReplyFailed, nullptr, 0);
        return replyUnits(reply, item.config.product);
    case wireOpSetFeature:
        // At least one byte is needed because payload[0] is read next. These requests are dropped
        // without a log line.
        if (size < 1 || size > wireMaxReport)
            return -1;
        // No report ids on this device: a report numbered otherwise is refused,
        // and so is one of another length where the device checks it.
        if (item.failSets > 0 || payload[0] != 0 || (rig.reportSize && size != rig.reportSize)) {
            // Only a report that would otherwise have been accepted uses up a planned failure.
            // Such a report gets here only while failSets is above zero, so the count cannot go
            // negative.
            if (payload[0] == 0 && (!rig.reportSize || size == rig.reportSize))
                item.failSets--;
            snprintf(head, sizeof head, "set-fail %d ", size);
            appendLog(rig, nowMs, index, head + rigHex(payload, size));
            return replyWith(reply, wireReplyFailed, nullptr, 0);
        }
        snprintf(head, sizeof head, "set %d ", size);
        // Logged before the model runs, so the "set" line stands ahead of the events it causes,
        // such as "reset-press".
        appendLog(rig, nowMs, index, head + rigHex(payload, size));
        if (modelCommand(item.device, payload, size, nowMs, events))
            rig.eepromChanged = true;
        appendEvents(rig, nowMs, index, events);
        return replyWith(reply, wireReplyOk, nullptr, 0);
    case wireOpGetFeature: {
        if (size < 1 || size > wireMaxReport)
            return -1;
        // Comes before the failGets test, so a malformed get does not use up a planned failure.
        if (payload[0] != 0 || (rig.reportSize && size != rig.reportSize)) {
            snprintf(head, sizeof head, "get-fail %d ", size);
            appendLog(rig, nowMs, index, head + rigHex(payload, size));
            return replyWith(reply, wireReplyFailed, nullptr, 0);
        }
        if (item.failGets > 0) {
            item.failGets--;
            // No bytes follow here, unlike in the case above, so emulatorParseLog returns the
            // length with an empty byte list.
            snprintf(head, sizeof head, "get-fail %d", size);
            appendLog(rig, nowMs, index, head);
            return replyWith(reply, wireReplyFailed, nullptr, 0);
        }
        uint8_t status[wireMaxReport];
        modelStatus(item.device, nowMs, status, size);
        // A reply cut short: the transfer "succeeds" with a byte missing.
        if (item.shortGets > 0 && size > 1) {
            item.shortGets--;
            snprintf(head, sizeof head, "get-short %d ", size);
            // The line names the size asked for but lists one byte fewer: for 9 it reads
            // "get-short 9" and eight bytes. HidD_GetFeature turns such a reply into a failure.
            appendLog(rig, nowMs, index, head + rigHex(status, size - 1));
            return replyWith(reply, wireReplyOk, status, size - 1);
        }
        snprintf(head, sizeof head, "get %d ", size);
        appendLog(rig, nowMs, index, head + rigHex(status, size));
        return replyWith(reply, wireReplyOk, status, size);
    }
    default:
        return -1;
    }
}

void rigTick(Rig &rig, double nowMs)
{
    std::vector<std::string> events;
    for (size_t i = 0; i < rig.interfaces.size(); i++) {
        // Unplugged devices are ticked too, because that is how one returns after a restart.
        // Logging inside the loop gives each event its own interface's index.
        modelTick(rig.interfaces[i].device, nowMs, events);
        appendEvents(rig, nowMs, (int)i, events);
    }
}
