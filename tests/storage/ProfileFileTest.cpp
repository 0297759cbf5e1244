// The profile-file accessor, the card profiles and the item codes, on small real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/CodePage.h"
#include "storage/Errors.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "support/TestSupport.h"

using namespace storage;
using platform::CodePage;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {
// Accessors on a platform of the test's own (UTF-8 texts).
class ProfileFile : public ::testing::Test {
protected:
    // Every call writes to the same file name, so each call replaces the previous fixture's
    // contents.
    std::string Fixture(const std::string& bytes) {
        const std::string path = dir.file("quilltool.ini");
        WriteFileBytes(path, bytes);
        return path;
    }
    TempDir dir;
    testing_support::TestEnv env;
};
}  // namespace

// The default passed is -1, so each row expecting -1 shows the text was refused. The rows show
// surrounding spaces, a sign and leading zeros accepted for decimals; values outside the 32-bit
// range refused; 0x, $ and x prefixes read as hex; a sign before hex refused; surrounding double
// quotes dropped.
TEST_F(ProfileFile, ReadKeyIntegerTexts) {
    struct Row {
        const char* text;  // the value as it stands in the file; nullptr: no such key
        std::int32_t expected;
    };
    const Row rows[] = {
        {"0", 0}, {"7", 7}, {"  7  ", 7}, {"+5", 5}, {"-5", -5}, {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", -1}, {"-2147483649", -1},
        {"0x10", 16}, {"0X1f", 31}, {"$10", 16}, {"x10", 16}, {"X10", 16}, {"0xFFFFFFFF", -1},
        {"0x00000000FF", 255}, {"0x100000000", -1}, {"-0x10", -1}, {"+0x10", -1}, {"0x", -1}, {"$", -1},
        {"1.5", -1}, {"12 34", -1}, {"", -1}, {"abc", -1}, {"-", -1}, {"+", -1}, {"5a", -1},
        {"\"9\"", 9}, {nullptr, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(missing)");
        // A row with no text writes only the section header, so the key is absent.
        TIniFile ini(env.env(), Fixture(row.text ? std::string("[S]\r\nK=") + row.text + "\r\n" : "[S]\r\n"));
        EXPECT_EQ(ini.ReadKeyInteger("S", "K", -1), row.expected);
    }
}

// A 3000-byte value comes back as its first 2047 bytes. A missing key and a missing file both give
// the default.
TEST_F(ProfileFile, ReadKeyTextCutsAt2047Bytes) {
    const std::string longName(3000, 'N');
    TIniFile ini(env.env(), Fixture("[Entry01]\r\nDriverDesc=" + longName + "\r\n"));
    EXPECT_EQ(ini.ReadKeyText("Entry01", "DriverDesc", ""), std::string(2047, 'N'));
    EXPECT_EQ(ini.ReadKeyText("Entry01", "Missing", "dflt"), "dflt");
    TIniFile missing(env.env(), dir.file("none.ini"));
    EXPECT_EQ(missing.ReadKeyText("Entry01", "DriverDesc", "dflt"), "dflt");
}

TEST_F(ProfileFile, WritesDecimalTextAndRefusesAReadOnlyFile) {
    // The replaced key keeps its place, while new keys are appended to the section in the order
    // written, with integers as plain decimal text.
    const std::string path = Fixture("[Entry99]\r\nDriverDesc$=old\r\n");
    TIniFile ini(env.env(), path);
    ini.WriteKeyInteger("Entry99", "Display.DVDMax", -1);
    ini.WriteKeyInteger("Entry99", "TimeSource", 0);
    ini.WriteKeyText("Entry99", "DriverDesc$", "新しいカード");
    EXPECT_EQ(ReadFileBytes(path),
              "[Entry99]\r\nDriverDesc$=新しいカード\r\nDisplay.DVDMax=-1\r\nTimeSource=0\r\n");

    // Taking away write permission makes the next write fail. The exception text is the path
    // followed by a fixed message, and the file's bytes stay as they were.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    try {
        ini.WriteKeyInteger("Entry99", "TimeSource", 1);
        FAIL() << "a read-only file took the write";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), path + " に書き込めません");
    }
    EXPECT_EQ(ReadFileBytes(path),
              "[Entry99]\r\nDriverDesc$=新しいカード\r\nDisplay.DVDMax=-1\r\nTimeSource=0\r\n");
}

