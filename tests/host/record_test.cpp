// The reset record over sequences of boots, its text form, the events'
// table and the metrics text, natively under the sanitizers.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "events.h"
#include "metrics.h"
#include "resetrecord.h"

namespace {

// One session: the boot it runs in, the device's flag at its first status
// read, whether its stop was recorded, and what the start must raise and
// leave counted.
struct Session {
    const char *bootId;  // "" for a boot told by its time (Windows)
    int64_t bootTime;
    bool triggered;
    bool stopped;
    // The expected events as a bit mask, 0 for none.
    uint32_t events;
    // Totals after the session's start, carried over from the sessions before it, not what this
    // one adds.
    uint32_t resets, inARow, endedWithoutStop;
};

struct BootSequence {
    const char *name;
    const char *stored;  // the file as found; NULL none
    // Checked for the first session only, and only when stored is given; later sessions read back
    // what the test itself wrote.
    int parsed;          // what reading it gives
    std::vector<Session> sessions;
};

// recordSessionStart reports its events as bits, one at the position of each event id, so a single
// value can carry several.
const uint32_t reset = 1u << eventReset, noStop = 1u << eventNoStop;
const int64_t wrap = 4294967;  // a 32-bit millisecond tick count's wrap, in s (4294967.296)

// On a new boot the flag counts as a reset and also explains a missing stop, so only a new boot
// without the flag raises noStop. In ResetsInARowThenARunEnds, "c" therefore leaves resets at 2,
// puts inARow back to 0 and counts one end without stop. On the same boot the flag is old news and
// is not counted again, but a missing stop is. Times that differ by whole wraps are one boot: 3 *
// wrap + 1 is 12884902, next to three true wraps of 12884901.888 s.
const BootSequence sequences[] = {
    {"FirstBootWithoutFlag", NULL, recordParseOk, {{"a", 0, false, true, 0, 0, 0, 0}}},
    {"FlagOnANewBootCounts", NULL, recordParseOk,
     {{"a", 0, false, true, 0, 0, 0, 0}, {"b", 0, true, true, reset, 1, 1, 0}}},
    {"ResetsInARowThenARunEnds", NULL, recordParseOk,
     {{"a", 0, true, false, reset, 1, 1, 0},
      {"b", 0, true, false, reset, 2, 2, 0},
      {"c", 0, false, true, noStop, 2, 0, 1},
      {"d", 0, true, true, reset, 3, 1, 1}}},
    {"SameBootTwiceCountsNothing", NULL, recordParseOk,
     {{"a", 0, true, true, reset, 1, 1, 0}, {"a", 0, true, true, 0, 1, 1, 0}}},
    {"SameBootAfterADeathWithoutStop", NULL, recordParseOk,
     {{"a", 0, true, false, reset, 1, 1, 0}, {"a", 0, true, true, noStop, 1, 1, 1}}},
    {"NewBootAfterNoStopNoFlag", NULL, recordParseOk,
     {{"a", 0, false, false, 0, 0, 0, 0}, {"b", 0, false, true, noStop, 0, 0, 1}}},
    {"StopRecordedThenCleanBoot", NULL, recordParseOk,
     {{"a", 0, true, true, reset, 1, 1, 0}, {"b", 0, false, true, 0, 1, 0, 0}}},
    {"DamagedFileBeginsAfresh", "tarnivel-reset-record 1\nresets 5\nin-a-row 5\n", recordParseDamaged,
     {{"a", 0, true, true, reset, 1, 1, 0}}},
    {"FutureVersionBeginsAfresh", "tarnivel-reset-record 2\nresets 5\nsomething new\n", recordParseFuture,
     {{"a", 0, false, true, 0, 0, 0, 0}}},
    {"ForeignFileBeginsAfresh", "{\"resets\": 5, \"session-open\": 1}\n", recordParseForeign,
     {{"a", 0, false, true, 0, 0, 0, 0}}},
    {"BootsToldByTime", NULL, recordParseOk,
     {{"", 1700000000, true, false, reset, 1, 1, 0},
      {"", 1700000000 + bootTimeToleranceS, true, true, noStop, 1, 1, 1},  // read a moment apart
      {"", 1700000000 + wrap, true, true, 0, 1, 1, 1},                     // after a tick count's wrap
      {"", 1700000000 + 3 * wrap + 1, true, true, 0, 1, 1, 1},
      {"", 1700000000 + 600, true, true, reset, 2, 2, 1}}},  // a new boot ten minutes on
};

class BootSequences : public testing::TestWithParam<BootSequence> {};

// Plays the sessions one after another, passing the record on as text alone: each round parses the
// file, starts a session, perhaps stops it and formats the file again. A field lost in the text
// would thus spoil the counts of a later session.
TEST_P(BootSequences, RecordAcrossBoots)
{
    const BootSequence &sequence = GetParam();
    std::string file = sequence.stored ? sequence.stored : "";
    bool present = sequence.stored != NULL;
    // Moves on by an hour for each session, so that lastResetTime shows which session set it.
    int64_t wall = 1800000000;
    for (size_t i = 0; i < sequence.sessions.size(); i++) {
        const Session &session = sequence.sessions[i];
        SCOPED_TRACE("session " + std::to_string(i));
        ResetRecord stored;
        // Stays NULL without a file or when the file was refused; recordSessionStart then begins
        // with fresh counts.
        const ResetRecord *found = NULL;
        if (present) {
            int parsed = parseResetRecord(file.data(), file.size(), &stored);
            EXPECT_EQ(i == 0 ? sequence.parsed : recordParseOk, parsed);
            if (parsed == recordParseOk)
                found = &stored;
        }
        BootIdentity boot = {};
        strcpy(boot.id, session.bootId);
        boot.time = session.bootTime;
        ResetRecord next;
        // All bits set, a value no session expects, so that events left unwritten would show.
        uint32_t events = 0xFFFFFFFF;
        wall += 3600;
        recordSessionStart(found, &boot, session.triggered, wall, &next, &events);
        EXPECT_EQ(session.events, events);
        EXPECT_EQ(session.resets, next.resets);
        EXPECT_EQ(session.inARow, next.inARow);
        EXPECT_EQ(session.endedWithoutStop, next.endedWithoutStop);
        // A started session is saved as open. Finding it still open is how the next start knows
        // that no stop was recorded.
        EXPECT_EQ(1, next.sessionOpen);
        if (events & reset) {
            EXPECT_EQ(wall, next.lastResetTime);
        }
        // Leaving this out plays a sudden death: the file written below then keeps the session
        // open.
        if (session.stopped)
            recordSessionStop(&next);
        char text[512];
        size_t length = formatResetRecord(&next, text, sizeof text);
        // Zero means that the text did not fit, and going on with an empty file would only confuse
        // the sessions after it.
        ASSERT_NE(0u, length);
        file.assign(text, length);
        present = true;
    }
}

// The names become part of the test names, so they must be unique and made of ASCII letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Record, BootSequences, testing::ValuesIn(sequences),
                         [](const testing::TestParamInfo<BootSequence> &info) { return info.param.name; });

