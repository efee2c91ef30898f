// The window's display rules: strip, countdowns, stored delays, the write
// clamp and the service group rows, through the functions the window uses.
#include <gtest/gtest.h>
#include <string>
#include "display.h"
#include "control.h"

static std::u16string text(const char16_t *t)
{
    return std::u16string(t);
}

TEST(Decimal, FormatsLikePercentD)
{
    struct Case {
        int32_t value;
        const char16_t *expected;
    } cases[] = {
        {0, u"0"},
        {7, u"7"},
        {254, u"254"},
        {-1, u"-1"},
        {65535, u"65535"},
        {2147483647, u"2147483647"},
        {INT32_MIN, u"-2147483648"},
    };
    for (const Case &c : cases) {
        char16_t out[decimalTextSize];
        formatDecimal(out, decimalTextSize, c.value);
        EXPECT_EQ(text(out), text(c.expected)) << c.value;
    }
}

TEST(Decimal, SmallBufferIsCutNotOverrun)
{
    char16_t out[4] = {u'x', u'x', u'x', u'x'};
    formatDecimal(out, 3, -12345);
    EXPECT_EQ(text(out), u"-1");
    EXPECT_EQ(out[3], u'x');
}

TEST(StoredDelay, ErasedOffOrValue)
{
    struct Case {
        int32_t value;
        const char16_t *expected;
    } cases[] = {
        {255, u"---"}, {0, u"Выкл"}, {60, u"60"}, {1, u"1"}, {254, u"254"}, {256, u"256"},
    };
    for (const Case &c : cases) {
        char16_t out[256];
        formatStoredDelay(out, 256, c.value);
        EXPECT_EQ(text(out), text(c.expected)) << c.value;
    }
}

TEST(Countdowns, AutostartFirstThenResetElseOff)
{
    struct Case {
        int32_t autostart, reset;
        const char16_t *autostartText, *resetText;
    } cases[] = {
        {120, 45, u"120", u"Выкл"}, {0, 45, u"Выкл", u"45"},  {0, 0, u"Выкл", u"Выкл"},
        {-5, -7, u"Выкл", u"Выкл"}, {-1, 30, u"Выкл", u"30"}, {65535, 0, u"65535", u"Выкл"},
    };
    for (const Case &c : cases) {
        char16_t a[decimalTextSize], r[decimalTextSize];
        formatCountdowns(c.autostart, c.reset, a, r, decimalTextSize);
        EXPECT_EQ(text(a), text(c.autostartText)) << c.autostart << " " << c.reset;
        EXPECT_EQ(text(r), text(c.resetText)) << c.autostart << " " << c.reset;
    }
}

// One status on a strip, through the window's own step.
static std::u16string applyStatus(const std::u16string &strip, int32_t bits, int *added = nullptr)
{
    char16_t buffer[stripBufferSize] = {};
    strip.copy(buffer, stripLength);
    int n = stripAddStatus(buffer, bits);
    if (added)
        *added = n;
    return buffer;
}

TEST(Strip, GlyphsPerStatus)
{
    const char16_t M = stripMacron, F = stripFullBlock, H = stripUpperHalf;
    struct Case {
        int32_t bits;
        std::u16string added;
    } cases[] = {
        {0, {M}},
        {0x01, {H}},
        {0x02, {F}},
        {0x03, {F}},
        {0x40, {H}},
        {0x80, {F}},
        {0x90, {F, H}},  // pair 7-6 = 10 first, then 5-4 = 01, which ends up leftmost
        {0xFF, {F, F, F, F}},
        {0x55, {H, H, H, H}},
        {0x1B, {H, F, F}},  // pairs 00 01 10 11
        {0x100, {}},        // bits above the low byte add nothing
        {(int32_t)0x80000000, {}},
    };
    for (const Case &c : cases) {
        int added = -1;
        EXPECT_EQ(applyStatus(u"", c.bits, &added), std::u16string(c.added.rbegin(), c.added.rend())) << c.bits;
        EXPECT_EQ(added, (int)c.added.size()) << c.bits;
    }
}

