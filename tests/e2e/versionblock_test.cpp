// What a file's properties show for Tarnivel.exe and pindle.exe: the
// product, a description, the one project version, LICENSE's copyright,
// and the names the file was built under.
#include <windows.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "emulator.h"
#include "namedcases.h"

namespace {

// Present turns true only once the fixed part and the language pair have both been copied out. The
// raw resource stays in data because the string lookups in field() search it again later.
struct VersionBlock {
    bool present;
    std::vector<char> data;
    VS_FIXEDFILEINFO fixed;
    WORD language, codePage;
};

// Each early return leaves present false, so a missing file, a file without a version resource and
// a truncated one all look the same to the caller.
VersionBlock readBlock(const std::string &path)
{
    VersionBlock block = {false, {}, {}, 0, 0};
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0)
        return block;
    block.data.resize(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data.data()))
        return block;
    void *value;
    UINT length;
    // The length check keeps the memcpy below from reading past a short value.
    if (!VerQueryValueA(block.data.data(), "\\", &value, &length) || length < sizeof block.fixed)
        return block;
    memcpy(&block.fixed, value, sizeof block.fixed);
    // The value is an array of four-byte pairs, language then code page. Only the first pair is
    // used.
    if (!VerQueryValueA(block.data.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4)
        return block;
    // Both words are little-endian: bytes 19 04 B0 04 give language 0x0419 and code page 0x04B0,
    // which is 1200.
    memcpy(&block.language, value, 2);
    memcpy(&block.codePage, (char *)value + 2, 2);
    block.present = true;
    return block;
}

// One string of the block's own language, or "(none)".
std::string field(VersionBlock &block, const char *name)
{
    char query[128];
    // The string table is named by both words as eight hex digits, so 0x0419 with 1200 looks under
    // 041904b0. The block must have been read successfully first, or the zeros name no real table.
    snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", block.language, block.codePage, name);
    void *value;
    UINT length;
    if (!VerQueryValueA(block.data.data(), query, &value, &length) || length == 0)
        return "(none)";
    // The reported length can count the terminating null, which would make the comparisons fail,
    // so the text ends at the first null.
    return std::string((const char *)value, strnlen((const char *)value, length));
}

// LICENSE's copyright line, read here rather than trusted from the build.
std::string licenseCopyright()
{
    FILE *file = fopen(TARNIVEL_LICENSE, "r");
    if (!file)
        return "(no LICENSE at " TARNIVEL_LICENSE ")";
    char line[256];
    std::string found = "(no copyright line)";
    while (fgets(line, sizeof line, file)) {
        if (strncmp(line, "Copyright ", 10) == 0) {
            found = line;
            // fgets keeps the line ending, which the version resource's string does not have.
            found.erase(found.find_last_not_of("\r\n") + 1);
            break;
        }
    }
    fclose(file);
    return found;
}

struct ProgramCase {
    const char *name;
    const char *file;
    const char *description;
    WORD language;
    const char *internalName;
};

const std::vector<ProgramCase> programCases = {
    {"Tarnivel", "Tarnivel.exe", "Tarnivel", 0x0419, "Tarnivel"},
    {"Pindle", "pindle.exe", "Tarnivel command-line client", 0x0409, "pindle"},
};

class Program : public testing::TestWithParam<ProgramCase> {};

TEST_P(Program, CarriesProductVersionAndCopyright)
{
    const ProgramCase &c = GetParam();
    VersionBlock block = readBlock(emulatorBinDir() + "\\" + c.file);
    ASSERT_TRUE(block.present) << c.file << " has no version block";
    EXPECT_EQ(block.language, c.language);
    // 1200 is the UTF-16 code page.
    EXPECT_EQ(block.codePage, 1200);

    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(TARNIVEL_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    char text[64];
    snprintf(text, sizeof text, "%u, %u, %u, 0", major, minor, patch);
    EXPECT_EQ(field(block, "FileVersion"), text);
    EXPECT_EQ(field(block, "ProductVersion"), text);
    // Each DWORD packs two 16-bit parts, high part first: version 1.2.3 gives 0x00010002 here and
    // 0x00030000 in the low DWORD, whose last part stays 0.
    EXPECT_EQ(block.fixed.dwFileVersionMS, major << 16 | minor);
    EXPECT_EQ(block.fixed.dwFileVersionLS, patch << 16);
    EXPECT_EQ(block.fixed.dwProductVersionMS, major << 16 | minor);
    EXPECT_EQ(block.fixed.dwProductVersionLS, patch << 16);
    EXPECT_EQ(block.fixed.dwFileType, (DWORD)VFT_APP);

    EXPECT_EQ(field(block, "ProductName"), "Tarnivel");
    EXPECT_EQ(field(block, "FileDescription"), c.description);
    EXPECT_EQ(field(block, "LegalCopyright"), licenseCopyright());
    // What a renamed copy still tells of the file it was.
    EXPECT_EQ(field(block, "InternalName"), c.internalName);
    EXPECT_EQ(field(block, "OriginalFilename"), c.file);
}

PRINTS_CASE_NAME(ProgramCase)

INSTANTIATE_TEST_SUITE_P(Shipped, Program, testing::ValuesIn(programCases), CaseName());

}  // namespace
