// .reg parsing, export and import against a real store in a temp folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "regedit/RegExport.h"
#include "regedit/RegImport.h"
#include "regedit/RegParse.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using namespace testing_support;
using platform::CodePage;

namespace {

const reg::HKey HKLM = reg::kLocalMachine;
const reg::HKey HKCU = reg::kCurrentUser;

// Puts a CR before each LF. Text that already has CR LF would come out as CR CR LF, so callers
// write bare LF.
std::string Crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// As quill-regedit imports: the text checked whole, then parsed again into the store.
bool Import(TestEnv& env, const std::string& text, regedit::RegError* error) {
    return regedit::ImportText(env.registry(), text, error, env.acp());
}

// Exports key in the ANSI format. A failure is recorded with its described error, and whatever
// text holds is returned.
std::string Export(TestEnv& env, const std::string& key) {
    std::string text;
    regedit::RegError error;
    EXPECT_TRUE(regedit::ExportKey(env.registry(), key, &text, &error, env.acp(), regedit::RegFormat::Ansi))
        << regedit::Describe(error);
    return text;
}

// A small UTF-8 to UTF-16LE encoder for building test files. It expects well-formed input, and the
// lead byte alone sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
// otherwise four.
std::string Utf16Le(const std::string& utf8) {
    std::string out;
    // Writes one 16-bit unit with the low byte first.
    auto unit = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 1; }
        else if (c < 0xE0) { cp = c & 0x1F; n = 2; }
        else if (c < 0xF0) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        // Code points from 0x10000 up become a surrogate pair. For U+1F600, subtracting 0x10000
        // gives 0xF600, which yields 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Formats bytes as .reg hex data: two lower-case digits each, joined by commas. Bytes 0x00 and
// 0xFF give "00,ff".
std::string HexList(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x", b);
        if (!out.empty()) out += ",";
        out += h;
    }
    return out;
}

struct ValueCase {
    const char* what;
    std::string name;
    std::uint32_t type;
    std::vector<unsigned char> data;
};

std::vector<ValueCase> ValueKinds() {
    std::vector<unsigned char> binary;
    // 300 bytes of i*7 cut to a byte, so the values wrap and the export must span several lines.
    for (int i = 0; i < 300; ++i) binary.push_back(static_cast<unsigned char>(i * 7));
    return {
        {"Japanese string", "名前", reg::kRegSz, Sz("日本語のテキスト「設定」")},
        {"default value", "", reg::kRegSz, Sz("既定")},
        {"empty string", "Empty", reg::kRegSz, Sz("")},
        {"string without NUL", "NoNul", reg::kRegSz, Bytes("abc")},
        {"zero-length string", "ZeroSz", reg::kRegSz, {}},
        {"string with a line break", "Lines", reg::kRegSz, Sz("one\r\ntwo")},
        {"string with quotes and backslashes", "Quoted", reg::kRegSz, Sz("C:\\Path \"x\" \\\\end\\")},
        {"name with quotes and backslashes", "a\"b\\c\\\\", reg::kRegSz, Sz("v")},
        {"negative dword", "Minus", reg::kRegDword, Dword(0xFFFFFFFF)},
        {"dword high bit", "High", reg::kRegDword, Dword(0x80000000)},
        {"dword zero", "Zero", reg::kRegDword, Dword(0)},
        {"short dword", "Short", reg::kRegDword, {1, 2, 3}},
        {"long binary", "Blob", reg::kRegBinary, binary},
        {"empty binary", "NoBytes", reg::kRegBinary, {}},
        {"expandable string", "Expand", reg::kRegExpandSz, Sz("%SystemRoot%\\system32")},
        {"multi string", "Multi", reg::kRegMultiSz, Bytes(std::string("a\0b\0\0", 5))},
        {"qword", "Q", reg::kRegQword, {1, 2, 3, 4, 5, 6, 7, 0x80}},
        {"none", "None", reg::kRegNone, {}},
        {"odd type number", "Odd", 0x12345678u, {0xAB}},
        {"long name wraps before the first byte",
         std::string(90, 'N'), reg::kRegBinary, {1, 2, 3}},
    };
}

