#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Env.h"
#include "support/TestSupport.h"

using platform::CodePage;

namespace {

// Shift_JIS bytes used below (CP932):
//   "\x83\x5C" ソ and "\x95\x5C" 表: trail byte 0x5C, the value of "\"
//   "\x83\x61" ヂ: trail byte "a";  "\x83\x41" ア: trail byte "A"
//   "\x82\xBD" た;  "\xB1" half-width ｱ;  "\x81\x60" ～ (U+FF5E in CP932, U+301C in JIS)

struct FoldCase {
    CodePage cp;
    std::string in;
    std::string out;
};

TEST(CodePage, FoldUpperTouchesAsciiLettersOnly) {
    const FoldCase cases[] = {
        {CodePage::Utf8, "abc.XYZ_09-z", "ABC.XYZ_09-Z"},
        {CodePage::Utf8, "\xE8\xA8\xAD\xE5\xAE\x9A" "abc", "\xE8\xA8\xAD\xE5\xAE\x9A" "ABC"},  // 設定abc
        {CodePage::ShiftJis, "\x83\x61" "a", "\x83\x61" "A"},          // the trail "a" stays
        {CodePage::ShiftJis, "a\x83\x61\x83\x41z", "A\x83\x61\x83\x41Z"},
        {CodePage::ShiftJis, "\xB1" "b", "\xB1" "B"},                  // half-width: one byte
        {CodePage::ShiftJis, "b\x83", "B\x83"},                        // a cut-off lead byte
        {CodePage::Utf8, "\x83\x61", "\x83\x41"},                      // no trail bytes in UTF-8
        {CodePage::Utf8, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FoldUpper(c.in, c.cp), c.out) << c.in;
}

TEST(CodePage, LeadBytesOfShiftJisOnly) {
    const struct {
        unsigned char b;
        bool lead;
    } cases[] = {{0x5C, false}, {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false},
                 {0xB1, false}, {0xDF, false}, {0xE0, true}, {0xFC, true}, {0xFD, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::IsLeadByte(CodePage::ShiftJis, c.b), c.lead) << int(c.b);
        EXPECT_FALSE(platform::IsLeadByte(CodePage::Utf8, c.b)) << int(c.b);
    }
}

struct LastCase {
    CodePage cp;
    std::string text;
    std::size_t start;
};

TEST(CodePage, LastCharStart) {
    const LastCase cases[] = {
        {CodePage::ShiftJis, "", 0},
        {CodePage::ShiftJis, "abc", 2},
        {CodePage::ShiftJis, "\x95\x5C", 0},             // 表: the 0x5C is no character of its own
        {CodePage::ShiftJis, "a\\\x83\x5C", 2},          // ソ after a real "\"
        {CodePage::ShiftJis, "\x83\x5C\\", 2},           // a real "\" after ソ
        {CodePage::ShiftJis, "\x83\x83\x83\x41", 2},     // ャア: the trail 0x83 is no lead byte
        {CodePage::ShiftJis, "\x83\x41" "A", 2},
        {CodePage::ShiftJis, "x\xB1", 1},                // half-width katakana
        {CodePage::ShiftJis, "ab\x83", 2},               // a lead byte cut off at the end
        {CodePage::Utf8, "", 0},
        {CodePage::Utf8, "ab", 1},
        {CodePage::Utf8, "a\xE3\x81\x82", 1},            // あ
        {CodePage::Utf8, "\xF0\x9F\x98\x80", 0},         // a four-byte character
        {CodePage::Utf8, "a\x80", 1},                    // a stray continuation byte
        {CodePage::Utf8, "a\xE3\x81", 2},                // a cut-off sequence: its last byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::LastCharStart(c.text, c.cp), c.start) << c.text;
}

struct StopCase {
    CodePage cp;
    std::string text;
    bool appended;
};

TEST(CodePage, AppendFullStopWhenLastCharacterSortsAfterStop) {
    const StopCase cases[] = {
        {CodePage::ShiftJis, "", false},
        {CodePage::ShiftJis, "failed", true},
        {CodePage::ShiftJis, "code 9", true},
        {CodePage::ShiftJis, "path/", true},             // "/" is 0x2F
        {CodePage::ShiftJis, "done.", false},
        {CodePage::ShiftJis, "what!", false},
        {CodePage::ShiftJis, "a-", false},
        {CodePage::ShiftJis, "quoted\"", false},
        {CodePage::ShiftJis, "blank ", false},
        {CodePage::ShiftJis, "line\r", false},
        {CodePage::ShiftJis, "\x90\xDD\x92\xE8\x82\xB5\x82\xDC\x82\xB5\x82\xBD", true},  // 設定しました
        {CodePage::ShiftJis, "\x95\x5C", true},          // 表
        {CodePage::ShiftJis, "\xB1", true},              // half-width katakana
        {CodePage::Utf8, "\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x81\x97\xE3\x81\x9F", true},  // 設定した
        {CodePage::Utf8, "ok,", false},
        {CodePage::Utf8, "x", true},
    };
    for (const auto& c : cases) {
        const std::string out = platform::AppendFullStop(c.text, c.cp);
        EXPECT_EQ(out, c.appended ? c.text + "." : c.text) << c.text;
    }
}

TEST(CodePage, ShiftJisConversionsUseCp932) {
    const CodePage sj = CodePage::ShiftJis;
    // ソ表 and ～ (the CP932 mapping, not the JIS one) and ① (an NEC row character).
    EXPECT_EQ(platform::AcpToUtf8("\x83\x5C\x95\x5C", sj), "\xE3\x82\xBD\xE8\xA1\xA8");
    EXPECT_EQ(platform::AcpToUtf8("\x81\x60", sj), "\xEF\xBD\x9E");
    EXPECT_EQ(platform::Utf8ToAcp("\xEF\xBD\x9E", sj), "\x81\x60");
    EXPECT_EQ(platform::Utf8ToAcp("\xE2\x91\xA0", sj), "\x87\x40");
    EXPECT_EQ(platform::Utf8ToAcp("a\xE3\x82\xBD" "b\xEF\xBD\xB1", sj), "a\x83\x5C" "b\xB1");

    const std::string sample = "QuillTool \x90\xDD\x92\xE8\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
    EXPECT_EQ(platform::Utf8ToAcp(platform::AcpToUtf8(sample, sj), sj), sample);
}

TEST(CodePage, InvalidInputIsReplacedNotRefused) {
    const CodePage sj = CodePage::ShiftJis;
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(platform::AcpToUtf8("a\x83", sj), "a" + fffd);         // cut-off lead byte
    EXPECT_EQ(platform::AcpToUtf8("a\xFF" "b", sj), "a" + fffd + "b");
    EXPECT_EQ(platform::Utf8ToAcp("a\xE2\x82\xAC" "b", sj), "a?b");   // € has no CP932 code
    EXPECT_EQ(platform::Utf8ToAcp("a\xF0\x9F\x98\x80" "b", sj), "a?b");  // one "?" per character
    EXPECT_EQ(platform::Utf8ToAcp("\xC3(", sj), "?(");              // ill-formed UTF-8

    // UTF-8 as the ACP: well-formed text passes unchanged, stray bytes are replaced.
    const std::string text = "x\xE8\xA8\xAD\xF0\x9F\x98\x80";
    EXPECT_EQ(platform::AcpToUtf8(text, CodePage::Utf8), text);
    EXPECT_EQ(platform::Utf8ToAcp(text, CodePage::Utf8), text);
    EXPECT_EQ(platform::AcpToUtf8("a\x95\x5C", CodePage::Utf8), "a" + fffd + "\\");
    EXPECT_EQ(platform::AcpToUtf8("\xED\xA0\x80", CodePage::Utf8), fffd + fffd + fffd);  // surrogate
}

// The code page is the Env's, fixed when it is built: the one it is given, else the
// locale's; conversions use the one handed to them.
TEST(CodePage, EnvReportsItsCodePage) {
    testing_support::TempDir dir;
    for (const CodePage cp : {CodePage::ShiftJis, CodePage::Utf8}) {
        SCOPED_TRACE(cp == CodePage::ShiftJis ? "Shift_JIS" : "UTF-8");
        platform::EnvOptions options;
        options.registryDir = dir.path();
        options.acp = cp;
        const auto env = platform::NewPosixEnv(options);
        EXPECT_EQ(env->Acp(), cp);
        EXPECT_EQ(platform::Utf8ToAcp("\xE8\xA1\xA8", env->Acp()),
                  cp == CodePage::ShiftJis ? "\x95\x5C" : "\xE8\xA1\xA8");
    }
    platform::EnvOptions options;
    options.registryDir = dir.path();
    EXPECT_EQ(platform::NewPosixEnv(options)->Acp(), platform::LocaleCodePage());
}

}  // namespace
