// pindle's number reader, texts, command words and options, and the Linux
// hint after a refused device node.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "accesshint.h"
#include "clitext.h"

namespace {

// hexread on a private copy of the text, with canaries around the output
// so a write past maximum shows.
std::vector<int> readAll(const std::string &text, int maximum)
{
    // hexread gets a writable copy because it cuts the text in place. The zero pushed after it
    // ends the string, since the vector alone would not.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    // A negative maximum counts as no room at all. Without this, -5 + 2 would turn into a huge
    // size for the vector below; with it, out holds just the two canaries.
    int room = maximum > 0 ? maximum : 0;
    std::vector<uint8_t> out(room + 2, 0xA5);
    // The output begins one byte in, so out[0] guards the front and out[room + 1] the back. The
    // maximum goes in as given, so hexread itself has to cope with zero and negative ones.
    int count = hexread(out.data() + 1, copy.data(), maximum);
    EXPECT_EQ(out[0], 0xA5);
    EXPECT_EQ(out[room + 1], 0xA5) << "wrote past maximum";
    std::vector<int> values;
    // Values are widened to int so that they compare directly with the plain number lists of the
    // cases. A count of zero leaves the list empty.
    for (int i = 0; i < count; i++)
        values.push_back(out[1 + i]);
    return values;
}

struct TokenCase {
    const char *token;
    int32_t value;
};

// The form after an optional sign sets the base: 0x or 0X for hex, a leading 0 for octal,
// otherwise decimal. Reading stops at the first character that does not fit, and a result beyond
// 32 bits is held at the nearer end of the range instead of wrapping.
TEST(Hexread, TokenNumberFollowsItsForm)
{
    const TokenCase cases[] = {
        {"0", 0},
        {"60", 60},
        {"+60", 60},
        {"-1", -1},
        {"0x10", 16},
        {"0X1f", 31},
        {"0xFF", 255},
        {"-0x10", -16},
        {"010", 8},
        {"-010", -8},
        {"08", 0},  // octal stops at 8
        {"0x", 0},  // no hex digit: the 0 alone
        {"0xg", 0},
        {"12abc", 12},  // stops at the first stranger
        {"abc", 0},     // no digits
        {"-", 0},
        {"+-5", 0},
        {"--5", 0},
        {"\t7", 7},  // leading white space skipped as the C readers do
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"4294967296", INT32_MAX},
        {"99999999999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999999999", INT32_MIN},
        {"0x7fffffff", INT32_MAX},
        {"0x80000000", INT32_MAX},
        {"0xFFFFFFFFFFFFFFFFFF", INT32_MAX},
        {"-0x80000000", INT32_MIN},
        {"037777777777", INT32_MAX},
    };
    for (const TokenCase &c : cases)
        EXPECT_EQ(readTokenNumber(c.token), c.value) << "token \"" << c.token << "\"";
}

struct ReadCase {
    // An array initialiser fills these fields by position, so a new field belongs at the end.
    const char *text;
    int maximum;
    std::vector<int> bytes;
};