// Fills the fields with values that are hard to carry through text: the largest 32-bit count, the
// smallest and largest 64-bit times, a full 36-character id and a reason with a newline.
ResetRecord sampleRecord()
{
    ResetRecord record = {};
    record.resets = 4294967295u;
    record.inARow = 3;
    // The smallest 64-bit number has to be written as a difference, because 9223372036854775808
    // without its sign does not fit the signed type.
    record.lastResetTime = -9223372036854775807 - 1;
    record.endedWithoutStop = 7;
    strcpy(record.boot.id, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    record.boot.time = 9223372036854775807;
    record.sessionOpen = 1;
    record.checkStopped = 1;
    record.checkResetsInARow = 2;
    strcpy(record.checkReason, "disk full\nsecond line");
    return record;
}

TEST(RecordText, KeepsEveryFieldAndOneLinePerValue)
{
    ResetRecord record = sampleRecord();
    char text[512];
    size_t length = formatResetRecord(&record, text, sizeof text);
    ASSERT_NE(0u, length);
    EXPECT_EQ(strlen(text), length);
    ResetRecord back;
    ASSERT_EQ(recordParseOk, parseResetRecord(text, length, &back));
    EXPECT_EQ(record.resets, back.resets);
    EXPECT_EQ(record.inARow, back.inARow);
    EXPECT_EQ(record.lastResetTime, back.lastResetTime);
    EXPECT_EQ(record.endedWithoutStop, back.endedWithoutStop);
    EXPECT_STREQ(record.boot.id, back.boot.id);
    EXPECT_EQ(record.boot.time, back.boot.time);
    EXPECT_EQ(1, back.sessionOpen);
    EXPECT_EQ(1, back.checkStopped);
    EXPECT_EQ(2u, back.checkResetsInARow);
    // A newline in the reason would end the record's line early.
    EXPECT_STREQ("disk full?second line", back.checkReason);
}

TEST(RecordText, TooSmallABufferGivesNothing)
{
    ResetRecord record = sampleRecord();
    char text[512];
    size_t length = formatResetRecord(&record, text, sizeof text);
    // Runs up to and including length itself: the text would fit there but its ending zero would
    // not, so that capacity must fail too.
    for (size_t capacity = 0; capacity <= length; capacity++) {
        // One byte beyond the capacity passed in, kept as a guard.
        std::vector<char> small(capacity + 1, 'x');
        EXPECT_EQ(0u, formatResetRecord(&record, small.data(), capacity)) << capacity;
        EXPECT_EQ('x', small[capacity]);  // nothing beyond the capacity
    }
}

struct BadText {
    const char *name;
    // A std::string and not a plain pointer, because one case has a zero byte in the middle.
    std::string text;
    int result;
};

// A complete file with its keys in the order the reader insists on. The last line keeps its space
// after check-reason although the reason is empty.
std::string validText()
{
    return "tarnivel-reset-record 1\nresets 2\nin-a-row 1\nlast-reset 1800000000\nended-without-stop 0\n"
           "boot-id 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\nboot-time 0\nsession-open 1\ncheck-stopped 0\n"
           "check-resets-in-a-row 0\ncheck-reason \n";
}

// Changes the first place where from occurs. from must be in validText(): otherwise find gives
// npos and replace throws while badTexts is being set up, before a test has run.
std::string replaced(const std::string &from, const std::string &to)
{
    std::string text = validText();
    size_t at = text.find(from);
    return text.replace(at, from.size(), to);
}

// Without the full first key word a text is foreign; with it, a higher version is future and other
// faults are damage. The numbers sit just past their limits: 4294967296 is one more than 32 bits
// hold, 9223372036854775808 one more than a signed 64-bit time. The length 12 keeps the zero byte
// inside the string, and "\xe3" "e" is split so that the e is not read as a third hex digit.
const BadText badTexts[] = {
    {"Valid", validText(), recordParseOk},
    {"Empty", "", recordParseForeign},
    {"CutShort", validText().substr(0, validText().size() - 1), recordParseDamaged},
    {"CutInTheFirstLine", "tarnivel-reset-rec", recordParseForeign},
    {"MagicWithoutNewline", "tarnivel-reset-record 1", recordParseDamaged},
    {"CountTooLarge", replaced("resets 2", "resets 4294967296"), recordParseDamaged},
    {"CountNegative", replaced("resets 2", "resets -2"), recordParseDamaged},
    {"TimeOverflows", replaced("last-reset 1800000000", "last-reset 9223372036854775808"), recordParseDamaged},
    {"FlagNotZeroOrOne", replaced("session-open 1", "session-open 2"), recordParseDamaged},
    {"KeyMissing", replaced("in-a-row 1\n", ""), recordParseDamaged},
    {"KeysSwapped", replaced("resets 2\nin-a-row 1", "in-a-row 1\nresets 2"), recordParseDamaged},
    {"LineAfterTheLast", validText() + "extra 1\n", recordParseDamaged},
    {"ZeroByteInTheId", replaced("boot-id 0f1e", std::string("boot-id 0f\0e", 12)), recordParseDamaged},
    {"IdNotAscii", replaced("boot-id 0f1e", "boot-id 0f\xe3" "e"), recordParseDamaged},
    {"IdTooLong", replaced("boot-id 0f1e", "boot-id 0123456789abcdef0f1e"), recordParseDamaged},
    {"WindowsLineEnds", replaced("resets 2\n", "resets 2\r\n"), recordParseDamaged},
    {"VersionZero", replaced("record 1", "record 0"), recordParseDamaged},
    {"VersionNotANumber", replaced("record 1", "record one"), recordParseDamaged},
    {"NewerVersion", replaced("record 1", "record 17"), recordParseFuture},
    {"OtherFormat", "[record]\nresets=2\n", recordParseForeign},
};

class RecordTexts : public testing::TestWithParam<BadText> {};

TEST_P(RecordTexts, ReadOrRefusedWhole)
{
    const BadText &bad = GetParam();
    ResetRecord record;
    // Filled with a pattern so that the comparison with zeros below proves that a refused text
    // clears the whole record, and does not merely leave it alone.
    memset(&record, 0x5A, sizeof record);
    int result = parseResetRecord(bad.text.data(), bad.text.size(), &record);
    EXPECT_EQ(bad.result, result);
    if (result == recordParseOk) {
        EXPECT_EQ(2u, record.resets);
        EXPECT_STREQ("", record.checkReason);
        return;
    }
    // Refused: not one number of it taken.
    ResetRecord zero;
    // memset also clears the padding between the fields, which memcmp compares as well.
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, memcmp(&zero, &record, sizeof record));
    EXPECT_STRNE("read", recordParseText(result));
}

