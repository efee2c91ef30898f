// The portable half of the control window: see display.h.
#include "display.h"
#include "control.h"

// Turns device readings, service states and edit text into the window's texts, glyphs and limits,
// using only caller-supplied buffers and constant tables. Number texts pass through formatDecimal,
// and bounded writers cut them to the given size and terminate them. A status becomes glyphs that
// are pushed one by one onto the front of the strip. Nothing is kept between calls, so the strip's
// history lives in the caller's buffer. The removal question is built up in one buffer behind a
// shared length.
const char16_t textOff[] = u"Выкл";
const char16_t textUnknown[] = u"?";
const char16_t textNotFound[] = u"Не найдено";
// Static because only formatStoredDelay uses it; the three texts above get external linkage from
// their extern declarations in display.h.
static const char16_t textErased[] = u"---";

// serviceStateRow returns the first match, so each pair of state and stopFailed must appear once,
// with stopFailed as exactly 0 or 1.
static const ServiceStateRow serviceStateRows[] = {
    {serviceNotInstalled, 0, 1, u"Служба не установлена", 1, 0, u"Установить", u"Запустить"},
    {serviceRunning, 0, 0, u"Служба установлена и работает", 0, 1, u"Удалить", u"Остановить"},
    {serviceStopped, 0, 1, u"Служба установлена, но не работает", 1, 1, u"Удалить", u"Запустить"},
    {serviceStopped, 1, 1, u"Служба остановлена, таймер не выключен", 1, 1, u"Удалить", u"Запустить"},
};

static const char16_t textStopFailed[] = u"Служба остановилась, не выключив таймер: устройство может "
                                         u"продолжать отсчёт и перезагрузит компьютер, когда он кончится. "
                                         u"Нажмите «Выкл» или запустите службу снова.\n\n";
// This text and the next enclose the number, so the trailing and leading spaces matter: 5 gives
// "автозапуска: 5 мин."
static const char16_t textAutostartStored[] = u"В устройстве записана задержка автозапуска: ";
static const char16_t textAutostartClear[] =
    u" мин. После следующего включения устройство само начнёт отсчёт и перезагрузит компьютер, "
    u"который никто не будет сбрасывать. Чтобы убрать задержку, введите 0 в поле «Автозапуск, минуты» "
    u"и нажмите «Записать».\n\n";
static const char16_t textRemoveAnyway[] = u"Удалить службу?";

static void copyText(char16_t *out, int size, const char16_t *text)
{
    // With no room even for a terminator, nothing is written.
    if (size <= 0)
        return;
    int i = 0;
    for (; i < size - 1 && text[i] != 0; ++i)
        out[i] = text[i];
    out[i] = 0;
}

