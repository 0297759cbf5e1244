// Extension replacement under the double-byte rules, and arguments that the command-line
// split reads back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/Shell.h"

using platform::ChangeFileExt;
using platform::CodePage;
using platform::PathStyle;

namespace {

// One table row: the input path, the code page and path style handed to ChangeFileExt, and the
// path expected once the extension is replaced by ".ini"; what names the row in the trace of a
// failure.
struct ExtRow {
    const char* what;
    std::string path;
    CodePage cp;
    PathStyle style;
    std::string ini;
};

// Shift_JIS: 表 = 95 5C, ソ = 83 5C (trail byte "\"); 設定 = 90 DD 92 E8; ． = 81 44.
const std::string kHyo = "\x95\x5C";
// Like kHyo, this character's trail byte is the backslash byte, so a scan that does not pair lead
// and trail bytes would see a separator inside it under PathStyle::Windows.
const std::string kSo = "\x83\x5C";
// These two characters hold neither a 5C nor a 2E byte, so names made of them can be taken for
// neither a separator nor a dot.
const std::string kSettei = "\x90\xDD\x92\xE8";

// Every row expects only a dot in the last component (after the last separator of the style) to
// start the extension, and a last component without one gets ".ini" appended. For example
// "/opt/a.b\\tool" under Posix: the backslash is an ordinary byte, so the last component is
// "a.b\\tool", its last dot follows "a", and the result is "/opt/a.ini". In the last row the
// dangling lead byte 95 is dropped with the rest of the extension, and the dot before it still
// counts.
const ExtRow kExtRows[] = {
    {"plain", "/opt/quill/quilltool.exe", CodePage::Utf8, PathStyle::Posix, "/opt/quill/quilltool.ini"},
    {"no extension: appended", "/opt/quill/quilltool", CodePage::Utf8, PathStyle::Posix, "/opt/quill/quilltool.ini"},
    {"only the last extension", "/opt/quill/tool.tar.gz", CodePage::Utf8, PathStyle::Posix, "/opt/quill/tool.tar.ini"},
    {"dotted folder, no extension", "/opt/v2.0/quilltool", CodePage::Utf8, PathStyle::Posix, "/opt/v2.0/quilltool.ini"},
    {"dotted folders and extension", "/opt/a.b/c.d/tool.exe", CodePage::Utf8, PathStyle::Posix, "/opt/a.b/c.d/tool.ini"},
    {"ends in a dot", "/opt/quill/tool.", CodePage::Utf8, PathStyle::Posix, "/opt/quill/tool.ini"},
    {"dot file name is all extension", "/opt/quill/.quilltool", CodePage::Utf8, PathStyle::Posix, "/opt/quill/.ini"},
    {"blanks", "/home/u/Quill Tool/quill tool.exe", CodePage::Utf8, PathStyle::Posix,
     "/home/u/Quill Tool/quill tool.ini"},
    {"UTF-8 names", "/opt/設定.v2/ツール", CodePage::Utf8, PathStyle::Posix, "/opt/設定.v2/ツール.ini"},
    {"file name only", "tool.exe", CodePage::Utf8, PathStyle::Posix, "tool.ini"},
    {"empty", "", CodePage::Utf8, PathStyle::Posix, ".ini"},
    {"a backslash is no separator here", "/opt/a.b\\tool", CodePage::Utf8, PathStyle::Posix, "/opt/a.ini"},
    {"Windows: backslash separates", "C:\\Quill.v2\\QuillTool", CodePage::ShiftJis, PathStyle::Windows,
     "C:\\Quill.v2\\QuillTool.ini"},
    {"Windows: slash separates", "C:/Quill.v2/QuillTool", CodePage::ShiftJis, PathStyle::Windows,
     "C:/Quill.v2/QuillTool.ini"},
    {"Windows: drive colon separates", "C:tool", CodePage::ShiftJis, PathStyle::Windows, "C:tool.ini"},
    {"Windows: plain", "C:\\Program Files\\Quill\\QuillTool.exe", CodePage::ShiftJis, PathStyle::Windows,
     "C:\\Program Files\\Quill\\QuillTool.ini"},
    // The trail byte 5C after a real "." must not hide it.
    {"SJIS: extension ends in a 5C trail byte", "C:\\Quill\\tool." + kHyo, CodePage::ShiftJis, PathStyle::Windows,
     "C:\\Quill\\tool.ini"},
    {"SJIS: dotted name with 5C trail bytes", "C:\\" + kSo + kHyo + ".exe", CodePage::ShiftJis, PathStyle::Windows,
     "C:\\" + kSo + kHyo + ".ini"},
    {"SJIS: dotted folder, name ends in 5C", "C:\\v2.0\\" + kSettei + kHyo, CodePage::ShiftJis, PathStyle::Windows,
     "C:\\v2.0\\" + kSettei + kHyo + ".ini"},
    {"SJIS: 2E-free names", "C:\\" + kSettei + "\\" + kSettei, CodePage::ShiftJis, PathStyle::Windows,
     "C:\\" + kSettei + "\\" + kSettei + ".ini"},
    {"SJIS: 5C trail byte under Posix rules", "/opt/tool." + kSo, CodePage::ShiftJis, PathStyle::Posix, "/opt/tool.ini"},
    {"SJIS: a full-width dot is no dot", "/opt/tool\x81\x44" "exe", CodePage::ShiftJis, PathStyle::Posix,
     "/opt/tool\x81\x44" "exe.ini"},
    {"SJIS: a lone lead byte at the end", "/opt/a.b\x95", CodePage::ShiftJis, PathStyle::Posix, "/opt/a.ini"},
};

}  // namespace

