// The health file's verdict over sequences of cycles: each case is the
// settings, the record's check-caused resets in a row, and the steps with
// what each must answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events.h"
#include "health.h"
#include "namedcases.h"

namespace {

enum { feed = healthFeed, hold = healthHold };
const bool readable = true, absent = false;

struct Step {
    int64_t atMs;  // monotonic
    bool readable;
    int64_t mtime;  // opaque: only changes count
    int result;
    int event;
};

struct HealthCase {
    const char *name;
    HealthSettings settings;
    uint32_t checkResetsInARow;
    std::vector<Step> steps;
    int64_t beganMs = 0;  // the service's start, before the first step; 0: none
};

const HealthSettings on120 = {true, 120, 0, false};
const HealthSettings on120Grace600 = {true, 120, 600, false};
const HealthSettings dry120 = {true, 120, 0, true};
const HealthSettings off = {false, 120, 600, false};

const int64_t hourNs = 3600LL * 1000000000;
const int64_t t0 = 1000000;  // the monotonic clock does not start at 0

const std::vector<HealthCase> healthCases = {
    // Off: feeds whatever the file does, and says nothing, even with a record
    // that would set checks aside.
    {"OffFeedsAndSaysNothing", off, 5, {{t0, absent, 0, feed, 0}, {t0 + 900000, absent, 0, feed, 0}}},
    // A touch every 30 s: fed throughout.
    {"TouchedEveryThirtySeconds",
     on120,
     0,
     {{t0, readable, 1, feed, 0},
      {t0 + 30000, readable, 2, feed, 0},
      {t0 + 60000, readable, 3, feed, 0},
      {t0 + 150000, readable, 4, feed, 0},
      {t0 + 269000, readable, 4, feed, 0},
      {t0 + 270000, readable, 5, feed, 0}}},
    // Missed touches short of the whole maximum age are no failure; the
    // whole age without a change is, once; a touch ends it at once.
    {"StaleForTheWholeAgeThenTouched",
     on120,
     0,
     {{t0, readable, 1, feed, 0},
      {t0 + 30000, readable, 2, feed, 0},
      {t0 + 149999, readable, 2, feed, 0},
      {t0 + 150000, readable, 2, hold, eventCheckFailed},
      {t0 + 155000, readable, 2, hold, 0},
      {t0 + 400000, readable, 2, hold, 0},
      {t0 + 405000, readable, 3, feed, eventHealthyAgain},
      {t0 + 410000, readable, 3, feed, 0},
      {t0 + 525000, readable, 3, hold, eventCheckFailed}}},
    // A file that never appears fails after the age; its creation is a touch.
    {"NeverThereThenCreated",
     on120,
     0,
     {{t0, absent, 0, feed, 0},
      {t0 + 119000, absent, 0, feed, 0},
      {t0 + 120000, absent, 0, hold, eventCheckFailed},
      {t0 + 125000, readable, 7, feed, eventHealthyAgain}}},
    // A file gone for a moment keeps its last time: back unchanged is no touch.
    {"GoneAndBackUnchangedIsNoTouch",
     on120,
     0,
     {{t0, readable, 1, feed, 0},
      {t0 + 10000, readable, 2, feed, 0},
      {t0 + 60000, absent, 0, feed, 0},
      {t0 + 100000, readable, 2, feed, 0},
      {t0 + 130000, readable, 2, hold, eventCheckFailed}}},
    // A file left from before the start is no touch: the age runs from the start.
    {"LeftFromBeforeIsNoTouch",
     on120,
     0,
     {{t0, readable, 42, feed, 0},
      {t0 + 115000, readable, 42, feed, 0},
      {t0 + 120000, readable, 42, hold, eventCheckFailed}}},
    // Nothing counts in the grace: the age runs from its end at the earliest.
    {"GraceThenTheWholeAge",
     on120Grace600,
     0,
     {{t0, absent, 0, feed, 0},
      {t0 + 600000, absent, 0, feed, 0},
      {t0 + 719000, absent, 0, feed, 0},
      {t0 + 720000, absent, 0, hold, eventCheckFailed}}},
    // A program that starts late in the grace and touches from then on.
    {"LateStarterInTheGrace",
     on120Grace600,
     0,
     {{t0, absent, 0, feed, 0},
      {t0 + 590000, readable, 1, feed, 0},
      {t0 + 700000, readable, 2, feed, 0},
      {t0 + 819000, readable, 2, feed, 0},
      {t0 + 820000, readable, 2, hold, eventCheckFailed}}},
    // Touched with the wall clock an hour ahead, then an hour behind, then
    // back: each is a change, none reads as old or fresh.
    {"WallClockJumpsEitherWay",
     on120,
     0,
     {{t0, readable, 5 * hourNs, feed, 0},
      {t0 + 100000, readable, 6 * hourNs, feed, 0},
      {t0 + 200000, readable, 4 * hourNs, feed, 0},
      {t0 + 300000, readable, 5 * hourNs + 1, feed, 0},
      {t0 + 419999, readable, 5 * hourNs + 1, feed, 0},
      {t0 + 420000, readable, 5 * hourNs + 1, hold, eventCheckFailed}}},
    // Dry run: the same events, never a hold.
    {"DryRunSaysButFeeds",
     dry120,
     0,
     {{t0, readable, 1, feed, 0},
      {t0 + 120000, readable, 1, feed, eventCheckFailed},
      {t0 + 125000, readable, 1, feed, 0},
      {t0 + 130000, readable, 2, feed, eventHealthyAgain}}},
    // Two check-caused resets in a row: the checks still count.
    {"TwoResetsInARowStillCount",
     on120,
     2,
     {{t0, absent, 0, feed, 0}, {t0 + 120000, absent, 0, hold, eventCheckFailed}}},
    // Three: set aside once at the start, fed however stale, taken up again
    // at the first touch, and a failure after that counts again.
    {"ThreeResetsSetAsideUntilATouch",
     on120,
     3,
     {{t0, readable, 1, feed, eventChecksSetAside},
      {t0 + 5000, readable, 1, feed, 0},
      {t0 + 900000, absent, 0, feed, 0},
      {t0 + 905000, readable, 2, feed, eventHealthyAgain},
      {t0 + 1024999, readable, 2, feed, 0},
      {t0 + 1025000, readable, 2, hold, eventCheckFailed}}},
    // The grace runs from the service's start, not from the first look,
    // which waits for the record of this boot; the age from the first look.
    {"GraceFromTheStartNotTheFirstLook",
     on120Grace600,
     0,
     {{t0 + 500000, readable, 1, feed, 0},
      {t0 + 719000, readable, 1, feed, 0},
      {t0 + 720000, readable, 1, hold, eventCheckFailed}},
     t0},
    {"FirstLookAfterTheGrace",
     on120Grace600,
     0,
     {{t0 + 900000, absent, 0, feed, 0},
      {t0 + 1019000, absent, 0, feed, 0},
      {t0 + 1020000, absent, 0, hold, eventCheckFailed}},
     t0},
    {"FirstLookAfterTheGraceSetAside",
     on120Grace600,
     3,
     {{t0 + 900000, absent, 0, feed, eventChecksSetAside},
      {t0 + 905000, readable, 1, feed, eventHealthyAgain},
      {t0 + 1025000, readable, 1, hold, eventCheckFailed}},
     t0},
    // Set aside, a file left from before the start does not take them up.
    {"SetAsideStaleFileIsNoTouch",
     on120Grace600,
     4,
     {{t0, readable, 9, feed, eventChecksSetAside}, {t0 + 3600000, readable, 9, feed, 0}}},
};

PRINTS_CASE_NAME(HealthCase)

class Health : public testing::TestWithParam<HealthCase> {};

TEST_P(Health, FeedsOrHoldsWithOneEventPerChange)
{
    const HealthCase &c = GetParam();
    HealthState state = {};
    if (c.beganMs)
        healthBegin(&state, c.beganMs);
    for (size_t i = 0; i < c.steps.size(); i++) {
        const Step &s = c.steps[i];
        int event = -1;
        EXPECT_EQ(healthStep(&state, &c.settings, s.atMs, s.readable, s.mtime, c.checkResetsInARow, &event), s.result)
            << "step " << i;
        EXPECT_EQ(event, s.event) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cycles, Health, testing::ValuesIn(healthCases), CaseName());

struct RangeCase {
    const char *name;
    uint64_t seconds;
    bool maxAge, bootGrace;
};

const std::vector<RangeCase> rangeCases = {
    {"Zero", 0, false, true},           {"Fourteen", 14, false, true},      {"Fifteen", 15, true, true},
    {"Hour", 3600, true, true},         {"HourAndOne", 3601, true, false},  {"Day", 86400, true, false},
    {"DayAndOne", 86401, false, false}, {"Huge", 1ULL << 40, false, false},
};

PRINTS_CASE_NAME(RangeCase)

class HealthRange : public testing::TestWithParam<RangeCase> {};

TEST_P(HealthRange, MaxAgeFifteenSecondsToADayGraceUpToAnHour)
{
    const RangeCase &c = GetParam();
    EXPECT_EQ(healthMaxAgeValid(c.seconds), c.maxAge);
    EXPECT_EQ(healthBootGraceValid(c.seconds), c.bootGrace);
}

INSTANTIATE_TEST_SUITE_P(Values, HealthRange, testing::ValuesIn(rangeCases), CaseName());

}  // namespace
