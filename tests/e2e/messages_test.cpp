// The event log's texts as Event Viewer gets them: the shipped
// Tarnivel.exe's message table read with FormatMessageW, each event's id
// as the service writes it, in English and in Russian, with the figures
// put in where they belong.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include "emulator.h"
#include "eventlog.h"
#include "events.h"
#include "namedcases.h"

namespace {

HMODULE program()
{
    static HMODULE module = NULL;
    if (module == NULL) {
        std::string path = emulatorBinDir() + "\\Tarnivel.exe";
        module = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    }
    return module;
}

// The text of a message in one language, with %1.. filled in; "" when
// the table has none.
std::wstring messageText(DWORD id, WORD language)
{
    const wchar_t *figures[] = {L"1111", L"2222", L"3333", L"4444"};
    wchar_t text[4096];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, program(), id,
                                  MAKELANGID(language, SUBLANG_DEFAULT), text, 4096, (va_list *)figures);
    return std::wstring(text, length);
}

struct MessageCase {
    const char *name;
    int event;  // record/events.h, or a note of eventlog.h
    DWORD type;
    int figures;             // how many of %1.. the text uses
    const wchar_t *english;  // a phrase of the English text
    const wchar_t *russian;  // and of the Russian one
};
PRINTS_CASE_NAME(MessageCase)

const MessageCase messageCases[] = {
    {"Reset", eventReset, EVENTLOG_WARNING_TYPE, 2, L"ended in a reset by the timer", L"сбросом по таймеру"},
    {"NoStop", eventNoStop, EVENTLOG_INFORMATION_TYPE, 1, L"ended without a stop", L"без остановки"},
    {"StopCounting", eventStopCounting, EVENTLOG_ERROR_TYPE, 1, L"may still be counting", L"продолжает отсчёт"},
    {"SleepCounting", eventSleepCounting, EVENTLOG_ERROR_TYPE, 1, L"A sleep began", L"Сон начался"},
    {"FeedLost", eventFeedLost, EVENTLOG_WARNING_TYPE, 1, L"no longer reach the device", L"больше не доходят"},
    {"FeedBack", eventFeedBack, EVENTLOG_INFORMATION_TYPE, 0, L"reach the device again", L"снова доходят"},
    {"BootMargin", eventBootMargin, EVENTLOG_WARNING_TYPE, 3, L"autostart delay may reset", L"задержка автозапуска"},
    {"CheckFailed", eventCheckFailed, EVENTLOG_ERROR_TYPE, 4, L"health check failed", L"не пройдена"},
    {"HealthyAgain", eventHealthyAgain, EVENTLOG_INFORMATION_TYPE, 1, L"Healthy again", L"Снова в порядке"},
    {"ChecksSetAside", eventChecksSetAside, EVENTLOG_WARNING_TYPE, 2, L"set aside for this boot", L"отложены"},
    {"BadSetting", eventBadSetting, EVENTLOG_ERROR_TYPE, 1, L"is not valid", L"неверен"},
};

class Message : public testing::TestWithParam<MessageCase> {};