// All reads of one accessor come from one parse of the file; its own writes are seen by
// its later reads, a refused one changes nothing.
TEST_F(ProfileFile, OneAccessorParsesOnceAndSeesItsOwnWrites) {
    const std::string path = Fixture("[Entry01]\r\nDriverDesc=Card\r\nDisplay.DVDMax=1\r\n"
                                      "[BobWeave]\r\nItem00=0 Bob\r\n");
    // Clearing the cache and taking the count afterwards means only parses made by this test are
    // counted.
    env.profileCache().Clear();
    const std::size_t parses = env.profileCache().ParseCount();
    TIniFile ini(env.env(), path);
    TProfiles profiles{};
    LoadProfiles(ini, profiles);
    // The lists themselves are discarded; only the parse count they cause matters here.
    for (const char* section : kChoiceListSections) (void)LoadChoiceList(ini, section);
    // Loading the profiles, every choice list and the later reads together cost exactly one parse.
    EXPECT_EQ(env.profileCache().ParseCount(), parses + 1);
    EXPECT_EQ(profiles[1].DVDMax, 1);
    EXPECT_EQ(ini.ReadKeyText("BobWeave", "Item00", ""), "0 Bob");

    ini.WriteKeyInteger("Entry01", "Display.DVDMax", 7);
    EXPECT_EQ(ini.ReadKeyInteger("Entry01", "Display.DVDMax", -1), 7);
    // A write into a section the file did not have is also seen by the next read, and other
    // sections read as before.
    ini.WriteKeyText("Entry99", "DriverDesc$", "Applied");
    EXPECT_EQ(ini.ReadKeyText("Entry99", "DriverDesc$", ""), "Applied");
    EXPECT_EQ(ini.ReadKeyText("Entry01", "DriverDesc", ""), "Card");

    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The refused write leaves the accessor's own view unchanged as well as the file.
    EXPECT_THROW(ini.WriteKeyInteger("Entry01", "Display.DVDMax", 8), Exception);
    EXPECT_EQ(ini.ReadKeyInteger("Entry01", "Display.DVDMax", -1), 7);
}

// Sections Entry00 to Entry99 are read. Entry05 has an empty DriverDesc, so it stays unused and
// its settings keep their zero initial value. Entry07 has a name but no settings, so every setting
// is -1. In Entry10 the hex 0x0B gives 11 and "oops" gives -1. Entry99 holds only DriverDesc$ and
// Entry100 is outside the range, so neither becomes a profile.
TEST_F(ProfileFile, LoadProfilesReadsNamedSectionsOnly) {
    TIniFile ini(env.env(), Fixture(
        "[Entry00]\r\nDriverDesc=Zero Card\r\nDisplay.DVDMax=1\r\n"
        "[Entry05]\r\nDriverDesc=\r\nDisplay.DVDMax=1\r\n"
        "[Entry07]\r\nDriverDesc=Bare Card\r\n"
        "[Entry10]\r\nDriverDesc=Full Card\r\n"
        "Display.SurfaceFlipPosition=1\r\nDisplay.DsUseDisplayThread=2\r\nVideoDecoder.PerformanceClass=3\r\n"
        "Display.IgnoreDownScalingCaps=4\r\nDisplay.AlwaysNeedsColorKey=5\r\nDisplay.UseIgorDirectBob=6\r\n"
        "Display.SynchronizeFieldFlips=7\r\nDisplay.SurfaceFlipMode=8\r\nDisplay.DVDMax=9\r\n"
        "VideoDecoder.BobWeave=10\r\nDisplay.InvertFlipOddEven=0x0B\r\nTimeSource=oops\r\n"
        "[Entry99]\r\nDriverDesc$=Applied\r\nDisplay.DVDMax=1\r\n"
        "[Entry100]\r\nDriverDesc=Never\r\n"));
    TProfiles profiles{};
    LoadProfiles(ini, profiles);

    EXPECT_EQ(profiles[0].Name, "Zero Card");
    EXPECT_EQ(profiles[0].DVDMax, 1);
    EXPECT_EQ(profiles[0].Index, 0);
    EXPECT_EQ(profiles[5].Name, "");   // unused: its values are not read
    EXPECT_EQ(profiles[5].DVDMax, 0);
    EXPECT_EQ(profiles[7].Name, "Bare Card");
    // Each table entry holds a pointer to a member of the entry, and its name labels the failure.
    for (const TProfileSetting& s : kProfileSettings) EXPECT_EQ(profiles[7].*s.Field, -1) << s.Name;
    EXPECT_EQ(profiles[7].Index, 7);
    const TProfileEntry& full = profiles[10];
    EXPECT_EQ((std::vector<std::int32_t>{full.SurfaceFlipPosition, full.DsUseDisplayThread, full.PerformanceClass,
                                         full.IgnoreDownScalingCaps, full.AlwaysNeedsColorKey, full.UseIgorDirectBob,
                                         full.SynchronizeFieldFlips, full.SurfaceFlipMode, full.DVDMax, full.BobWeave,
                                         full.InvertFlipOddEven, full.TimeSource}),
              (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1}));
    EXPECT_EQ(profiles[99].Name, "");  // what the applies write does not make a profile

    // The name lookup is case-sensitive, never matches an empty name, and cannot find a section
    // that was never loaded.
    EXPECT_EQ(FindProfileIndex(profiles, "Full Card"), 10);
    EXPECT_EQ(FindProfileIndex(profiles, "full card"), -1);
    EXPECT_EQ(FindProfileIndex(profiles, ""), -1);
    EXPECT_EQ(FindProfileIndex(profiles, "Never"), -1);
}