// Exports from one store and imports into a fresh one. The snapshots and every value's type and
// bytes must match, and re-exporting gives the same text.
TEST(RegFileRoundTrip, EveryValueKindComesBackByteForByte) {
    TestEnv env;
    const std::string base = "Software\\Morvalen\\Test";
    for (const ValueCase& c : ValueKinds()) Put(env.registry(), HKLM, base, c.name, c.type, c.data);
    Put(env.registry(), HKLM, base + "\\Sub key 一", "Inner", reg::kRegDword, Dword(7));
    Put(env.registry(), HKLM, base + "\\Sub key 一\\Deeper\\Deepest", "", reg::kRegSz, Sz("bottom"));
    Put(env.registry(), HKLM, base + "\\Empty key\\Only child", "x", reg::kRegBinary, {0});
    Put(env.registry(), HKLM, base + "\\Empty key 2", "", reg::kRegNone, {});
    const Snapshot before = Take(env.registry(), HKLM, base);
    ASSERT_FALSE(before.empty());

    const std::string text = Export(env, "HKEY_LOCAL_MACHINE\\" + base);
    regedit::RegError error;
    TestEnv fresh;
    // The fresh store starts without the tree, so the import alone must create it.
    ASSERT_TRUE(Take(fresh.registry(), HKLM, base).empty());
    ASSERT_TRUE(Import(fresh, text, &error)) << regedit::Describe(error) << "\n" << text;
    const Snapshot after = Take(fresh.registry(), HKLM, base);
    EXPECT_EQ(Dump(after), Dump(before));
    for (const ValueCase& c : ValueKinds()) {
        Stored s = Get(fresh.registry(), HKLM, base, c.name);
        EXPECT_EQ(s.status, reg::Status::Success) << c.what;
        EXPECT_EQ(s.type, c.type) << c.what;
        EXPECT_EQ(s.data, c.data) << c.what;
    }
    // The second export of the imported tree is the same text.
    EXPECT_EQ(Export(fresh, "HKEY_LOCAL_MACHINE\\" + base), text);
}

// The expected text fixes the layout. Sections come parent before child and values sort by name.
// The default value is "@". Expandable strings appear as hex(2). A string with no NUL is written
// as hex(1), so its exact bytes survive import.
TEST(RegFileExport, WritesRegedit4TextWithCrlfEscapesAndWrappedHex) {
    TestEnv env;
    Put(env.registry(), HKLM, "Software\\T", "", reg::kRegSz, Sz("d"));
    Put(env.registry(), HKLM, "Software\\T", "Minus", reg::kRegDword, Dword(0xFFFFFFFE));
    Put(env.registry(), HKLM, "Software\\T", "Path", reg::kRegSz, Sz("C:\\a \"b\""));
    Put(env.registry(), HKLM, "Software\\T", "Exp", reg::kRegExpandSz, Sz("%A%"));
    Put(env.registry(), HKLM, "Software\\T", "Raw", reg::kRegSz, Bytes("ab"));
    Put(env.registry(), HKLM, "Software\\T\\Child", "B", reg::kRegBinary, {0, 0xff});

    EXPECT_EQ(Export(env, "HKLM\\Software\\T"), Crlf("REGEDIT4\n"
                                                     "\n"
                                                     "[HKEY_LOCAL_MACHINE\\Software\\T]\n"
                                                     "@=\"d\"\n"
                                                     "\"Exp\"=hex(2):25,41,25,00\n"
                                                     "\"Minus\"=dword:fffffffe\n"
                                                     "\"Path\"=\"C:\\\\a \\\"b\\\"\"\n"
                                                     "\"Raw\"=hex(1):61,62\n"
                                                     "\n"
                                                     "[HKEY_LOCAL_MACHINE\\Software\\T\\Child]\n"
                                                     "\"B\"=hex:00,ff\n"
                                                     "\n"));

    std::vector<unsigned char> blob(100, 0x5A);
    Put(env.registry(), HKLM, "Software\\W", "Blob", reg::kRegBinary, blob);
    // The 100-byte blob must wrap across continuation lines.
    const std::string text = Export(env, "HKEY_LOCAL_MACHINE\\Software\\W");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find("\r\n", start);
        // Every line must end in CR LF, including the last.
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    std::size_t hexLines = 0;
    std::string joined;
    const std::string first = "\"Blob\"=hex:";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        // Hex lines are either the line starting "Blob"=hex: or a continuation indented by two
        // blanks. Other lines are skipped.
        EXPECT_LE(l.size(), 80u) << l;
        if (l.rfind(first, 0) == 0) l.erase(0, first.size());
        else if (l.rfind("  ", 0) == 0) l.erase(0, 2);
        else continue;
        ++hexLines;
        // A line that continues ends with ",\". Both are removed so the pieces join back into one
        // list.
        if (!l.empty() && l.back() == '\\') {
            EXPECT_EQ(l.substr(l.size() - 2), ",\\") << l;
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].rfind("  ", 0), 0u) << "continuation lines are indented by two blanks";
            l.pop_back();
        }
        joined += l;
    }
    // 100 bytes make 299 characters of hex, more than three 80-character lines can hold, so at
    // least four lines.
    EXPECT_GE(hexLines, 4u);
    // 'Z' has the byte value of the blob's 0x5A fill, so this is the blob's own list.
    EXPECT_EQ(joined, HexList(std::string(100, 'Z')));
}