INSTANTIATE_TEST_SUITE_P(Record, RecordTexts, testing::ValuesIn(badTexts),
                         [](const testing::TestParamInfo<BadText> &info) { return info.param.name; });

TEST(Events, EveryIdHasItsFixedMessageIdAndSeverity)
{
    // Ids run from 1 to eventCount - 1; both neighbours of that range give NULL instead of an
    // entry.
    EXPECT_EQ(NULL, eventInfo(0));
    EXPECT_EQ(NULL, eventInfo(eventCount));
    EXPECT_STREQ("7bb678ab551d483a9e8c19e56b4af6e0", eventInfo(eventReset)->messageId);
    EXPECT_STREQ("c114d43cdb9d420c9d4d92255bdf39fa", eventInfo(eventBootMargin)->messageId);
    // journal priority and Windows type agree: err-error, warning-warning, others information.
    for (int event = 1; event < eventCount; event++) {
        const EventInfo *info = eventInfo(event);
        ASSERT_NE(nullptr, info);
        // A journal message id is 128 bits, written as 32 hex digits.
        EXPECT_EQ(32u, strlen(info->messageId));
        // Priority 3 goes with Windows type 1 and 4 with 2; notice (5) and info (6) both become
        // type 4, so the Windows type alone cannot tell them apart.
        int expected = info->priority == 3 ? 1 : info->priority == 4 ? 2 : 4;
        EXPECT_EQ(expected, info->windowsType) << event;
        // Comparing with the earlier events alone still covers each pair once.
        for (int other = 1; other < event; other++)
            EXPECT_STRNE(eventInfo(other)->messageId, info->messageId);
    }
    EXPECT_EQ(5, eventInfo(eventNoStop)->priority);
    EXPECT_EQ(6, eventInfo(eventFeedBack)->priority);
    EXPECT_EQ(3, eventInfo(eventSleepCounting)->priority);
}

