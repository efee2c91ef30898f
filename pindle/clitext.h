// pindle's command-line texts: the number reader and the command words it reads,
// the lines it writes. Portable, no Windows header, so the native tests,
// the sanitizers and the fuzzers reach them.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The usage line printed ahead of the status when pindle gets no argument,
// and after the error line of an unknown command.
extern const char usageLine[];

// What --help prints: the usage line, then one line for each command and
// option.
extern const char helpText[];

// The options that print a text and open nothing. Like the command words
// they match in any letter case of ASCII letters.
bool isHelpOption(const char *argument);
bool isVersionOption(const char *argument);

// Cuts text in place at commas and spaces and stores the low 8 bits of each
// token's number into destination, at most maximum of them. A token's base
// follows its form (optional sign, then 0x/0X hexadecimal, leading 0 octal,
// otherwise decimal); reading stops at the first character that doesn't
// belong, a token without digits reads as 0, and numbers beyond the signed
// 32-bit range are held at its limits. Returns the count stored.
int hexread(uint8_t *destination, char *text, int maximum);

// The number one token reads as, by the rules above.
int32_t readTokenNumber(const char *token);

// One value that "on" or "write" takes: the length characters at token,
// a whole number in one of hexread's forms with nothing else in it (no
// white space either), from 0 to 255. False for anything else; a sign is
// read, so "+7" is 7 and "-0" is 0, but "-1" is refused, as are "300", "08"
// (8 is no octal digit), "0x" and "".
bool readByteValue(const char *token, size_t length, uint8_t *value);

// Checks every value in text, split as hexread splits it (commas and
// spaces), without cutting it. Returns how many values it holds (0 for
// none), or -1 when one of them is no value by readByteValue: *refused and
// *refusedLength then name the first such token.
int checkValues(const char *text, const char **refused, size_t *refusedLength);

// The message for a USB result code. Codes without a fixed text are
// formatted into one static 80-character buffer, valid until the next call.
const char *usbErrorMessage(int code);

// The status line, line end included, from a 9-byte status report.
// Returns the length written; out is always terminated (size > 0) and
// the text is cut short rather than overrun.
int formatStatusLine(const uint8_t *report, char *out, size_t size);

// The line that "write" prints after a successful send: the count, then each
// of report bytes 1 to count (at most 8), then the line end. Returns the
// length written, like formatStatusLine.
int formatWriteEcho(const uint8_t *report, int count, char *out, size_t size);

// True when argument is word, ignoring the case of ASCII letters.
bool commandWordMatches(const char *argument, const char *word);