TEST(RegFileExport, ShiftJisTrailBackslashIsNotEscapedAndReadsBack) {
    TestEnvOptions sjis;
    sjis.acp = CodePage::ShiftJis;
    TestEnv env(sjis);
    // "表" is 95 5C in Shift_JIS: its second byte is a backslash only by value.
    const std::string hyou = "\x95\x5C";
    Put(env.registry(), HKLM, "Software\\Sjis", hyou + "\\", reg::kRegSz, Sz("C:\\" + hyou));
    std::string text;
    regedit::RegError error;
    ASSERT_TRUE(regedit::ExportKey(env.registry(), "HKEY_LOCAL_MACHINE\\Software\\Sjis", &text, &error, env.acp(),
                                  regedit::RegFormat::Ansi));
    // The name's own trailing backslash is escaped as "\\", while the trail byte of 表 is written
    // as it stands.
    EXPECT_NE(text.find("\"" + hyou + "\\\\\"=\"C:\\\\" + hyou + "\"\r\n"), std::string::npos) << text;

    std::vector<regedit::RegOp> ops;
    // Parsed back in Shift_JIS: one op for the key, one for the value.
    ASSERT_TRUE(regedit::ParseRegText(text, &ops, &error, CodePage::ShiftJis)) << regedit::Describe(error);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1].name, hyou + "\\");
    EXPECT_EQ(ops[1].data, Sz("C:\\" + hyou));
}

TEST(RegFileImport, AppliesDeletionsContinuationsCommentsAndDefaults) {
    TestEnv env;
    Put(env.registry(), HKLM, "Software\\App", "Old", reg::kRegSz, Sz("gone soon"));
    Put(env.registry(), HKLM, "Software\\App", "Kept", reg::kRegSz, Sz("stays"));
    Put(env.registry(), HKLM, "Software\\App\\Doomed\\Deep\\Deeper", "x", reg::kRegDword, Dword(1));
    Put(env.registry(), HKLM, "Software\\App\\Doomed", "y", reg::kRegDword, Dword(2));

    // The file mixes the features the importer must accept: deleting a value, an indented comment,
    // "@", a hex list continued over lines, hex(2) and hex(b), blanks around "=", deleting a value
    // that is absent, deleting a tree and a key that never was, and a section under
    // HKEY_CURRENT_USER.
    const std::string file = Crlf(
        "REGEDIT4\n"
        "; a comment line\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\App]\n"
        "\"Old\"=-\n"
        "  ; an indented comment\n"
        "@=\"既定の値\"\n"
        "\"Bin\"=hex:01,02,\\\n"
        "  03,04,\\\n"
        "  05\n"
        "\"Exp\"=hex(2):25,48,25,00\n"
        "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
        "\"D\" = dword:1f\n"
        "\"Missing\"=-\n"
        "\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\App\\Doomed]\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\App\\NeverWas]\n"
        "[HKEY_CURRENT_USER\\Software\\App\\1.0\\General]\n"
        "\"MORVALENEXCLUSIVE\"=dword:00000001\n");
    regedit::RegError error;
    ASSERT_TRUE(Import(env, file, &error)) << regedit::Describe(error);

    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\App", "Old").status, reg::Status::FileNotFound);
    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\App", "Kept").data, Sz("stays"));
    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\App", "").data, Sz("既定の値"));
    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\App", "Bin").data, (std::vector<unsigned char>{1, 2, 3, 4, 5}));
    Stored exp = Get(env.registry(), HKLM, "Software\\App", "Exp");
    EXPECT_EQ(exp.type, reg::kRegExpandSz);
    EXPECT_EQ(exp.data, Sz("%H%"));
    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\App", "Q").type, reg::kRegQword);
    Stored d = Get(env.registry(), HKLM, "Software\\App", "D");
    EXPECT_EQ(d.type, reg::kRegDword);
    EXPECT_EQ(d.data, Dword(0x1f));
    // The deletion removed the tree with its subkeys, even though they held values.
    EXPECT_FALSE(KeyExists(env.registry(), HKLM, "Software\\App\\Doomed"));
    EXPECT_FALSE(KeyExists(env.registry(), HKLM, "Software\\App\\NeverWas"));
    EXPECT_EQ(Get(env.registry(), HKCU, "Software\\App\\1.0\\General", "MORVALENEXCLUSIVE").data, Dword(1));
}

struct BadCase {
    const char* what;
    std::string body;  // after the header line; CRLF added
    int line;
};