// Each token is first held to the 32-bit range and then cut to its low byte. So 300, which is
// 0x12C, stores 0x2C; 2147483648 is held at 0x7FFFFFFF and stores 0xFF; -2147483649 is held at
// 0x80000000 and stores 0x00. Runs of commas and spaces make no empty tokens, and values past
// maximum are dropped.
TEST(Hexread, SplitsAndStoresLowBits)
{
    const ReadCase cases[] = {
        {"", 8, {}},
        {" ,, ,", 8, {}},
        {"0x10,60,5", 8, {0x10, 60, 5}},
        {"0x10 60 5", 8, {0x10, 60, 5}},
        {",,0x10,, ,60 ,5,,", 8, {0x10, 60, 5}},
        {"-1", 8, {0xFF}},
        {"300", 8, {0x2C}},
        {"256", 8, {0x00}},
        {"-2147483649", 8, {0x00}},  // held at INT32_MIN
        {"2147483648", 8, {0xFF}},   // held at INT32_MAX
        {"4294967296", 8, {0xFF}},   // not wrapped to 0 as a 64-bit long would
        {"x,y", 8, {0, 0}},          // tokens without digits count
        {"1,2,3,4,5,6,7,8,9,10", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1,2,3", 1, {1}},
        {"1,2,3", 0, {}},
        {"1,2,3", -5, {}},
        {"200", 1, {200}},
    };
    for (const ReadCase &c : cases)
        EXPECT_EQ(readAll(c.text, c.maximum), c.bytes) << "text \"" << c.text << "\" maximum " << c.maximum;
}

TEST(Hexread, CutsTextInPlace)
{
    // This must be an array: a string literal may not be written to, and hexread does write here.
    char text[] = "1, 2";
    uint8_t out[4];
    ASSERT_EQ(hexread(out, text, 4), 2);
    // The comma at index 1 has become a zero, so the text now ends after the first token. The
    // second token still stands at index 3, behind the comma and the space, so a caller who needs
    // the text again must copy it beforehand.
    EXPECT_STREQ(text, "1");
    EXPECT_STREQ(text + 3, "2");
}

TEST(Hexread, LongInputStaysInBounds)
{
    std::string many;
    for (int i = 0; i < 10000; i++)
        many += std::to_string(i) + ",";
    // The numbers 0 to 9999 are offered but eight bytes are the limit, so the first eight are kept
    // and the rest leave no trace.
    EXPECT_EQ(readAll(many, 8), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // One token of 100000 nines is held at INT32_MAX, whose low byte is 0xFF. The same number of
    // commas holds no token at all.
    EXPECT_EQ(readAll(std::string(100000, '9'), 8), (std::vector<int>{0xFF}));
    EXPECT_EQ(readAll(std::string(100000, ','), 8), (std::vector<int>{}));
}

// A value for "on" or "write": the whole token a number from 0 to 255 in
// one of the reader's forms, or refused.
TEST(ByteValue, WholeNumbersFromZeroTo255Only)
{
    struct {
        const char *token;
        // An int, so that -1 can stand beside the whole range 0 to 255.
        int value;  // -1: refused
    } cases[] = {
        {"0", 0},
        {"60", 60},
        {"255", 255},
        {"+7", 7},
        {"-0", 0},
        {"0x10", 16},
        {"0X1f", 31},
        {"0xFF", 255},
        {"0x0ff", 255},
        {"074", 60},
        {"0377", 255},
        {"00", 0},
        {"000000000000000000000000000000000000000000060", 48},  // octal, long but small
        {"0x00000000000000000000000000000000000000000ff", 255},
        {"256", -1},
        {"300", -1},
        {"-1", -1},
        {"-0x10", -1},
        {"0x100", -1},
        {"0400", -1},
        {"4294967301", -1},
        {"4294967296", -1},
        {"99999999999999999999", -1},
        {"-2147483649", -1},
        {"", -1},
        {"+", -1},
        {"-", -1},
        {"0x", -1},
        {"0xg", -1},
        {"08", -1},
        {"09", -1},
        {"abc", -1},
        {"12abc", -1},
        {"0x1O", -1},
        {"1O", -1},
        {"\t7", -1},
        {"7\n", -1},
        {"+-5", -1},
        {"--5", -1},
        {"1.5", -1},
        {"1e2", -1},
        {"0b1", -1},
        {"\xEF\xBC\x91", -1},  // a full-width digit one
    };
    for (const auto &c : cases) {
        // The mark 0xA5 shows whether value was touched: a refused token must leave the caller's
        // byte as it was. No accepted case expects 0xA5, so a missing write shows as well.
        uint8_t value = 0xA5;
        bool taken = readByteValue(c.token, strlen(c.token), &value);
        EXPECT_EQ(taken, c.value >= 0) << "\"" << c.token << "\"";
        EXPECT_EQ(value, c.value >= 0 ? c.value : 0xA5) << "\"" << c.token << "\"";
    }
    // Only length characters count: the token ends at the separator.
    uint8_t value = 0;
    EXPECT_TRUE(readByteValue("12,5", 2, &value));
    EXPECT_EQ(value, 12);
    // Cut to two characters the token is "0x", a prefix without digits, and refused. Cut to one it
    // is "0", which is a whole number.
    EXPECT_FALSE(readByteValue("0x1", 2, &value));
    EXPECT_TRUE(readByteValue("0x1", 1, &value));
    EXPECT_EQ(value, 0);
}

// checkValues splits as hexread does, checks every value and names the
// first that is refused, leaving the text as it was.
TEST(ByteValue, CheckValuesNamesTheFirstRefused)
{
    struct {
        const char *text;
        // The number of values found, or -1 as soon as one is refused.
        int count;
        const char *refused;  // null: none
    } cases[] = {
        {"", 0, nullptr},
        {" ,, ,", 0, nullptr},
        {"0x10,60,5", 3, nullptr},
        {",,0x10,, ,60 ,5,,", 3, nullptr},
        {"1,2,3,4,5,6,7,8,9,10", 10, nullptr},
        {"0x1O,60", -1, "0x1O"},
        {"0x10,300,abc", -1, "300"},
        {"1 2 -1", -1, "-1"},
        {"5,", 1, nullptr},
        {"1,2,3,4,5,6,7,8,x", -1, "x"},  // past the eighth too
        {"a\tb", -1, "a\tb"},            // only commas and spaces separate
    };
    for (const auto &c : cases) {
        // A copy to pass in, so that the comparison at the end of the round can prove that
        // checkValues wrote nothing into it, unlike hexread.
        std::string text = c.text;
        const char *refused = nullptr;
        size_t length = 0;
        EXPECT_EQ(checkValues(text.c_str(), &refused, &length), c.count) << "\"" << c.text << "\"";
        if (c.refused) {
            // This must stop the test, because building a string from a null pointer is undefined.
            ASSERT_NE(refused, nullptr) << c.text;
            // refused points into the text and has no ending zero of its own, so length is needed
            // to cut it out. For "0x1O,60" it is 4.
            EXPECT_EQ(std::string(refused, length), c.refused) << c.text;
        }
        EXPECT_EQ(text, c.text);
    }
    std::string many;
    // The remainder keeps each value between 0 and 255, so all 10000 pass. The comma after the
    // last one lets the nines added below begin a token of their own.
    for (int i = 0; i < 10000; i++)
        many += std::to_string(i % 256) + ",";
    const char *refused = nullptr;
    size_t length = 0;
    EXPECT_EQ(checkValues(many.c_str(), &refused, &length), 10000);
    // The joined string is a temporary that dies at the end of this statement, and refused points
    // into it. After this line length may be read, but refused may not be followed.
    EXPECT_EQ(checkValues((many + std::string(100000, '9')).c_str(), &refused, &length), -1);
    EXPECT_EQ(length, 100000u);
}

// Codes 1 to 3 have fixed texts. The others tried here, zero and a negative one among them, are
// formatted with their signed number.
TEST(UsbErrorMessage, FixedAndFormattedTexts)
{
    EXPECT_STREQ(usbErrorMessage(1), "Access to device denied");
    EXPECT_STREQ(usbErrorMessage(2), "Communication error with device");
    EXPECT_STREQ(usbErrorMessage(3), "The specified device was not found");
    EXPECT_STREQ(usbErrorMessage(0), "Unknown USB error 0");
    EXPECT_STREQ(usbErrorMessage(4), "Unknown USB error 4");
    EXPECT_STREQ(usbErrorMessage(INT32_MIN), "Unknown USB error -2147483648");
    // The formatted text lives in one buffer, overwritten by the next call.
    const char *first = usbErrorMessage(7);
    const char *second = usbErrorMessage(8);
    // Equal pointers prove the shared buffer, so a caller has to print or copy a formatted text
    // before asking for the next one.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "Unknown USB error 8");
}

struct StatusCase {
    // Nine bytes, with the report id first, so the device's data begins at index 1.
    uint8_t report[9];
    const char *line;
};

// Bytes 2 and 3 hold autostart with the low byte first: 0x2C, 0x01 is 0x012C and prints as 0300.
// The EEPROM pair is shown with byte 6 before byte 5, so 5, 60 prints as 3c:05. Byte 7 is printed
// highest bit first, 0x5A as 01011010, and any nonzero byte 4 tried here adds ", triggered.".
TEST(StatusLine, FormatsEveryField)
{
    const StatusCase cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, "Reset=000, autostart=0000, EEPROM=[00:00], button=[00000000]\n"},
        {{0, 45, 0, 0, 0, 5, 60, 0, 0}, "Reset=045, autostart=0000, EEPROM=[3c:05], button=[00000000]\n"},
        {{0, 0, 0x2C, 0x01, 0, 0, 0, 0, 0}, "Reset=000, autostart=0300, EEPROM=[00:00], button=[00000000]\n"},
        {{0, 255, 0xFF, 0xFF, 0, 0xAB, 0xCD, 0x81, 0},
         "Reset=255, autostart=65535, EEPROM=[cd:ab], button=[10000001]\n"},
        {{0, 0, 0, 0, 1, 0, 0, 0x5A, 0}, "Reset=000, autostart=0000, EEPROM=[00:00], button=[01011010], triggered.\n"},
        {{0, 1, 0, 0, 0xFF, 0, 0, 0xFF, 0},
         "Reset=001, autostart=0000, EEPROM=[00:00], button=[11111111], triggered.\n"},
        // Report id and byte 8 are not shown.
        {{0x77, 0, 0, 0, 0, 0, 0, 0, 0xEE}, "Reset=000, autostart=0000, EEPROM=[00:00], button=[00000000]\n"},
    };
    for (const StatusCase &c : cases) {
        char line[96];
        int length = formatStatusLine(c.report, line, sizeof line);
        EXPECT_STREQ(line, c.line);
        // The length returned leaves out the ending zero.
        EXPECT_EQ(length, (int)strlen(c.line));
    }
}