// A full strip takes every character of a status, the oldest dropped; a
// status that adds none leaves it whole.
TEST(Strip, FullStripKeepsTheNewestFifteen)
{
    const char16_t M = stripMacron, F = stripFullBlock, H = stripUpperHalf;
    std::u16string full(15, M);
    EXPECT_EQ(applyStatus(full, 0xFF), std::u16string(4, F) + std::u16string(11, M));
    EXPECT_EQ(applyStatus(full, 0x1B), std::u16string({F, F, H}) + std::u16string(12, M));
    int added = -1;
    EXPECT_EQ(applyStatus(full, 0x100, &added), full);
    EXPECT_EQ(added, 0);
}

TEST(Strip, FifteenMacronsThen0x90)
{
    std::u16string strip;
    for (int i = 0; i < 15; ++i)
        strip = applyStatus(strip, 0);
    EXPECT_EQ(strip, std::u16string(15, stripMacron));
    strip = applyStatus(strip, 0x90);
    std::u16string expected = {stripUpperHalf, stripFullBlock};
    expected += std::u16string(13, stripMacron);
    EXPECT_EQ(strip, expected);
}

TEST(Strip, KeepsAtMostFourteenOldUnits)
{
    std::u16string longer(40, u'a');
    char16_t out[stripBufferSize];
    stripAdd(out, longer.c_str(), u'b');
    EXPECT_EQ(text(out), u"b" + std::u16string(14, u'a'));
    stripAdd(out, u"", u'c');
    EXPECT_EQ(text(out), u"c");
}

// The write button's two delays: the reset delay held to 30-254, so no
// typo stores one shorter than the heartbeats can keep up with, the
// autostart delay to 0-254.
TEST(WriteClamp, HeldToTheLabelsRanges)
{
    struct Case {
        int32_t in, reset, autostart;
    } cases[] = {
        {300, 254, 254}, {255, 254, 254}, {254, 254, 254}, {60, 60, 60},       {31, 31, 31},
        {30, 30, 30},    {29, 30, 29},    {20, 30, 20},    {5, 30, 5},         {1, 30, 1},
        {0, 30, 0},      {-1, 30, 0},     {-5, 30, 0},     {INT32_MIN, 30, 0}, {INT32_MAX, 254, 254},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(clampDelay(c.in, resetDelayLowest), c.reset) << c.in;
        EXPECT_EQ(clampDelay(c.in, autostartDelayLowest), c.autostart) << c.in;
    }
}

// An edit's number as StrToIntW reads it, but never wrapped round.
TEST(WriteClamp, EditNumberHeldAtTheLimits)
{
    struct Case {
        const char16_t *text;
        int32_t value;
    } cases[] = {
        {u"", 0},
        {u"60", 60},
        {u"007", 7},
        {u"  42", 42},
        {u"\t+9", 9},
        {u"-5", -5},
        {u"12abc", 12},
        {u"abc", 0},
        {u"-", 0},
        {u"+-3", 0},
        {u"1 2", 1},
        {u"2147483647", INT32_MAX},
        {u"2147483648", INT32_MAX},
        {u"4294967301", INT32_MAX},  // StrToIntW wraps this to 5
        {u"4294967296", INT32_MAX},
        {u"99999999999999999999999999", INT32_MAX},
        {u"-2147483648", INT32_MIN},
        {u"-2147483649", INT32_MIN},
        {u"-4294967301", INT32_MIN},
        {u"\uFF15", 0},  // a full-width five is no digit here
    };
    for (const Case &c : cases)
        EXPECT_EQ(readEditNumber(c.text), c.value) << "case " << (&c - cases);
    std::u16string longest(255, u'9');
    EXPECT_EQ(readEditNumber(longest.c_str()), INT32_MAX);
}