TEST(RegFileImport, MalformedFilesAreRefusedWithTheirLineAndNothingIsWritten) {
    // good writes a key and a value before the fault. The snapshot check then shows the work
    // before the error was not applied either.
    const std::string good = "[HKEY_LOCAL_MACHINE\\Software\\New]\n\"A\"=\"written first\"\n";  // lines 2-3
    const std::vector<BadCase> cases = {
        {"missing ]", good + "[HKEY_LOCAL_MACHINE\\Software\\X\n", 4},
        {"text after ]", good + "[HKEY_LOCAL_MACHINE\\Software\\X] junk\n", 4},
        {"unknown root", good + "[HKEY_CLASSES_ROOT\\x]\n", 4},
        {"empty key component", good + "[HKEY_LOCAL_MACHINE\\a\\\\b]\n", 4},
        {"trailing backslash in key", good + "[HKEY_LOCAL_MACHINE\\a\\]\n", 4},
        {"deleting a root", good + "[-HKEY_CURRENT_USER]\n", 4},
        {"value in a deleted key", good + "[-HKEY_LOCAL_MACHINE\\a]\n\"v\"=\"x\"\n", 5},
        {"bad dword digits", good + "\"B\"=dword:12g4\n", 4},
        {"dword too long", good + "\"B\"=dword:123456789\n", 4},
        {"empty dword", good + "\"B\"=dword:\n", 4},
        {"bad hex digit", good + "\"B\"=hex:01,0g\n", 4},
        {"three-digit hex byte", good + "\"B\"=hex:01,123\n", 4},
        {"double comma", good + "\"B\"=hex:01,,02\n", 4},
        {"missing comma", good + "\"B\"=hex:01 02\n", 4},
        {"trailing comma", good + "\"B\"=hex:01,02,\n", 4},
        {"bad hex in continuation", good + "\"B\"=hex:01,\\\n  02,zz\n", 5},
        {"bad hex type", good + "\"B\"=hex(x):01\n", 4},
        {"unclosed hex type", good + "\"B\"=hex(2:01\n", 4},
        {"unknown data kind", good + "\"B\"=word:1\n", 4},
        {"missing =", good + "\"B\" \"x\"\n", 4},
        {"missing data", good + "\"B\"=\n", 4},
        {"unterminated string", good + "\"B\"=\"open\n", 4},
        {"unterminated name", good + "\"B=\"x\"\n", 4},
        {"bad escape", good + "\"B\"=\"a\\tb\"\n", 4},
        {"escape at the end of a string", good + "\"B\"=\"a\\\n", 4},
        {"text after string", good + "\"B\"=\"a\" x\n", 4},
        {"junk line", good + "hello\n", 4},
        {"value before any key", "\"A\"=\"x\"\n" + good, 2},
        {"truncated in a continuation", good + "\"B\"=hex:01,02,\\\n", 4},
        {"truncated in a string", good + "\"B\"=\"cut", 4},
        {"NUL byte", good + std::string("\"B\"=\"a\0b\"\n", 11), 4},
    };
    for (const BadCase& c : cases) {
        // Each case starts a fresh store holding one value, so the whole store can be compared.
        TestEnv env;
        Put(env.registry(), HKLM, "Software\\Existing", "E", reg::kRegDword, Dword(5));
        const Snapshot before = TakeAll(env.registry());
        regedit::RegError error;
        EXPECT_FALSE(Import(env, Crlf("REGEDIT4\n" + c.body), &error)) << c.what;
        EXPECT_EQ(error.line, c.line) << c.what << ": " << regedit::Describe(error);
        EXPECT_FALSE(error.message.empty()) << c.what;
        EXPECT_EQ(Dump(TakeAll(env.registry())), Dump(before)) << c.what;
        // The parse that keeps every operation finds the same fault.
        std::vector<regedit::RegOp> ops;
        regedit::RegError parseError;
        EXPECT_FALSE(regedit::ParseRegText(Crlf("REGEDIT4\n" + c.body), &ops, &parseError, env.acp())) << c.what;
        EXPECT_EQ(parseError.line, c.line) << c.what;
        // A failed parse leaves no ops behind.
        EXPECT_TRUE(ops.empty()) << c.what;
    }
}

TEST(RegFileImport, WrongHeadersAreRefusedOnLineOne) {
    for (const std::string& text : {std::string(""), std::string("\r\n"), std::string("REGEDIT5\r\n"),
                                    std::string("[HKEY_LOCAL_MACHINE\\a]\r\n"), std::string("\x01\x02garbage"),
                                    std::string("\xFE\xFFUTF-16BE")}) {
        TestEnv env;
        regedit::RegError error;
        EXPECT_FALSE(Import(env, text, &error)) << text;
        EXPECT_EQ(error.line, 1) << text;
        EXPECT_TRUE(TakeAll(env.registry()).empty());
    }
}

