// What the control window shows, computed without Windows: the button
// strip, the countdown and stored-delay texts, the write clamp and the
// service group's rows. Texts are UTF-16 (char16_t), so the same code runs
// in the program and natively under sanitizers; no C run-time is needed.
#pragma once
#include <stdint.h>

// Longest decimal text of a signed 32-bit value, terminator included.
enum { decimalTextSize = 12 };

// The strip keeps at most 15 characters; a 16-unit buffer holds the new
// character followed by at most 14 old ones and the terminator.
enum { stripLength = 15, stripBufferSize = 16, stripKeptOld = 14 };

enum {
    stripMacron = 0x00AF,     // a status with no button bits
    stripFullBlock = 0x2588,  // a pair 10 or 11
    stripUpperHalf = 0x2580,  // a pair 01
};

// Writes value in decimal ("%d": sign, no padding) into out, which holds
// size units; truncates rather than overflows, always terminates (size > 0).
void formatDecimal(char16_t *out, int size, int32_t value);

// Stored delay: 255 -> "---", 0 -> "Выкл", otherwise the decimal value.
void formatStoredDelay(char16_t *out, int size, int32_t value);

// The two countdown fields, by the rule: autostart pending shows the
// autostart count and "Выкл" for the reset count; otherwise a running
// reset count shows it; otherwise both read "Выкл".
void formatCountdowns(int32_t autostartCountdown, int32_t resetCountdown, char16_t *autostartText, char16_t *resetText,
                      int size);

// The characters one status adds to the strip, in the order they are
// added (each goes in front of the last): a macron when buttonBits is 0,
// else one block per non-zero pair of the low byte, bits 7-6 first.
// Returns how many (0 to 4) were written to glyphs.
int stripGlyphs(int32_t buttonBits, char16_t glyphs[4]);

// Builds the strip's next text into out: c, then at most the first 14
// units of current (the strip's present text), then the terminator.
void stripAdd(char16_t out[stripBufferSize], const char16_t *current, char16_t c);

// One status on the strip: its characters (stripGlyphs) each put in front
// of strip, which holds the strip's text and is left with the new one.
// Returns how many were added; with none the text is as it was.
int stripAddStatus(char16_t strip[stripBufferSize], int32_t buttonBits);

// The ranges the window's labels give for the two delays it writes: the
// reset delay no shorter than six heartbeats of the service (5 s each), so
// the device never fires between two of them while the service runs.
enum { resetDelayLowest = 30, autostartDelayLowest = 0, delayHighest = 254 };

// The number at the start of an edit's text, read as StrToIntW reads it
// (optional white space, an optional sign, decimal digits; 0 when there
// are none), but held at the signed 32-bit limits instead of wrapping: a
// pasted "4294967301" is no 5.
int32_t readEditNumber(const char16_t *text);

// The delay the write button sends for one edit's number: held to
// lowest-254. Only the low byte travels, so a pasted "-5" would otherwise
// arm a 251-second timer, and a "5" for "50" one shorter than a heartbeat.
int32_t clampDelay(int32_t value, int32_t lowest);

// Two service cycles: a relayed status not renewed for longer than this
// no longer shows a live countdown.
enum { relayStatusLifeMs = 10000 };

// Whether a status relayed at heardAtMs is too old at nowMs. Both come
// from the millisecond tick counter; the difference is taken modulo 2^32,
// so the counter's wrap every 49.7 days changes nothing.
int32_t relayStatusExpired(uint32_t heardAtMs, uint32_t nowMs);

// One row of the service group, chosen by the service state code and,
// for a stopped service, whether its last stop failed.
struct ServiceStateRow {
    int32_t state;
    int32_t stopFailed;
    int32_t readDeviceDirectly;
    const char16_t *caption;  // the service group's frame
    int32_t installEnabled;
    int32_t runEnabled;
    const char16_t *installText;
    const char16_t *runText;
};

// The row for a state of control.h; null for serviceUnknown or any other code, whose
// refresh leaves the service group and the reading mode as they were.
// stopFailed counts only for a stopped service.
const ServiceStateRow *serviceStateRow(int32_t state, int32_t stopFailed);

// Room for the removal's warning with both parts and the longest delay.
enum { removalWarningSize = 512 };

// The question "Удалить" asks before it removes: what may still reset the
// machine (a stop that could not turn the timer off; a stored autostart
// delay, with its minutes and how to clear it), then whether to go on.
// Returns 0, with out empty, when there is nothing to warn of.
int32_t formatRemovalWarning(char16_t *out, int size, int32_t stopFailed, int32_t autostartMinutes);

// Texts shared with the Windows side.
extern const char16_t textOff[];       // "Выкл"
extern const char16_t textUnknown[];   // "?"
extern const char16_t textNotFound[];  // "Не найдено"