// The longest value, -2147483648, takes 11 units plus the terminator and exactly fills the 12-unit
// local buffer; only the final copy can truncate.
void formatDecimal(char16_t *out, int size, int32_t value)
{
    char16_t text[decimalTextSize];
    char16_t digits[decimalTextSize];
    // Work on the magnitude as unsigned so that INT32_MIN has one.
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    int count = 0;
    // Digits come out lowest first and are reversed below. Testing after the first pass makes 0
    // print as "0".
    do {
        digits[count++] = (char16_t)(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int n = 0;
    if (value < 0)
        text[n++] = u'-';
    while (count > 0)
        text[n++] = digits[--count];
    text[n] = 0;
    copyText(out, size, text);
}

void formatStoredDelay(char16_t *out, int size, int32_t value)
{
    if (value == 255)
        copyText(out, size, textErased);
    else if (value == 0)
        copyText(out, size, textOff);
    else
        formatDecimal(out, size, value);
}

void formatCountdowns(int32_t autostartCountdown, int32_t resetCountdown, char16_t *autostartText, char16_t *resetText,
                      int size)
{
    if (autostartCountdown > 0) {
        formatDecimal(autostartText, size, autostartCountdown);
        copyText(resetText, size, textOff);
    } else if (resetCountdown > 0) {
        copyText(autostartText, size, textOff);
        formatDecimal(resetText, size, resetCountdown);
    } else {
        copyText(autostartText, size, textOff);
        copyText(resetText, size, textOff);
    }
}

int stripGlyphs(int32_t buttonBits, char16_t glyphs[4])
{
    if (buttonBits == 0) {
        glyphs[0] = stripMacron;
        return 1;
    }
    int count = 0;
    // Walks the pairs from bits 7-6 down to 1-0: 0x90 is 10 01 00 00 and gives a full block, then
    // an upper half. Bits above the low byte are ignored, so 0x100 adds nothing.
    for (int shift = 6; shift >= 0; shift -= 2) {
        uint32_t pair = ((uint32_t)buttonBits >> shift) & 3u;
        if (pair != 0)
            glyphs[count++] = (pair & 2u) ? stripFullBlock : stripUpperHalf;
    }
    return count;
}

void stripAdd(char16_t out[stripBufferSize], const char16_t *current, char16_t c)
{
    out[0] = c;
    int i = 0;
    for (; i < stripKeptOld && current[i] != 0; ++i)
        out[1 + i] = current[i];
    out[1 + i] = 0;
}

int stripAddStatus(char16_t strip[stripBufferSize], int32_t buttonBits)
{
    char16_t glyphs[4];
    int count = stripGlyphs(buttonBits, glyphs);
    for (int i = 0; i < count; ++i) {
        // The new text is built apart because stripAdd reads the old strip while writing; building
        // in place would overwrite units not yet copied.
        char16_t next[stripBufferSize];
        stripAdd(next, strip, glyphs[i]);
        int j = 0;
        // Tests the unit just copied, so the terminator is copied too.
        do
            strip[j] = next[j];
        while (next[j++] != 0);
    }
    return count;
}

int32_t readEditNumber(const char16_t *text)
{
    const char16_t *p = text;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))
        ++p;
    bool negative = *p == u'-';
    if (*p == u'-' || *p == u'+')
        ++p;
    // Held one past 2^31 once beyond it: enough to know the limit, and
    // the count never overflows.
    uint32_t magnitude = 0;
    // "4294967301" reaches 429496730 after nine digits, so the tenth sets the held value and the
    // result is INT32_MAX.
    for (; *p >= u'0' && *p <= u'9'; ++p)
        magnitude = magnitude <= 214748364u ? magnitude * 10 + (uint32_t)(*p - u'0') : 2147483649u;
    if (negative)
        return magnitude >= 2147483648u ? INT32_MIN : -(int32_t)magnitude;
    return magnitude > 2147483647u ? INT32_MAX : (int32_t)magnitude;
}

int32_t clampDelay(int32_t value, int32_t lowest)
{
    if (value < lowest)
        return lowest;
    return value > delayHighest ? (int32_t)delayHighest : value;
}

// Heard at 0xFFFFFF00 and checked at 0x100, the age is 512 ms. An age of exactly 10000 ms is still
// current.
int32_t relayStatusExpired(uint32_t heardAtMs, uint32_t nowMs)
{
    return (uint32_t)(nowMs - heardAtMs) > (uint32_t)relayStatusLifeMs;
}

const ServiceStateRow *serviceStateRow(int32_t state, int32_t stopFailed)
{
    // Reduces any non-zero flag to 1 to match the table, and drops it for other states, which have
    // rows only with 0.
    int32_t failed = state == serviceStopped && stopFailed != 0;
    for (const ServiceStateRow &row : serviceStateRows)
        if (row.state == state && row.stopFailed == failed)
            return &row;
    return nullptr;
}

// Appends text at out[length], never past size - 1 units; always terminates.
static void appendText(char16_t *out, int size, int &length, const char16_t *text)
{
    for (int i = 0; text[i] != 0 && length < size - 1; ++i)
        out[length++] = text[i];
    out[length] = 0;
}

int32_t formatRemovalWarning(char16_t *out, int size, int32_t stopFailed, int32_t autostartMinutes)
{
    if (size <= 0)
        return 0;
    int length = 0;
    // Emptied before the early return, so the caller finds a valid empty string when there is no
    // warning.
    out[0] = 0;
    if (stopFailed == 0 && autostartMinutes == 0)
        return 0;
    if (stopFailed != 0)
        appendText(out, size, length, textStopFailed);
    if (autostartMinutes != 0) {
        char16_t minutes[decimalTextSize];
        formatDecimal(minutes, decimalTextSize, autostartMinutes);
        appendText(out, size, length, textAutostartStored);
        appendText(out, size, length, minutes);
        appendText(out, size, length, textAutostartClear);
    }
    appendText(out, size, length, textRemoveAnyway);
    return 1;
}