TEST(RegFileImport, AFailureOfTheStoreRollsBackBothRoots) {
    TestEnv env;
    Put(env.registry(), HKLM, "Software\\Locked", "v", reg::kRegDword, Dword(1));
    ASSERT_EQ(env.registry().SetKeyProtected(HKLM, "Software\\Locked", true), reg::Status::Success);
    const Snapshot before = TakeAll(env.registry());
    const std::string file = Crlf(
        "REGEDIT4\n"
        "[HKEY_CURRENT_USER\\Software\\First]\n"
        "\"a\"=dword:00000001\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Second]\n"
        "\"b\"=dword:00000002\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Locked]\n"
        "\"v\"=dword:00000002\n");
    regedit::RegError error;
    EXPECT_FALSE(Import(env, file, &error));
    EXPECT_EQ(error.line, 6) << regedit::Describe(error);
    EXPECT_EQ(Dump(TakeAll(env.registry())), Dump(before));
    EXPECT_FALSE(KeyExists(env.registry(), HKCU, "Software\\First"));
}

TEST(RegFileImport, DeletingAProtectedTreeIsRefusedAsAWhole) {
    TestEnv env;
    Put(env.registry(), HKLM, "Software\\Tree\\A", "x", reg::kRegDword, Dword(1));
    Put(env.registry(), HKLM, "Software\\Tree\\B", "y", reg::kRegDword, Dword(2));
    ASSERT_EQ(env.registry().SetKeyProtected(HKLM, "Software\\Tree\\B", true), reg::Status::Success);
    const Snapshot before = TakeAll(env.registry());
    regedit::RegError error;
    EXPECT_FALSE(Import(env, Crlf("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Software\\Tree]\n"), &error));
    EXPECT_EQ(error.line, 3);
    EXPECT_EQ(Dump(TakeAll(env.registry())), Dump(before));
}

// The same body is imported as UTF-16LE with a BOM, as plain UTF-8, and as UTF-8 with a BOM. All
// three must store the same values.
TEST(RegFileImport, Version5FilesInUtf16AndUtf8) {
    const std::string body =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Uni\\日本]\n"
        "\"表示名\"=\"ビデオ設定 \\\\ テスト\"\n"
        "\"Path\"=hex(2):" + HexList(Utf16Le("%ProgramFiles%\\表")) + ",00,00\n"
        "\"Bin\"=hex:e3,81,82\n";
    const std::string utf16 = "\xFF\xFE" + Utf16Le(Crlf(body));
    for (const std::string& file : {utf16, Crlf(body), "\xEF\xBB\xBF" + Crlf(body)}) {
        TestEnv env;
        regedit::RegError error;
        ASSERT_TRUE(Import(env, file, &error)) << regedit::Describe(error);
        EXPECT_EQ(Get(env.registry(), HKLM, "Software\\Uni\\日本", "表示名").data, Sz("ビデオ設定 \\ テスト"));
        Stored path = Get(env.registry(), HKLM, "Software\\Uni\\日本", "Path");
        EXPECT_EQ(path.type, reg::kRegExpandSz);
        EXPECT_EQ(path.data, Sz("%ProgramFiles%\\表")) << "UTF-16 string data are stored in the ACP";
        EXPECT_EQ(Get(env.registry(), HKLM, "Software\\Uni\\日本", "Bin").data, Bytes("\xe3\x81\x82"))
            << "binary stays as given";
    }
}

TEST(RegFileImport, Version5TextIsConvertedToAShiftJisAcpOrRefused) {
    const std::string file = "\xFF\xFE" + Utf16Le(Crlf(
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_LOCAL_MACHINE\\Software\\表]\n"
        "\"名\"=\"設定\"\n"
        "\"E\"=hex(2):" + HexList(Utf16Le("表")) + ",00,00\n"));
    // Paths, names and string data from the UTF-16 text all come out in Shift_JIS bytes.
    std::vector<regedit::RegOp> ops;
    regedit::RegError error;
    ASSERT_TRUE(regedit::ParseRegText(file, &ops, &error, CodePage::ShiftJis)) << regedit::Describe(error);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].path, "Software\\\x95\x5C");
    EXPECT_EQ(ops[1].name, "\x96\xBC");
    EXPECT_EQ(ops[1].data, Sz("\x90\xDD\x92\xE8"));
    EXPECT_EQ(ops[2].data, Sz("\x95\x5C"));

    // A character that Shift_JIS cannot hold is refused, not turned into "?".
    const std::string hangul = "\xFF\xFE" + Utf16Le(Crlf(
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_LOCAL_MACHINE\\Software\\X]\n"
        "\"n\"=\"한국어\"\n"));
    EXPECT_FALSE(regedit::ParseRegText(hangul, &ops, &error, CodePage::ShiftJis));
    EXPECT_EQ(error.line, 3);
    EXPECT_TRUE(ops.empty());
}