// The cases set twice the time since boot against the autostart minutes in seconds plus the delay.
// 5 * 60 + 60 is 360, so 180 s, doubled to 360, still passes and 181 s, doubled to 362, is short.
// The last case sets 8000000000, more than 32 bits hold, against 15555.
TEST(Events, BootMargin)
{
    struct Case {
        uint32_t sinceBoot, autostart, delay;
        bool shortMargin;
    } cases[] = {
        {600, 0, 60, false},         // no autostart, no warning
        {100, 5, 60, false},         // 360 s against 200
        {180, 5, 60, false},         // 360 s against 360: not under
        {181, 5, 60, true},          // 360 s against 362
        {4000000000u, 255, 255, true},  // no overflow
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.shortMargin, bootMarginShort(c.sinceBoot, c.autostart, c.delay)) << c.sinceBoot;
}

TEST(Metrics, HealthLinesOnlyWhenOnAndNothingWhenTooSmall)
{
    // Filled by position, so a field added or moved in MetricsValues shifts these values. The
    // version ends in a quote and a backslash, the characters a label value must escape.
    MetricsValues values = {true, 3, 1, 1800000000, 1800000300, 12, "1.0.0\"\\", false, true, false};
    char text[4096];
    size_t length = formatMetrics(&values, text, sizeof text);
    ASSERT_NE(0u, length);
    EXPECT_EQ(strlen(text), length);
    // The line ends on both sides make this match a whole line, so neither a comment naming the
    // metric nor a value such as 30 would pass.
    EXPECT_NE(nullptr, strstr(text, "\ntarnivel_resets_total 3\n"));
    EXPECT_NE(nullptr, strstr(text, "\ntarnivel_info{version=\"1.0.0\\\"\\\\\"} 1\n"));
    EXPECT_EQ(nullptr, strstr(text, "tarnivel_healthy"));
    values.healthOn = true;
    // The text has grown by the health lines, so length is taken anew for the capacities tried
    // below.
    length = formatMetrics(&values, text, sizeof text);
    EXPECT_NE(nullptr, strstr(text, "\ntarnivel_healthy 1\n"));
    EXPECT_NE(nullptr, strstr(text, "\ntarnivel_health_set_aside 0\n"));
    // Steps of 7 sample the capacities from 0 up to length. None of them leaves room for the text
    // and its ending zero, so each must give 0 and not a cut text.
    for (size_t capacity = 0; capacity <= length; capacity += 7)
        EXPECT_EQ(0u, formatMetrics(&values, text, capacity)) << capacity;
}

}  // namespace