// Entry99 counts as a profile once it has a plain DriverDesc. When two sections share a name, the
// lookup returns the lower index, 3 rather than 7.
TEST_F(ProfileFile, Entry99WithADriverDescIsAProfileAndDuplicatesFindTheFirst) {
    TIniFile ini(env.env(), Fixture("[Entry03]\r\nDriverDesc=Same\r\n[Entry07]\r\nDriverDesc=Same\r\n"
                         "[Entry99]\r\nDriverDesc=Last\r\nDriverDesc$=x\r\n"));
    TProfiles profiles{};
    LoadProfiles(ini, profiles);
    EXPECT_EQ(FindProfileIndex(profiles, "Same"), 3);
    EXPECT_EQ(FindProfileIndex(profiles, "Last"), 99);
}

// Item01 is empty and Item03 is absent; both are skipped and reading goes on. Item20 lies past
// Item19 and is not read. A section missing from the file gives an empty list.
TEST_F(ProfileFile, ChoiceListsSkipGapsAndStopAtItem19) {
    TIniFile ini(env.env(), Fixture("[BobWeave]\r\nItem00=0 Bob\r\nItem01=\r\nItem02=2 Weave\r\nItem04=4 Auto\r\n"
                         "Item19=19 Last\r\nItem20=20 Never\r\n"));
    EXPECT_EQ(LoadChoiceList(ini, "BobWeave"),
              (std::vector<std::string>{"0 Bob", "2 Weave", "4 Auto", "19 Last"}));
    EXPECT_TRUE(LoadChoiceList(ini, "PerformanceClass").empty());
}

// Each row gives the text, whether a code was found, the code, and the description left behind. A
// plus sign is refused. The separator " - " is dropped ("-1 - Auto" gives -1 and "Auto"). A tab
// after the digits stays in the description. Without a number the code is -1.
TEST(ItemCode, ParseItemCodeExamples) {
    struct Row {
        std::string text;
        bool found;
        std::int32_t code;
        std::string description;
    };
    const Row rows[] = {
        {"3 Hardware", true, 3, "Hardware"}, {"-1 - Auto", true, -1, "Auto"}, {"  12abc", true, 12, "abc"},
        {"5", true, 5, ""}, {"1-2", true, 1, "2"}, {"+5", false, -1, "+5"}, {"abc", false, -1, "abc"},
        {" - 5 x", false, -1, "5 x"}, {"", false, -1, ""}, {"3 A", true, 3, "A"}, {"3 AB", true, 3, "AB"},
        {"2147483647 max", true, 2147483647, "max"}, {"-2147483647", true, -2147483647, ""},
        {"0000000000007 z", true, 7, "z"}, {"4\tTab", true, 4, "\tTab"}, {"7 ハードウェア", true, 7, "ハードウェア"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Starting values that no row expects, so every row proves both outputs are overwritten.
        std::int32_t code = 99;
        std::string description = "junk";
        EXPECT_EQ(ParseItemCode(row.text, code, description, CodePage::Utf8), row.found);
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(description, row.description);
    }
}

// The message is in the code page the parse is given.
TEST(ItemCode, TooLargeADigitStringIsNoNumber) {
    // Digit strings past the 32-bit range throw EConvertError instead of returning false. Even
    // "-2147483648" throws, although "-2147483647" parses.
    for (const CodePage cp : {CodePage::Utf8, CodePage::ShiftJis}) {
        for (const char* text : {"2147483648 x", "-2147483648", "99999999999999999999999 big"}) {
            SCOPED_TRACE(std::string(text) + (cp == CodePage::Utf8 ? " (UTF-8)" : " (Shift_JIS)"));
            std::int32_t code = 0;
            std::string description;
            try {
                ParseItemCode(text, code, description, cp);
                FAIL() << "no failure raised";
            } catch (const EConvertError& e) {
                std::string digits(text);
                // The quoted digits drop a leading minus and end at the first space, so
                // "-2147483648" and "2147483648 x" both quote 2147483648.
                digits = digits.substr(digits[0] == '-' ? 1 : 0);
                digits = digits.substr(0, digits.find(' '));
                // The expected message is built in UTF-8 and converted to the case's code page.
                EXPECT_EQ(std::string(e.what()), platform::Utf8ToAcp("'" + digits + "' は整数ではありません", cp));
            }
        }
    }
}

// The second argument is the last position searched. The first match wins, so code 3 gives
// position 1, not 2. The item "x none" has no code and never matches, a last position of 3 leaves
// "-2 Neg" out, and a negative last position or an empty list finds nothing.
TEST(ItemCode, FindItemByCode) {
    const CodePage cp = CodePage::Utf8;
    const std::vector<std::string> items = {"0 A", "3 B", "3 C", "x none", "-2 Neg"};
    EXPECT_EQ(FindItemByCode(items, 19, 3, cp), 1);
    EXPECT_EQ(FindItemByCode(items, 19, 7, cp), -1);
    EXPECT_EQ(FindItemByCode(items, 19, -2, cp), 4);
    EXPECT_EQ(FindItemByCode(items, 19, -1, cp), -1);  // an item without a code never matches
    EXPECT_EQ(FindItemByCode(items, 3, -2, cp), -1);   // beyond the last position
    EXPECT_EQ(FindItemByCode(items, -1, 0, cp), -1);
    EXPECT_EQ(FindItemByCode({}, 19, 0, cp), -1);
}
