// pindle's portable texts and number reader: see clitext.h.
#include "clitext.h"
#include <stdio.h>
#include <string.h>
#include "protocol.h"

// Turns typed text into byte values, and device reports and result codes into printable lines. Two
// number readers share scanNumber: readByteValue is strict and serves checkValues, while
// readTokenNumber takes whatever it can and serves hexread. checkValues leaves its text whole and
// hexread cuts it up, so a caller that needs both must check first. The two line formatters write
// into the caller's buffer and return the length that fitted.
const char usageLine[] = "Usage: pindle [clean|off|on x|reset|restart|write x y ...]\n";

const char helpText[] = "Usage: pindle [clean|off|on x|reset|restart|write x y ...]\n"
                        "  status          print the device's status line\n"
                        "  clean           send a heartbeat: the count starts again\n"
                        "  off             turn the timer off\n"
                        "  on [x]          count from x seconds (0: off); without x, the default delay\n"
                        "  reset           pull the computer's reset line for 250 ms: it restarts now\n"
                        "  restart         restart the device and wait until it is back\n"
                        "  write x y ...   send up to 8 bytes: the command byte, then its arguments\n"
                        "  --help, -h, /?  print this help\n"
                        "  --version       print pindle's version\n"
                        "Every command ends with the status line; bare pindle prints the usage line\n"
                        "first. Numbers from 0 to 255: 60, 0x3C or 074, commas or spaces between.\n";

// Shared by checkValues and hexread, so both split a text at the same places. A tab is no
// separator: it stays in the token, where readByteValue refuses it.
static bool isSeparator(char c)
{
    return c == ',' || c == ' ';
}

// The digit's value in base 16, or 16 for a character that is no digit.
static unsigned digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return (unsigned)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (unsigned)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return (unsigned)(c - 'A' + 10);
    // Not below any base scanNumber uses, so its single test against the base ends the scan here
    // too.
    return 16;
}

// The number in [p, limit) in one of hexread's forms: an optional sign,
// then 0x/0X hexadecimal, a leading 0 octal, otherwise decimal. Its
// magnitude is held just above 2^31 once it passes it: enough to know the
// limit, never an overflow, the same whatever the width of long.
struct ScannedNumber {
    bool negative;
    bool digits;  // any digit read
    uint64_t magnitude;
    const char *end;  // the first character that does not belong
};

static ScannedNumber scanNumber(const char *p, const char *limit)
{
    ScannedNumber n = {false, false, 0, p};
    if (p < limit && (*p == '+' || *p == '-'))
        n.negative = *p++ == '-';

    unsigned base = 10;
    // The prefix counts only with a hexadecimal digit behind it. A bare "0x" falls to the octal
    // branch, reads as 0 and stops at the x.
    if (limit - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p < limit && p[0] == '0') {
        // The 0 itself is not skipped, so a lone "0" still counts as having a digit.
        base = 8;
    }

    // One more than the magnitude of INT32_MIN, so both limits can still be told apart from what
    // lies beyond. Held here, the next step reaches at most 2147483649 * 16 + 15, far inside 64
    // bits.
    const uint64_t beyond = 2147483649u;
    for (unsigned digit; p < limit && (digit = digitValue(*p)) < base; p++) {
        n.digits = true;
        n.magnitude = n.magnitude * base + digit;
        if (n.magnitude > beyond)
            n.magnitude = beyond;
    }
    n.end = p;
    return n;
}

int32_t readTokenNumber(const char *token)
{
    const char *p = token;
    // Leading white space is skipped as the C library's readers skip it.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    ScannedNumber n = scanNumber(p, p + strlen(p));
    // 2147483648 does not fit int32_t, so it must not reach the cast and negation; INT32_MIN is
    // returned directly.
    if (n.negative)
        return n.magnitude >= 2147483648u ? INT32_MIN : -(int32_t)n.magnitude;
    return n.magnitude > INT32_MAX ? INT32_MAX : (int32_t)n.magnitude;
}

bool readByteValue(const char *token, size_t length, uint8_t *value)
{
    ScannedNumber n = scanNumber(token, token + length);
    // The digits test is needed beside the end test: for "" or "+" the scan does stop at the
    // token's end, yet no number was read.
    if (!n.digits || n.end != token + length || n.magnitude > 255 || (n.negative && n.magnitude != 0))
        return false;
    *value = (uint8_t)n.magnitude;
    return true;
}

