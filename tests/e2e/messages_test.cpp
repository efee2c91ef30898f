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
    {"CheckFailed", eventCheckFailed, EVENTLOG_ERROR_TYPE, 3, L"health check failed", L"не пройдена"},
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

// No id outside the table: an event number past the last has no message.
TEST(Messages, NoEventPastTheLast)
{
    EXPECT_EQ(eventMessageId(eventCount), 0u);
    EXPECT_EQ(eventMessageId(0), 0u);
}

}  // namespace