TEST_P(Message, HasItsTextInBothLanguagesWithItsFigures)
{
    const MessageCase &c = GetParam();
    ASSERT_NE((HMODULE)NULL, program()) << GetLastError();
    const EventInfo *info = eventInfo(c.event);
    ASSERT_NE((const EventInfo *)NULL, info);
    EXPECT_EQ((DWORD)info->windowsType, c.type);
    DWORD id = eventMessageId(c.event);
    // Event Viewer shows the low word; the severity bits match the type.
    EXPECT_EQ(id & 0xFFFF, (DWORD)c.event);
    DWORD severity = c.type == EVENTLOG_ERROR_TYPE ? 3 : c.type == EVENTLOG_WARNING_TYPE ? 2 : 1;
    EXPECT_EQ(id >> 30, severity);
    const wchar_t *figures[] = {L"1111", L"2222", L"3333", L"4444"};
    for (WORD language : {LANG_ENGLISH, LANG_RUSSIAN}) {
        SCOPED_TRACE(language == LANG_ENGLISH ? "English" : "Russian");
        std::wstring text = messageText(id, language);
        ASSERT_FALSE(text.empty()) << GetLastError();
        EXPECT_NE(text.find(language == LANG_ENGLISH ? c.english : c.russian), std::wstring::npos);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(text.find(figures[i]) != std::wstring::npos, i < c.figures) << "%" << i + 1;
        EXPECT_EQ(text.find(L'%'), std::wstring::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Events, Message, testing::ValuesIn(messageCases), CaseName());

// The service's own notes, outside the fixed events, have their texts too,
// each under the severity of the type it is written with.
TEST(Messages, TheNotesHaveTextsInBothLanguages)
{
    ASSERT_NE((HMODULE)NULL, program());
    for (DWORD note : {noteRecordSetAside, noteRecordNotWritten, noteMetricsFolderUnsafe, noteMetricsNotWritten,
                       noteStoppedUnplugged})
        for (WORD language : {LANG_ENGLISH, LANG_RUSSIAN})
            EXPECT_FALSE(messageText(noteMessageId(note), language).empty()) << note << " " << language;
}

// A stop that found the device unplugged is a clean stop: its note is
// information, where the other notes are warnings.
TEST(Messages, TheUnpluggedStopIsInformationInBothLanguages)
{
    ASSERT_NE((HMODULE)NULL, program());
    EXPECT_EQ((WORD)EVENTLOG_INFORMATION_TYPE, noteType(noteStoppedUnplugged));
    EXPECT_EQ(0x40000000u | 104, noteMessageId(noteStoppedUnplugged));
    EXPECT_EQ((WORD)EVENTLOG_WARNING_TYPE, noteType(noteRecordSetAside));
    EXPECT_EQ(0x80000000u | 100, noteMessageId(noteRecordSetAside));
    std::wstring english = messageText(noteMessageId(noteStoppedUnplugged), LANG_ENGLISH);
    std::wstring russian = messageText(noteMessageId(noteStoppedUnplugged), LANG_RUSSIAN);
    EXPECT_NE(english.find(L"not found at the stop (unplugged), so it counts no more"), std::wstring::npos);
    EXPECT_NE(russian.find(L"не найдено (отключено), поэтому больше не ведёт отсчёт"), std::wstring::npos);
    EXPECT_EQ(english.find(L'%'), std::wstring::npos);
    EXPECT_EQ(russian.find(L'%'), std::wstring::npos);
}

// A parameter message as Event Viewer takes it for "%%N": the bare
// number, no severity bits, inserts left alone.
std::wstring parameterText(DWORD number, WORD language)
{
    wchar_t text[1024];
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, program(), number,
                       MAKELANGID(language, SUBLANG_DEFAULT), text, 1024, NULL);
    return std::wstring(text, length);
}

// Event 8 as a reader sees it: its strings as the service writes them,
// and each "%%N" among them replaced with parameter message N, as Event
// Viewer and wevtutil do from the source's ParameterMessageFile.
std::wstring shownCheckFailed(const wchar_t *outcome, WORD language)
{
    const wchar_t *strings[] = {L"C:\\ProgramData\\Tarnivel\\healthy", L"120", L"app.exe is not running",
                                outcome};
    wchar_t text[4096];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, program(),
                                  eventMessageId(eventCheckFailed), MAKELANGID(language, SUBLANG_DEFAULT), text, 4096,
                                  (va_list *)strings);
    std::wstring shown(text, length);
    for (size_t at = shown.find(L"%%"); at != std::wstring::npos; at = shown.find(L"%%", at)) {
        size_t end = at + 2;
        while (end < shown.size() && iswdigit(shown[end]))
            end++;
        std::wstring parameter = parameterText((DWORD)std::stoul(shown.substr(at + 2, end - at - 2)), language);
        shown.replace(at, end - at, parameter);
        at += parameter.size();
    }
    return shown;
}

struct OutcomeCase {
    const char *name;
    const wchar_t *outcome;  // event 8's fourth string
    WORD language;
    const wchar_t *says;     // the phrase it must show
    const wchar_t *never;    // and the one it must not
};
PRINTS_CASE_NAME(OutcomeCase)

const OutcomeCase outcomeCases[] = {
    {"StoppedEnglish", L"%%110", LANG_ENGLISH, L"for 120 s. Feeding stopped for a failed check, and the device resets",
     L"HealthDryRun"},
    {"StoppedRussian", L"%%110", LANG_RUSSIAN, L"120 с. Служба перестала кормить устройство из-за", L"HealthDryRun"},
    {"DryRunEnglish", L"%%111", LANG_ENGLISH,
     L"for 120 s. The service would stop feeding for a failed check, and feeds on: HealthDryRun is set",
     L"Feeding stopped"},
    {"DryRunRussian", L"%%111", LANG_RUSSIAN, L"120 с. Служба перестала бы кормить устройство из-за",
     L"перестала кормить"},
};

class CheckFailedShown : public testing::TestWithParam<OutcomeCase> {};

// The dry run's event says the feeding goes on, the real one that it
// stopped; each sentence runs on into the reason, with no line break and
// nothing left of the insertion.
TEST_P(CheckFailedShown, SaysWhetherTheFeedingStopped)
{
    const OutcomeCase &c = GetParam();
    ASSERT_NE((HMODULE)NULL, program());
    std::wstring shown = shownCheckFailed(c.outcome, c.language);
    EXPECT_NE(shown.find(c.says), std::wstring::npos);
    EXPECT_EQ(shown.find(c.never), std::wstring::npos);
    EXPECT_NE(shown.find(c.language == LANG_ENGLISH ? L". The check's reason: app.exe is not running"
                                                    : L". Причина от проверки: app.exe is not running"),
              std::wstring::npos);
    EXPECT_EQ(shown.find(L'%'), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CheckFailedShown, testing::ValuesIn(outcomeCases), CaseName());

// The parameter messages are the program's own numbers the service
// passes, each in both languages, without a line break at the end.
TEST(Messages, TheParametersHaveTextsInBothLanguages)
{
    ASSERT_NE((HMODULE)NULL, program());
    for (DWORD number : {(DWORD)parameterFeedingStopped, (DWORD)parameterWouldStopFeeding})
        for (WORD language : {LANG_ENGLISH, LANG_RUSSIAN}) {
            std::wstring text = parameterText(number, language);
            ASSERT_FALSE(text.empty()) << number << " " << language << " " << GetLastError();
            EXPECT_EQ(L'.', text.back()) << number << " " << language;
        }
}

// No id outside the table: an event number past the last has no message.
TEST(Messages, NoEventPastTheLast)
{
    EXPECT_EQ(eventMessageId(eventCount), 0u);
    EXPECT_EQ(eventMessageId(0), 0u);
}

}  // namespace