int checkValues(const char *text, const char **refused, size_t *refusedLength)
{
    int count = 0;
    for (const char *p = text;;) {
        while (isSeparator(*p))
            p++;
        // Tested after the separators are skipped, so a trailing comma adds no value: "1, 2,"
        // counts 2.
        if (!*p)
            return count;
        const char *token = p;
        while (*p && !isSeparator(*p))
            p++;
        uint8_t value;
        if (!readByteValue(token, (size_t)(p - token), &value)) {
            *refused = token;
            *refusedLength = (size_t)(p - token);
            return -1;
        }
        count++;
    }
}

int hexread(uint8_t *destination, char *text, int maximum)
{
    int count = 0;
    char *p = text;
    // A null text stores nothing and gives 0.
    while (p && count < maximum) {
        while (isSeparator(*p))
            p++;
        if (!*p)
            break;
        char *token = p;
        while (*p && !isSeparator(*p))
            p++;
        // Ends the token and steps past the cut. At the end of the text p stays on the terminator,
        // and the next pass stops there.
        if (*p)
            *p++ = 0;
        // Out-of-range numbers wrap instead of being refused: "300" stores 44 and "-1" stores 255.
        destination[count++] = (uint8_t)(uint32_t)readTokenNumber(token);
    }
    return count;
}

// What snprintf left in a buffer of size bytes, given what it returned.
static int writtenLength(int wanted, size_t size)
{
    if (wanted < 0 || size == 0)
        return 0;
    // snprintf returns the length the whole text needed: 25 wanted in a buffer of 10 means 9
    // characters were kept.
    return (size_t)wanted < size ? wanted : (int)(size - 1);
}

const char *usbErrorMessage(int code)
{
    static char message[80];
    switch (code) {
    case usbAccessDenied:
        return "Access to device denied";
    case usbIoError:
        return "Communication error with device";
    case usbNotFound:
        return "The specified device was not found";
    default:
        snprintf(message, sizeof message, "Unknown USB error %d", code);
        return message;
    }
}

int formatStatusLine(const uint8_t *report, char *out, size_t size)
{
    unsigned buttons = report[7];
    // Bytes 2 and 3 form one number, low byte first: 0x2C and 0x01 print as 0300. The buttons
    // print from bit 7 down to bit 0.
    int length = snprintf(out, size, "Reset=%03d, autostart=%04d, EEPROM=[%02x:%02x], button=[%d%d%d%d%d%d%d%d]%s",
                          report[1], report[2] | report[3] << 8, report[6], report[5], buttons >> 7 & 1,
                          buttons >> 6 & 1, buttons >> 5 & 1, buttons >> 4 & 1, buttons >> 3 & 1, buttons >> 2 & 1,
                          buttons >> 1 & 1, buttons & 1, report[4] ? ", triggered.\n" : "\n");
    return writtenLength(length, size);
}

int formatWriteEcho(const uint8_t *report, int count, char *out, size_t size)
{
    int used = snprintf(out, size, "%d byte(s) sent:", count);
    // Starts at 1 because byte 0 is not echoed, so report must hold count + 1 bytes. Once the text
    // is cut short, used reaches size or more and the loop ends before size - used could wrap
    // around.
    for (int i = 1; i <= count && used >= 0 && (size_t)used < size; i++)
        used += snprintf(out + used, size - used, " 0x%02X=%03d", report[i], report[i]);
    if (used >= 0 && (size_t)used < size)
        used += snprintf(out + used, size - used, "\n");
    return writtenLength(used, size);
}

bool commandWordMatches(const char *argument, const char *word)
{
    for (;; argument++, word++) {
        char a = *argument, w = *word;
        if (a >= 'A' && a <= 'Z')
            a = (char)(a - 'A' + 'a');
        if (w >= 'A' && w <= 'Z')
            w = (char)(w - 'A' + 'a');
        // Also catches a mere prefix, since the shorter string's terminator differs from the
        // other's letter.
        if (a != w)
            return false;
        if (!a)
            return true;
    }
}

bool isHelpOption(const char *argument)
{
    return commandWordMatches(argument, "--help") || commandWordMatches(argument, "-h") ||
           commandWordMatches(argument, "/?");
}

bool isVersionOption(const char *argument)
{
    return commandWordMatches(argument, "--version");
}