TEST(RegFileImport, BrokenUtf16IsRefusedWithItsLine) {
    std::string oddLength = "\xFF\xFE" + Utf16Le(Crlf("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\n")) + "\x41";
    std::string loneSurrogate = "\xFF\xFE" + Utf16Le(Crlf("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\a]\n\"x\"=\"")) +
                                std::string("\x00\xD8", 2) + Utf16Le("\"\r\n");
    std::vector<regedit::RegOp> ops;
    regedit::RegError error;
    EXPECT_FALSE(regedit::ParseRegText(oddLength, &ops, &error, CodePage::Utf8));
    EXPECT_EQ(error.line, 3);
    EXPECT_FALSE(regedit::ParseRegText(loneSurrogate, &ops, &error, CodePage::Utf8));
    EXPECT_EQ(error.line, 3);
}

// Every cut of a sound file, and a few corruptions of it, either parses or names a line of
// the file; none may crash (the sanitizers watch) or claim memory from the file's numbers.
TEST(RegFileImport, CutAndCorruptedFilesNeverCrash) {
    std::string file = Crlf(
        "REGEDIT4\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Cut]\n"
        "@=\"d\"\n"
        "\"S\"=\"a \\\\ \\\" b\"\n"
        "\"D\"=dword:ffffffff\n"
        "\"H\"=hex(ffffffff):00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,\\\n"
        "  13,14,15\n"
        "\"X\"=-\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Cut\\Sub]\n");
    const std::string utf16 = "\xFF\xFE" + Utf16Le(file);
    int lines = 11;
    for (const std::string* whole : std::vector<const std::string*>{&file, &utf16}) {
        // Every prefix of the file is tried, from empty to whole, in both encodings. UTF-16 cuts
        // may split a code unit.
        for (std::size_t n = 0; n <= whole->size(); ++n) {
            std::vector<regedit::RegOp> ops;
            regedit::RegError error;
            if (!regedit::ParseRegText(whole->substr(0, n), &ops, &error, CodePage::Utf8)) {
                EXPECT_GE(error.line, 1) << n;
                EXPECT_LE(error.line, lines) << n;
                EXPECT_TRUE(ops.empty());
            }
        }
    }
    // Each byte is replaced in turn with each of nine chosen bytes and parsed in both code pages.
    // Only the absence of a crash is checked.
    for (std::size_t i = 0; i < file.size(); ++i) {
        for (char c : {'\0', '\\', '"', '[', ']', '\n', ',', '\xFF', '\x82'}) {
            std::string broken = file;
            broken[i] = c;
            std::vector<regedit::RegOp> ops;
            regedit::RegError error;
            regedit::ParseRegText(broken, &ops, &error, CodePage::ShiftJis);
            regedit::ParseRegText(broken, &ops, &error, CodePage::Utf8);
        }
    }
    // A long line of hex claims exactly what it holds.
    std::string big = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\a]\r\n\"b\"=hex:00";
    for (int i = 0; i < 200000; ++i) big += ",ff";
    std::vector<regedit::RegOp> ops;
    regedit::RegError error;
    ASSERT_TRUE(regedit::ParseRegText(big, &ops, &error, CodePage::Utf8));
    // One 00 plus 200000 ff bytes: the data holds exactly 200001 bytes.
    EXPECT_EQ(ops.back().data.size(), 200001u);
}

TEST(RegFileImport, ImportFileRefusesWhatIsNoReadableFile) {
    TestEnv env;
    TempDir dir;
    regedit::RegError error;
    EXPECT_FALSE(regedit::ImportFile(env.registry(), dir.file("missing.reg"), &error, env.acp()));
    EXPECT_EQ(error.line, 0);
    EXPECT_NE(error.message.find("missing.reg"), std::string::npos) << error.message;
    EXPECT_FALSE(regedit::ImportFile(env.registry(), dir.path(), &error, env.acp()));
    EXPECT_FALSE(regedit::ImportFile(env.registry(), "/dev/zero", &error, env.acp()));
    EXPECT_TRUE(TakeAll(env.registry()).empty());
}