TEST(StatusLine, SmallBufferIsCutNotOverrun)
{
    const uint8_t report[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // One byte more than the formatter is told of, so that index 10 can show a write past the end.
    char line[11];
    memset(line, 'Z', sizeof line);
    // The result is the number of characters stored, 9 plus the ending zero in 10 bytes, and not
    // the length the full line would have had, which is what snprintf returns.
    EXPECT_EQ(formatStatusLine(report, line, 10), 9);
    EXPECT_STREQ(line, "Reset=001");
    EXPECT_EQ(line[10], 'Z');
}

TEST(WriteEcho, ListsEveryValueSent)
{
    const uint8_t report[9] = {0, 0x10, 60, 5, 0xFF, 0, 1, 2, 200};
    char line[128];
    // The count says how many bytes are listed, starting at report[1] because report[0] is the id.
    // With none, the line ends right after the colon, without a space.
    formatWriteEcho(report, 0, line, sizeof line);
    EXPECT_STREQ(line, "0 byte(s) sent:\n");
    formatWriteEcho(report, 3, line, sizeof line);
    EXPECT_STREQ(line, "3 byte(s) sent: 0x10=016 0x3C=060 0x05=005\n");
    formatWriteEcho(report, 8, line, sizeof line);
    EXPECT_STREQ(line, "8 byte(s) sent: 0x10=016 0x3C=060 0x05=005 0xFF=255 0x00=000 0x01=001 0x02=002 0xC8=200\n");
    char small[20];
    // Twenty bytes hold 19 characters and the zero, so the echo is cut in the middle of "0x10" and
    // loses its line end.
    EXPECT_EQ(formatWriteEcho(report, 8, small, sizeof small), 19);
    EXPECT_STREQ(small, "8 byte(s) sent: 0x1");
}

// The command word is given in lower case and the argument may be in either. Both must end
// together, so a shorter or longer argument does not match.
TEST(CommandWord, MatchesWholeWordInAnyCase)
{
    struct {
        const char *argument, *word;
        bool matches;
    } cases[] = {
        {"reset", "reset", true},
        {"RESET", "reset", true},
        {"ReStArT", "restart", true},
        {"On", "on", true},
        {"oN", "on", true},
        {"rese", "reset", false},
        {"resets", "reset", false},
        {"reset ", "reset", false},
        {"", "on", false},
        {"restart", "reset", false},
        {"0n", "on", false},
        // Only ASCII letters fold: bytes that differ in the high half stay apart.
        {"\xCF\xEE", "\xEF\xEE", false},
    };
    // The last pair, 0xCF and 0xEF, differs by 0x20 just as 'A' and 'a' do. A fold that flips this
    // bit without first checking for a letter would wrongly match it.
    for (const auto &c : cases)
        EXPECT_EQ(commandWordMatches(c.argument, c.word), c.matches) << c.argument << " vs " << c.word;
}

TEST(Usage, ExactText)
{
    EXPECT_STREQ(usageLine, "Usage: pindle [clean|off|on x|reset|restart|write x y ...]\n");
}

// The options match whole, in any case of ASCII letters, as the command
// words do; nothing else counts as one.
TEST(Options, HelpAndVersionSpellings)
{
    struct {
        const char *argument;
        bool help, version;
    } cases[] = {
        {"--help", true, false},    {"-h", true, false},     {"/?", true, false},          {"--HELP", true, false},
        {"-H", true, false},        {"--Help", true, false}, {"--version", false, true},   {"--VERSION", false, true},
        {"--helpme", false, false}, {"--hel", false, false}, {"-help", false, false},      {"help", false, false},
        {"-?", false, false},       {"/h", false, false},    {"/?x", false, false},        {"", false, false},
        {"-v", false, false},       {"-V", false, false},    {"--versions", false, false}, {"version", false, false},
        {"--help ", false, false},
    };
    // Each argument goes to both functions, so a help spelling must also be refused as a version
    // option and the other way round.
    for (const auto &c : cases) {
        EXPECT_EQ(isHelpOption(c.argument), c.help) << "\"" << c.argument << "\"";
        EXPECT_EQ(isVersionOption(c.argument), c.version) << "\"" << c.argument << "\"";
    }
}

// The usage line first, then one line per command word and option, each fit
// for an 80-column terminal.
TEST(Options, HelpListsEveryCommand)
{
    std::string help = helpText;
    ASSERT_EQ(help.compare(0, strlen(usageLine), usageLine), 0);
    for (const char *word : {"status", "clean", "off", "on", "reset", "restart", "write", "--help", "--version"}) {
        // The line end and the two spaces tie the match to the start of an indented line, so "on"
        // is not found inside another word.
        size_t at = help.find(std::string("\n  ") + word);
        // This must stop the test, since npos used in the index below would read at a meaningless
        // place.
        ASSERT_NE(at, std::string::npos) << word;
        // The 3 skips the line end and the two spaces. A space or comma here proves that the whole
        // word was matched and not the beginning of a longer one.
        char after = help[at + 3 + strlen(word)];
        EXPECT_TRUE(after == ' ' || after == ',') << word;
    }
    size_t start = 0;
    // end - start leaves out the line end, so the longest line allowed has 79 characters.
    for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
    // start equals the size only when the text ends with a line end; a last line without one would
    // have escaped the width check above.
    EXPECT_EQ(start, help.size()) << "the last line has no line end";
}

// A scratch folder tree for the udev rule folders, removed at the end.
class RuleFolders : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the six X over with a unique name, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/pindle-host-rules-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // The order matters: it is the order in which the hint searches, and the tests address the
        // folders by these indexes 0, 1 and 2.
        for (const char *name : {"etc", "usrlib", "lib"}) {
            folders.push_back(root + "/" + name);
            ASSERT_EQ(mkdir(folders.back().c_str(), 0755), 0);
        }
    }
    // gtest runs this even after a failed assertion, so the tree does not pile up in /tmp.
    void TearDown() override { system(("rm -rf " + root).c_str()); }

    // Creates the rule file or replaces its content. A mask must be unlinked first, because fopen
    // would follow the link and write to /dev/null.
    void place(int folder, const char *content)
    {
        std::string path = folders[folder] + "/70-tarnivel.rules";
        FILE *file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(content, file);
        fclose(file);
    }
    // A link to /dev/null is udev's way of switching a rule off. symlink fails when the name
    // exists, so the folder must not hold the rule file yet.
    void mask(int folder) { ASSERT_EQ(symlink("/dev/null", (folders[folder] + "/70-tarnivel.rules").c_str()), 0); }

    const char *hint()
    {
        // The list is built anew for each call because tests replace entries of folders between
        // calls, which can leave the old pointers dangling.
        pointers.clear();
        for (const std::string &folder : folders)
            pointers.push_back(folder.c_str());
        return accessDeniedHint(pointers.data(), pointers.size());
    }

    std::string root;
    std::vector<std::string> folders;
    std::vector<const char *> pointers;
};