// Each row runs under its own SCOPED_TRACE, so a failing expectation names the row it came from.
TEST(ChangeFileExt, ReplacesOnlyTheLastComponentsExtension) {
    for (const ExtRow& row : kExtRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ChangeFileExt(row.path, ".ini", row.cp, row.style), row.ini);
    }
    // The same path gives both files; the replacement keeps nothing of the old extension.
    EXPECT_EQ(ChangeFileExt("/opt/quill/QuillTool.exe", ".reg", CodePage::Utf8, PathStyle::Posix),
              "/opt/quill/QuillTool.reg");
    // An empty new extension drops the old one together with its dot, leaving the bare name.
    EXPECT_EQ(ChangeFileExt("/opt/quill/QuillTool.longext", "", CodePage::Utf8, PathStyle::Posix), "/opt/quill/QuillTool");
}

// The same bytes, split into components two ways, depending only on the code page given.
TEST(ChangeFileExt, TrailByteRuleNeedsTheCodePage) {
    // Read as UTF-8 (no double-byte characters), 5C is a separator on Windows.
    const std::string path = "C:\\Quill\\tool." + kHyo;
    // Under Utf8 the 5C at the end of kHyo is a separator, so the last component after it is empty
    // and has no dot; ".ini" is then appended to the whole path.
    EXPECT_EQ(ChangeFileExt(path, ".ini", CodePage::Utf8, PathStyle::Windows), path + ".ini");
    // Under ShiftJis 95 5C is one character, so the last component is "tool." plus that character,
    // and the extension starts at its dot.
    EXPECT_EQ(ChangeFileExt(path, ".ini", CodePage::ShiftJis, PathStyle::Windows), "C:\\Quill\\tool.ini");
}

// CommandLineArgument must form text that SplitCommandLine turns back into the very same argument.
TEST(CommandLineArgument, QuotedWhenItHoldsABlankAndReadBackUnchanged) {
    // arg is the raw argument, formed the exact text CommandLineArgument must produce for it.
    struct Row {
        std::string arg;
        std::string formed;
    };
    // Without a blank or tab an argument is left unquoted; with one it is wrapped in double
    // quotes. An inner double quote gets a backslash before it, and backslashes directly before a
    // quote are doubled: "/tmp/a\\\"b c.reg" (one backslash, a quote) becomes two backslashes, an
    // escaped quote, all in quotes. A backslash at the very end is doubled so the closing quote
    // stays a quote.
    const Row rows[] = {
        {"/tmp/quill/quilltool.reg", "/tmp/quill/quilltool.reg"},
        {"C:\\PROGRA~1\\QUILL\\QUILLT~1.REG", "C:\\PROGRA~1\\QUILL\\QUILLT~1.REG"},
        {"/tmp/Quill Tool/quilltool.reg", "\"/tmp/Quill Tool/quilltool.reg\""},
        {"C:\\Program Files\\Quill\\QuillTool.reg", "\"C:\\Program Files\\Quill\\QuillTool.reg\""},
        {"/tmp/tab\there.reg", "\"/tmp/tab\there.reg\""},
        {"/tmp/設定 ツール/quilltool.reg", "\"/tmp/設定 ツール/quilltool.reg\""},
        {"/tmp/a\"b.reg", "/tmp/a\\\"b.reg"},
        {"", "\"\""},  // else the empty argument would vanish
        {"/tmp/a\\\"b c.reg", "\"/tmp/a\\\\\\\"b c.reg\""},
        {"/tmp/ends in\\", "\"/tmp/ends in\\\\\""},
        {" ", "\" \""},
    };
    // Each row checks both directions: the formed text, then the split of that text.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        EXPECT_EQ(platform::CommandLineArgument(row.arg), row.formed);
        // The formed argument sits between two others, one of them quoted with a blank, so the
        // split must end it exactly where it ends; exactly three parts must come back.
        EXPECT_EQ(platform::SplitCommandLine("/E " + row.formed + " \"HKEY_LOCAL_MACHINE\\Software\\A B\""),
                  (std::vector<std::string>{"/E", row.arg, "HKEY_LOCAL_MACHINE\\Software\\A B"}));
    }
}
