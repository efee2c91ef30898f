// The metrics file's folder and write: only into a folder that no one but
// administrators and SYSTEM (and the program's own account) may write,
// never through a link, replaced whole.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include "metrics.h"
#include "metricsfile.h"
#include "namedcases.h"
#include "winsupport.h"
#include "wineonly.h"

static const bool wineOnly = refuseOutsideWine("sets folders' security");

namespace {

const std::wstring folder = L"C:\\windows\\temp\\tarnivel-metrics-test";
const std::wstring file = folder + L"\\tarnivel.prom";
const std::wstring temporary = folder + L"\\tarnivel.prom.tmp";

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void clear()
{
    DeleteFileW(file.c_str());
    DeleteFileW(temporary.c_str());
    RemoveDirectoryW(folder.c_str());
}

// The folder with this DACL (SDDL), protected from what its parent hands down.
bool makeFolder(const wchar_t *dacl)
{
    return makeFolderWithDacl(folder, dacl);
}

// SYSTEM, administrators, and the test's own account (Wine's one user),
// as the service's own account may write anyway; everyone else reads.
const std::wstring adminsOnlyText =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + ownAccountSid() + L")(A;OICI;0x1200a9;;;WD)";
const wchar_t *adminsOnly = adminsOnlyText.c_str();
const wchar_t everyoneWrites[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)";

struct FolderCase {
    const char *name;
    const wchar_t *dacl;  // NULL: no folder
    int result;
};
PRINTS_CASE_NAME(FolderCase)

const FolderCase folderCases[] = {
    {"OnlyAdministratorsWrite", adminsOnly, metricsWritten},
    {"EveryoneMayWrite", everyoneWrites, metricsUnsafeFolder},
    {"NoFolder", NULL, metricsNoFolder},
};

class MetricsFolder : public testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
};

TEST_P(MetricsFolder, GetsTheFileOnlyWhenSafe)
{
    const FolderCase &c = GetParam();
    if (c.dacl != NULL) {
        ASSERT_TRUE(makeFolder(c.dacl));
    }
    const char text[] = "tarnivel_resets_total 3\n";
    EXPECT_EQ(c.result, writeMetricsFile(folder.c_str(), text, sizeof text - 1));
    EXPECT_EQ(c.result == metricsWritten, exists(file));
    if (c.result == metricsWritten) {
        EXPECT_EQ(text, fileBytes(file));
    }
    EXPECT_FALSE(exists(temporary));
}

INSTANTIATE_TEST_SUITE_P(Folders, MetricsFolder, testing::ValuesIn(folderCases), CaseName());

class MetricsFile : public testing::Test {
protected:
    void SetUp() override
    {
        clear();
        ASSERT_TRUE(makeFolder(adminsOnly));
    }
    void TearDown() override { clear(); }
};

// Each write replaces the file whole. While a reader (an exporter) has it
// open without sharing its deletion, the replacement fails cleanly: the
// old file stays whole, no temporary is left, and the next write, once it
// is closed, goes through.
TEST_F(MetricsFile, IsReplacedWholeOrNotAtAll)
{
    const std::string first(3000, 'a'), second = "b\n", third = "c\n";
    ASSERT_EQ(metricsWritten, writeMetricsFile(folder.c_str(), first.data(), (DWORD)first.size()));
    EXPECT_EQ(first, fileBytes(file));
    ASSERT_EQ(metricsWritten, writeMetricsFile(folder.c_str(), second.data(), (DWORD)second.size()));
    EXPECT_EQ(second, fileBytes(file));
    HANDLE reader =
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    EXPECT_EQ(metricsWriteFailed, writeMetricsFile(folder.c_str(), third.data(), (DWORD)third.size()));
    CloseHandle(reader);
    EXPECT_EQ(second, fileBytes(file));
    EXPECT_FALSE(exists(temporary));
    ASSERT_EQ(metricsWritten, writeMetricsFile(folder.c_str(), third.data(), (DWORD)third.size()));
    EXPECT_EQ(third, fileBytes(file));
    EXPECT_FALSE(exists(temporary));
}

// A temporary left by a write cut short is no obstacle.
TEST_F(MetricsFile, ALeftOverTemporaryIsReplaced)
{
    ASSERT_TRUE(writeFileBytes(temporary, "half a fi"));
    const char text[] = "whole\n";
    EXPECT_EQ(metricsWritten, writeMetricsFile(folder.c_str(), text, sizeof text - 1));
    EXPECT_EQ(text, fileBytes(file));
    EXPECT_FALSE(exists(temporary));
}

// windows_exporter's own folder, in the 64-bit Program Files where there is one.
TEST(MetricsFolderPath, IsTheExportersTextfileFolder)
{
    wchar_t path[metricsFolderSize];
    ASSERT_TRUE(metricsFolder(path, metricsFolderSize));
    EXPECT_EQ(std::wstring(L"C:\\Program Files\\windows_exporter\\textfile_inputs"), path);
}

// What the service writes, for the format's own parser to read (the
// script beside this test copies it out of the prefix).
TEST(MetricsSample, WritesTheServiceValues)
{
    clear();
    ASSERT_TRUE(makeFolder(adminsOnly));
    MetricsValues values = {true, 4, 2, 1798000000, 1798003600, 7, "1.0.0", false, false, false};
    char text[4096];
    size_t length = formatMetrics(&values, text, sizeof text);
    ASSERT_GT(length, 0u);
    ASSERT_EQ(metricsWritten, writeMetricsFile(folder.c_str(), text, (DWORD)length));
    CopyFileW(file.c_str(), L"C:\\windows\\temp\\tarnivel-metrics-sample.prom", FALSE);
    clear();
}

}  // namespace