const char groupHint[] = "Hint: the udev rule 70-tarnivel.rules gives the device to the group tarnivel; join it: "
                         "sudo adduser $USER tarnivel, then log in again";
const char ruleHint[] = "Hint: install the udev rule 70-tarnivel.rules (in the tarnivel package) and replug the "
                        "device, so that the desktop user may open it";

TEST_F(RuleFolders, NoRuleAnywhereAsksForTheRule)
{
    EXPECT_STREQ(hint(), ruleHint);
}

TEST_F(RuleFolders, RuleInAnyFolderNamesTheGroup)
{
    for (int folder = 0; folder < 3; folder++) {
        place(folder, "# rule\n");
        EXPECT_STREQ(hint(), groupHint) << folders[folder];
        // The rule is taken away again so that the next round tests its folder alone.
        ASSERT_EQ(unlink((folders[folder] + "/70-tarnivel.rules").c_str()), 0);
    }
}

TEST_F(RuleFolders, MaskInAnEarlierFolderHidesTheRule)
{
    // The rule in folder 1 would give the group hint by itself; the mask in folder 0 is met first
    // and ends the search as if no rule were installed.
    place(1, "# rule\n");
    mask(0);
    EXPECT_STREQ(hint(), ruleHint);
    // A mask in a later folder changes nothing: the first file decides.
    ASSERT_EQ(unlink((folders[0] + "/70-tarnivel.rules").c_str()), 0);
    mask(2);
    EXPECT_STREQ(hint(), groupHint);
}

TEST_F(RuleFolders, MissingAndOverlongFoldersArePassedOver)
{
    folders[0] = root + "/no-such-folder";
    // A single name of 600 characters, more than the 255 bytes a Linux file name may have. The
    // search must go on to the next folder instead of giving up or cutting the path.
    folders[1] = "/" + std::string(600, 'x');
    EXPECT_STREQ(hint(), ruleHint);
    // An empty file is enough: the file being there decides, not what it says.
    place(2, "");
    EXPECT_STREQ(hint(), groupHint);
    // With a count of zero there is no folder to look in, so the null list must not be read.
    EXPECT_FALSE(udevRuleInstalled(nullptr, 0, udevRuleName));
}

}  // namespace