TEST(RegFileExport, MissingKeyOrRootFailsAndLeavesTheTargetFileAlone) {
    TestEnv env;
    TempDir dir;
    const std::string target = dir.file("out.reg");
    testing_support::WriteFileBytes(target, "previous");
    regedit::RegError error;
    EXPECT_FALSE(
        regedit::ExportKeyToFile(env.registry(), target, "HKEY_LOCAL_MACHINE\\Software\\Nope", &error, env.acp(),
                                 regedit::RegFormat::Unicode));
    EXPECT_FALSE(error.message.empty());
    // HKEY_USERS is a root the exporter refuses.
    EXPECT_FALSE(
        regedit::ExportKeyToFile(env.registry(), target, "HKEY_USERS\\x", &error, env.acp(), regedit::RegFormat::Unicode));
    // Neither failure touched the existing file.
    EXPECT_EQ(testing_support::ReadFileBytes(target), "previous");

    Put(env.registry(), HKLM, "Software\\Yes", "v", reg::kRegDword, Dword(3));
    ASSERT_TRUE(regedit::ExportKeyToFile(env.registry(), target, "HKEY_LOCAL_MACHINE\\Software\\Yes", &error, env.acp(),
                                         regedit::RegFormat::Ansi))
        << regedit::Describe(error);
    // A successful ANSI export writes exactly the text that ExportKey produces.
    EXPECT_EQ(testing_support::ReadFileBytes(target), Export(env, "HKEY_LOCAL_MACHINE\\Software\\Yes"));
    EXPECT_FALSE(regedit::ExportKeyToFile(env.registry(), dir.file("no-such-folder/out.reg"),
                                          "HKEY_LOCAL_MACHINE\\Software\\Yes", &error, env.acp(), regedit::RegFormat::Unicode));
    EXPECT_FALSE(error.message.empty());
}

TEST(RegFileBackupCheck, AcceptsOnlyASoundExportHoldingTheKeySection) {
    TestEnv env;
    TempDir dir;
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0";
    Put(env.registry(), HKLM, "Software\\Morvalen\\Software Quillarion\\2.0\\DevDB", "v", reg::kRegDword, Dword(1));
    Put(env.registry(), HKLM, "Software\\Morvalen\\Other", "v", reg::kRegDword, Dword(1));
    regedit::RegError error;
    const std::string good = dir.file("good.reg");
    ASSERT_TRUE(regedit::ExportKeyToFile(env.registry(), good, key, &error, env.acp(), regedit::RegFormat::Unicode));
    const std::string goodAnsi = dir.file("good-ansi.reg");
    ASSERT_TRUE(regedit::ExportKeyToFile(env.registry(), goodAnsi, key, &error, env.acp(), regedit::RegFormat::Ansi));
    // Both export formats count as backups of the key.
    EXPECT_TRUE(regedit::IsExportOfKey(goodAnsi, key, env.acp()));
    EXPECT_TRUE(regedit::IsExportOfKey(good, key, env.acp()));
    // The key given to the check may use "hklm" and any ASCII case.
    EXPECT_TRUE(regedit::IsExportOfKey(good, "hklm\\software\\morvalen\\SOFTWARE QUILLARION\\2.0", env.acp()));

    const std::string utf16 = dir.file("utf16.reg");
    testing_support::WriteFileBytes(utf16, "\xFF\xFE" + Utf16Le(Crlf("Windows Registry Editor Version 5.00\n\n[" + key + "]\n")));
    EXPECT_TRUE(regedit::IsExportOfKey(utf16, key, env.acp()));

    const std::string other = dir.file("other.reg");
    ASSERT_TRUE(regedit::ExportKeyToFile(env.registry(), other, "HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Other", &error,
                                         env.acp(), regedit::RegFormat::Unicode));
    // A sound export of a different key does not count.
    EXPECT_FALSE(regedit::IsExportOfKey(other, key, env.acp()));

    const std::vector<std::pair<const char*, std::string>> bad = {
        {"only a subkey", "REGEDIT4\r\n\r\n[" + key + "\\DevDB]\r\n"},
        {"only its parent", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Morvalen]\r\n"},
        {"a deletion of it", "REGEDIT4\r\n\r\n[-" + key + "]\r\n"},
        {"other root", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Morvalen\\Software Quillarion\\2.0]\r\n"},
        {"no header", "[" + key + "]\r\n"},
        {"broken later", "REGEDIT4\r\n\r\n[" + key + "]\r\n\"v\"=dword:xyz\r\n"},
        {"another key too", "REGEDIT4\r\n\r\n[" + key + "]\r\n[HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Other]\r\n"},
        {"another key deleted too", "REGEDIT4\r\n\r\n[" + key + "]\r\n[-HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Other]\r\n"},
        {"a longer sibling name", "REGEDIT4\r\n\r\n[" + key + "]\r\n[" + key + "1]\r\n"},
        {"empty", ""},
        {"garbage", std::string("\x00\x01\x02\xff\xfe garbage", 14)},
    };
    // Each file in the list is rejected: wrong section, a deletion, another root, no header, a
    // later fault, extra sections, or nothing readable.
    for (const auto& [what, bytes] : bad) {
        testing_support::WriteFileBytes(dir.file("bad.reg"), bytes);
        EXPECT_FALSE(regedit::IsExportOfKey(dir.file("bad.reg"), key, env.acp())) << what;
    }
    // A root alone holds everything under it, and nothing of the other root.
    testing_support::WriteFileBytes(dir.file("root.reg"), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE]\r\n[" + key + "]\r\n");
    // A root section holds everything below it, so the file counts for HKEY_LOCAL_MACHINE but not
    // for the other root.
    EXPECT_TRUE(regedit::IsExportOfKey(dir.file("root.reg"), "HKEY_LOCAL_MACHINE", env.acp()));
    EXPECT_FALSE(regedit::IsExportOfKey(dir.file("root.reg"), "HKEY_CURRENT_USER", env.acp()));
    EXPECT_FALSE(regedit::IsExportOfKey(dir.file("missing.reg"), key, env.acp()));
    EXPECT_FALSE(regedit::IsExportOfKey(dir.path(), key, env.acp()));
}

