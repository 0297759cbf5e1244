// .reg files both ways with the platform's own editor: WineExport.reg, next to this file, is
// what Wine's regedit wrote, byte for byte. It was made once, in a throwaway prefix:
//
//   WINEPREFIX=/tmp/prefix wine wineboot -i
//   WINEPREFIX=/tmp/prefix wine regedit /S seed.reg      # the values of kWineValues below
//   WINEPREFIX=/tmp/prefix wine regedit /E WineExport.reg 'HKEY_LOCAL_MACHINE\Software\Morvalen\Software Quillarion\2.0'
//
// (Wine 8.0, Debian 12's wine64 package). Wine's regedit is the platform's editor that the
// backup and Reset hand their files to, so its file must import here unchanged, and our
// export of the same values must be what it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "regedit/RegExport.h"
#include "regedit/RegImport.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using namespace testing_support;
using platform::CodePage;

namespace {

const std::string kKey = "Software\\Morvalen\\Software Quillarion\\2.0";
const std::string kFullKey = "HKEY_LOCAL_MACHINE\\" + kKey;

std::string Fixture() { return SourceDir() + "/tests/regedit/WineExport.reg"; }

struct WineValue {
    std::string key;  // below kKey
    std::string name;
    std::uint32_t type;
    std::string utf8;  // the data as UTF-8 text (NULs included), or the bytes of a number / binary
};

// What the fixture holds: Japanese key and value names and texts, a string with a line
// break, quotes and backslashes, an expandable string, a multi-string, a number and bytes.
const std::vector<WineValue> kWineValues = {
    {"", "EasySetting", reg::kRegSz, std::string("日本語カード") + '\0'},
    {"", "Path", reg::kRegExpandSz, std::string("%ProgramFiles%\\クイル") + '\0'},
    {"", "QL2KMnt", reg::kRegSz, std::string("2.00") + '\0'},
    {"", "説明", reg::kRegSz, std::string("一行目\r\n二行目 \"引用\" C:\\パス") + '\0'},
    {"\\DevDB", "Blob", reg::kRegBinary, std::string("\x00\x01\xFE\xFF", 4)},
    {"\\DevDB", "DriverDesc", reg::kRegSz, std::string("ＡＢＣ カード") + '\0'},
    {"\\DevDB", "Multi", reg::kRegMultiSz, std::string("一\0二\0\0", 9)},
    {"\\DevDB", "VideoDecoder.PerformanceClass", reg::kRegDword, std::string("\x02\x00\x00\x00", 4)},
    {"\\DevDB\\表示", "", reg::kRegSz, std::string("既定") + '\0'},
};

// The texts of the values in the store's code page (numbers and bytes as they are).
std::vector<unsigned char> StoreBytes(const WineValue& v, CodePage acp) {
    const bool text = v.type == reg::kRegSz || v.type == reg::kRegExpandSz || v.type == reg::kRegMultiSz;
    const std::string bytes = text ? platform::Utf8ToAcp(v.utf8, acp) : v.utf8;
    return {bytes.begin(), bytes.end()};
}

class WineExport : public ::testing::TestWithParam<CodePage> {};

}  // namespace

TEST_P(WineExport, TheirFileImportsAndOursIsTheirsByteForByte) {
    const CodePage acp = GetParam();
    TestEnvOptions options;
    options.acp = acp;
    TestEnv env(options);
    const std::string theirs = ReadFileBytes(Fixture());
    ASSERT_EQ(theirs.substr(0, 2), "\xFF\xFE") << "the fixture is not the UTF-16LE file Wine wrote";

    // Theirs, imported here: every name and text in the store's code page.
    regedit::RegError error;
    ASSERT_TRUE(regedit::ImportFile(env.registry(), Fixture(), &error, acp)) << regedit::Describe(error);
    for (const WineValue& v : kWineValues) {
        const std::string path = kKey + platform::Utf8ToAcp(v.key, acp);
        const std::string name = platform::Utf8ToAcp(v.name, acp);
        SCOPED_TRACE(v.key + " " + v.name);
        const Stored s = Get(env.registry(), reg::kLocalMachine, path, name);
        EXPECT_EQ(s.status, reg::Status::Success);
        EXPECT_EQ(s.type, v.type);
        EXPECT_EQ(s.data, StoreBytes(v, acp));
    }
    const Snapshot imported = TakeAll(env.registry());
    std::size_t values = 0;
    for (const auto& [key, list] : imported) values += list.size();
    EXPECT_EQ(values, kWineValues.size());

    // Ours of the same key, in the platform's format, is what their editor wrote.
    std::string ours;
    ASSERT_TRUE(regedit::ExportKey(env.registry(), kFullKey, &ours, &error, acp, regedit::RegFormat::Unicode))
        << regedit::Describe(error);
    EXPECT_EQ(ours, theirs);

    // And REGEDIT4 in the code page carries the same back here.
    std::string ansi;
    ASSERT_TRUE(regedit::ExportKey(env.registry(), kFullKey, &ansi, &error, acp, regedit::RegFormat::Ansi));
    EXPECT_EQ(ansi.substr(0, 10), "REGEDIT4\r\n");
    TestEnv again(options);
    const std::string ansiFile = again.dir() + "/ansi.reg";
    WriteFileBytes(ansiFile, ansi);
    ASSERT_TRUE(regedit::ImportFile(again.registry(), ansiFile, &error, acp)) << regedit::Describe(error);
    EXPECT_EQ(Dump(TakeAll(again.registry())), Dump(imported));
}

INSTANTIATE_TEST_SUITE_P(CodePages, WineExport, ::testing::Values(CodePage::Utf8, CodePage::ShiftJis));

// A string with line breaks in the platform's format: written with the \r and \n escapes
// their editor uses, read back from them, in both formats' readers.
TEST(WineExportEscapes, LineBreaksInStringsUseTheEscapesTheirEditorWrites) {
    TestEnv env;
    Put(env.registry(), reg::kLocalMachine, "Software\\Lines", "v", reg::kRegSz, Sz("a\rb\nc\r\n"));
    std::string ours;
    regedit::RegError error;
    ASSERT_TRUE(regedit::ExportKey(env.registry(), "HKEY_LOCAL_MACHINE\\Software\\Lines", &ours, &error, env.acp(),
                                   regedit::RegFormat::Unicode));
    std::string line;
    for (char c : std::string("\"v\"=\"a\\rb\\nc\\r\\n\"\r\n")) line += std::string{c, '\0'};
    EXPECT_NE(ours.find(line), std::string::npos);

    for (const char* header : {"REGEDIT4", "Windows Registry Editor Version 5.00"}) {
        SCOPED_TRACE(header);
        TestEnv fresh;
        const std::string file = fresh.dir() + "/lines.reg";
        WriteFileBytes(file, std::string(header) + "\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Lines]\r\n"
                                                   "\"v\"=\"a\\rb\\nc\\r\\n\"\r\n\"\\n\"=\"\\\\n\"\r\n");
        ASSERT_TRUE(regedit::ImportFile(fresh.registry(), file, &error, fresh.acp())) << regedit::Describe(error);
        EXPECT_EQ(Get(fresh.registry(), reg::kLocalMachine, "Software\\Lines", "v").data, Sz("a\rb\nc\r\n"));
        // \\n is a backslash and an n, in a name as in a text.
        EXPECT_EQ(Get(fresh.registry(), reg::kLocalMachine, "Software\\Lines", "\n").data, Sz("\\n"));
    }
}