TEST(RelayStatusLife, MoreThanTenSecondsAcrossTheTickWrap)
{
    struct Case {
        uint32_t heard, now;
        int32_t expired;
    } cases[] = {
        {1000, 1000, 0},
        {1000, 11000, 0},
        {1000, 11001, 1},
        {1000, 60000, 1},
        // The counter wrapped in between: 6000 ms have passed, then 10001.
        {0xFFFFF000u, 0x00000770u, 0},
        {0xFFFFF000u, 0x00001711u, 1},
        {0xFFFFFFFFu, 0x0000270Fu, 0},
        {0xFFFFFFFFu, 0x00002711u, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(relayStatusExpired(c.heard, c.now), c.expired) << c.heard << " " << c.now;
}

// The service group follows the state by its rules, not a copy of the
// table: the install button removes once installed and is off while the
// service runs; the run button stops a running service, starts a stopped
// one and is off without a service; only a running service relays; a
// stopped service whose stop failed says so, a failed stop counting for
// no other state. Any other code leaves the group as it was: no row.
TEST(ServiceRows, FollowTheRulesOfEachStateCode)
{
    const int32_t codes[] = {
        serviceUnknown, serviceNotInstalled, serviceStopped, 2, 3, serviceRunning, 5, 7, 100, INT32_MIN, INT32_MAX};
    for (int32_t stopFailed : {0, 1})
        for (int32_t code : codes) {
            const ServiceStateRow *row = serviceStateRow(code, stopFailed);
            bool known = code == serviceNotInstalled || code == serviceStopped || code == serviceRunning;
            ASSERT_EQ(row != nullptr, known) << code;
            if (!row)
                continue;
            bool installed = code != serviceNotInstalled, running = code == serviceRunning;
            bool failed = code == serviceStopped && stopFailed;
            EXPECT_EQ(row->state, code);
            EXPECT_EQ(row->readDeviceDirectly, running ? 0 : 1) << code;
            EXPECT_EQ(row->installEnabled, running ? 0 : 1) << code;
            EXPECT_EQ(row->runEnabled, installed ? 1 : 0) << code;
            EXPECT_EQ(text(row->installText), installed ? u"Удалить" : u"Установить") << code;
            EXPECT_EQ(text(row->runText), running ? u"Остановить" : u"Запустить") << code;
            EXPECT_EQ(text(row->caption), !installed ? u"Служба не установлена"
                                          : running  ? u"Служба установлена и работает"
                                          : failed ? u"Служба остановлена, таймер не выключен"
                                                   : u"Служба установлена, но не работает")
                << code << " " << stopFailed;
        }
}

// The removal's question: nothing without a cause; each cause in its own
// words, the delay in minutes, then the question; a short buffer is cut,
// never overrun.
TEST(RemovalWarning, SaysEachCauseThenAsks)
{
    char16_t out[removalWarningSize];
    EXPECT_EQ(0, formatRemovalWarning(out, removalWarningSize, 0, 0));
    EXPECT_EQ(text(out), u"");
    struct Case {
        int32_t stopFailed, minutes;
        bool stopPart, autostartPart;
    } cases[] = {{1, 0, true, false}, {0, 5, false, true}, {1, 254, true, true}};
    for (const Case &c : cases) {
        ASSERT_EQ(1, formatRemovalWarning(out, removalWarningSize, c.stopFailed, c.minutes));
        std::u16string said = text(out);
        EXPECT_EQ(said.find(u"не выключив таймер") != std::u16string::npos, c.stopPart) << c.minutes;
        std::u16string delay = u"задержка автозапуска: " + std::u16string(c.minutes == 5 ? u"5" : u"254") + u" мин.";
        EXPECT_EQ(said.find(delay) != std::u16string::npos, c.autostartPart) << c.minutes;
        EXPECT_EQ(said.find(u"введите 0") != std::u16string::npos, c.autostartPart) << c.minutes;
        EXPECT_EQ(said.substr(said.size() - 15), u"Удалить службу?") << c.minutes;
    }
    char16_t small[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(1, formatRemovalWarning(small, 6, 1, 5));
    EXPECT_EQ(text(small), std::u16string(u"Служб"));
    EXPECT_EQ(small[6], u'x');
}