// The backup check compares names as the store does, in the code page it is given: ASCII
// letters in any case, never the trail byte of a double-byte character.
TEST(RegFileBackupCheck, ComparesNamesInTheGivenCodePage) {
    TempDir dir;
    // "ッ" is 83 62 in Shift_JIS and "ィ" is 83 42: their trail bytes are "b" and "B".
    const std::string file = dir.file("sjis.reg");
    testing_support::WriteFileBytes(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\x\x83\x62]\r\n");
    struct Case {
        std::string key;
        CodePage acp;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"HKEY_LOCAL_MACHINE\\Software\\x\x83\x62", CodePage::ShiftJis, true},
        {"hklm\\SOFTWARE\\X\x83\x62", CodePage::ShiftJis, true},
        {"HKEY_LOCAL_MACHINE\\Software\\x\x83\x42", CodePage::ShiftJis, false},
        // In UTF-8 the same bytes are no character, and "b" is a letter like any other.
        {"HKEY_LOCAL_MACHINE\\Software\\x\x83\x42", CodePage::Utf8, true},
    };
    // The code page is printed as a number to tell the two runs apart.
    for (const Case& c : cases)
        EXPECT_EQ(regedit::IsExportOfKey(file, c.key, c.acp), c.expected) << c.key << " " << static_cast<int>(c.acp);
}

TEST(DemoSeed, ImportsTheProductKeysWithoutTheFirstRunMarker) {
    TestEnv env;
    regedit::RegError error;
    // The seed file is found relative to the source folder.
    ASSERT_TRUE(regedit::ImportFile(env.registry(), testing_support::SourceDir() + "/demo/seed.reg", &error, env.acp()))
        << regedit::Describe(error);
    const std::string settings = "Software\\Morvalen\\Software Quillarion\\2.0";
    EXPECT_TRUE(KeyExists(env.registry(), HKLM, "Software\\Morvalen\\QL2000 Media Player"));
    EXPECT_EQ(Get(env.registry(), HKLM, settings, "EasySetting").type, reg::kRegSz);
    // The seed must not create QL2KMnt.
    EXPECT_EQ(Get(env.registry(), HKLM, settings, "QL2KMnt").status, reg::Status::FileNotFound);
    for (const char* name : {"VideoDecoder.PerformanceClass", "VideoDecoder.BobWeave", "Display.SurfaceFlipMode",
                             "Display.SurfaceFlipPosition", "Display.DsUseDisplayThread",
                             "Display.IgnoreDownScalingCaps", "Display.AlwaysNeedsColorKey",
                             "Display.InvertFlipOddEven", "Display.DVDMax", "Display.SynchronizeFieldFlips",
                             "Display.UseIgorDirectBob"}) {
        // Every listed DevDB setting must be a DWORD of four bytes.
        Stored s = Get(env.registry(), HKLM, settings + "\\DevDB", name);
        EXPECT_EQ(s.type, reg::kRegDword) << name;
        EXPECT_EQ(s.data.size(), 4u) << name;
    }
    // DevDB's DriverDesc must hold the same bytes as EasySetting.
    EXPECT_EQ(Get(env.registry(), HKLM, settings + "\\DevDB", "DriverDesc").data,
              Get(env.registry(), HKLM, settings, "EasySetting").data);
    EXPECT_TRUE(KeyExists(env.registry(), HKLM, settings + "\\DevDB\\Display"));
    EXPECT_EQ(Get(env.registry(), HKLM, settings + "\\Scheduler", "TimeSource").data, Dword(0));
    EXPECT_EQ(Get(env.registry(), HKCU, "Software\\Morvalen\\QL2000 Media Player\\1.0\\General", "MORVALENEXCLUSIVE").data,
              Dword(0));
}

}  // namespace
