// Bad input of every kind: profile files the tool may meet on a user's disk, registry values
// of a type or size the tool does not expect, and registry files that are broken or claim
// more than they hold. Each gets its documented result or a clear error in the tool's
// words; nothing crashes, hangs or is half-written.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Hardening.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "regedit/RegImport.h"
#include "regedit/RegParse.h"
#include "shell/ComboItems.h"
#include "shell/MainForm.h"
#include "storage/Errors.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"
#include "support/FormHarness.h"
#include "support/Installation.h"
#include "support/ProductKeys.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

using namespace std::string_literals;
namespace reg = platform::reg;
using platform::CodePage;
using storage::ERegistryException;
using storage::Exception;
using storage::kLastItemNumber;
using storage::kProfileCount;
using storage::LoadChoiceList;
using storage::LoadProfiles;
using storage::TProfileEntry;
using storage::TProfiles;
using testing_support::ReadFileBytes;
using testing_support::RecordingHost;
using testing_support::TempDir;
using testing_support::TestEnv;
using testing_support::WriteFileBytes;

namespace {

const std::string& kSettings = testing_support::kSettingsKeyPath;
const std::string& kDevice = testing_support::kDeviceKeyPath;
const std::string& kScheduler = testing_support::kSchedulerKeyPath;
const std::string& kGeneral = testing_support::kPlayerGeneralKeyPath;

std::string TypeError(const std::string& name) { return "'" + name + "' のデータ型が不正です"; }
std::string GetError(const std::string& name) { return "'" + name + "' の取得に失敗しました"; }
std::string WriteError(const std::string& path) { return path + " に書き込めません"; }

// A window whose start-up stopped at its first check (the store has no product keys),
// with boxes and failures recorded instead of shown.
class WindowTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { shell::InitApplication(*qApp); }

protected:
    // The platform with another code page, on a fresh store.
    void UseCodePage(platform::CodePage cp) { env = std::make_unique<TestEnv>(cp); }
    std::unique_ptr<shell::TForm1> NewWindow(const std::string& iniPath) {
        auto form = std::make_unique<shell::TForm1>(env->env(), host);
        boxes.clear();
        form->FIniFileName = iniPath;
        return form;
    }
    platform::reg::Registry& Reg() { return env->registry(); }

    std::unique_ptr<TestEnv> env = std::make_unique<TestEnv>();
    RecordingHost host;
    std::vector<shell::TMessageBoxRecord>& boxes = host.boxes;
    std::vector<std::string>& failures = host.failures;
};

// ---- profile files ----------------------------------------------------------------------

struct ProfileCase {
    const char* what;
    CodePage cp;
    // Makes the file (or whatever stands at its path).
    std::function<void(const std::string& path)> make;
    std::map<int, std::string> names;  // the named profiles by section number; all others unused
    std::map<int, std::int32_t> dvdMax;  // "Display.DVDMax" of some of them
    std::vector<std::string> performanceClass;  // items of [PerformanceClass]
    std::vector<std::string> bobWeave;          // items of [BobWeave]
    bool writable = true;  // whether a write to [Entry99] lands
};

void Put(const std::string& bytes, const std::string& path) { WriteFileBytes(path, bytes); }

std::string Garbage(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    // Never a "[": no section line can form, whatever the seed.
    for (char& c : bytes) {
        c = static_cast<char>(rng());
        if (c == '[') c = ']';
    }
    return bytes;
}

std::string FiftyMegabytes() {
    std::string bytes = "[Entry03]\r\nDriverDesc=Front card\r\nDisplay.DVDMax=1\r\n";
    bytes.reserve(50u << 20);
    const std::string keys = "Key=" + std::string(70, 'v') + "\r\n";
    std::string block;
    for (int k = 0; k < 40; ++k) block += keys;
    for (int n = 0; bytes.size() < (50u << 20); ++n) bytes += "[Filler" + std::to_string(n) + "]\r\n" + block;
    bytes += "[Entry97]\r\nDriverDesc=Back card\r\nDisplay.DVDMax=0x10\r\n[PerformanceClass]\r\nItem00=0 Last\r\n";
    return bytes;
}

std::string TenThousandSections() {
    std::string bytes;
    for (int n = 0; n < 10000; ++n) {
        if (n == 9000) bytes += "[Entry42]\r\nDriverDesc=Deep card\r\nDisplay.DVDMax=5\r\n";
        if (n == 9500) bytes += "[entry42]\r\nDriverDesc=Second of its name\r\n";
        // Sections past Entry99 look like profiles, but are never read.
        bytes += "[Entry" + std::to_string(100 + n) + "]\r\nDriverDesc=Beyond " + std::to_string(n) + "\r\n";
    }
    return bytes;
}

std::string MegabyteLines() {
    const std::string mb(1u << 20, 'n');
    return "[Entry01]\r\nDriverDesc=" + mb + "\r\n" +
           "[Entry02]\r\n" + std::string(1u << 20, 'x') + "\r\nDriverDesc=After a long line\r\n" +
           "[Entry03]\r\n" + std::string(1u << 20, 'k') + "=v\r\nDriverDesc=Third\r\n" +
           "[BobWeave]\r\nItem00=" + std::string(1u << 20, 'b') + "\r\nItem01=1 Bob\r\n";
}

std::vector<ProfileCase> ProfileCases() {
    const std::string sjisCard = "\x83\x4A\x81\x5B\x83\x68";  // "カード": its 2nd trail byte is "["
    return {
        {"empty file", CodePage::Utf8, [](auto& p) { Put("", p); }, {}, {}, {}, {}},
        {"binary garbage, UTF-8", CodePage::Utf8, [](auto& p) { Put(Garbage(64 << 10, 1), p); }, {}, {}, {}, {}},
        {"binary garbage, Shift_JIS", CodePage::ShiftJis, [](auto& p) { Put(Garbage(64 << 10, 2), p); }, {}, {}, {}, {}},
        {"50 MB file", CodePage::Utf8, [](auto& p) { Put(FiftyMegabytes(), p); },
         {{3, "Front card"}, {97, "Back card"}}, {{3, 1}, {97, 16}}, {"0 Last"}, {}},
        {"10,000 sections", CodePage::Utf8, [](auto& p) { Put(TenThousandSections(), p); },
         {{42, "Deep card"}}, {{42, 5}}, {}, {}},
        // A text is cut to 2047 bytes; a long line without "=" is no key; a long key is a key.
        {"1 MB lines", CodePage::Utf8, [](auto& p) { Put(MegabyteLines(), p); },
         {{1, std::string(2047, 'n')}, {2, "After a long line"}, {3, "Third"}}, {}, {},
         {std::string(2047, 'b'), "1 Bob"}},
        // A NUL is a byte like any other: it neither ends the text nor the file.
        {"NUL bytes", CodePage::Utf8,
         [](auto& p) {
             Put("[Entry01]\r\nDriverDesc=Nul\0Card\r\n[Entry02]\0\r\nDriverDesc=Two\r\n"
                 "[Entry03]\r\nDriver\0Desc=wrong key\r\nDriverDesc=Three\r\n"
                 "[PerformanceClass]\r\nItem00=0\0 zero\r\n"s,
                 p);
         },
         {{1, "Nul\0Card"s}, {2, "Two"}, {3, "Three"}}, {}, {"0\0 zero"s}, {}},
        // Texts are bytes: what is no character of the code page is kept as it stands.
        {"invalid UTF-8", CodePage::Utf8,
         [](auto& p) {
             Put("[Entry01]\r\nDriverDesc=\xC3\x28 bad \xFF\xFE end \xE3\x81\r\n[Entry02]\r\nDriverDesc=\xF0\x9F\r\n"
                 "[\xFF\xC0]\r\nDriverDesc=x\r\n[PerformanceClass]\r\nItem00=1 \xE3\r\n",
                 p);
         },
         {{1, "\xC3\x28 bad \xFF\xFE end \xE3\x81"}, {2, "\xF0\x9F"}}, {}, {"1 \xE3"}, {}},
        // A lead byte before a line end does not take the line end; a lead byte before "]"
        // takes it, so "[Entry0\x81]" is no section line and its lines stay in [Entry02].
        {"invalid Shift_JIS", CodePage::ShiftJis,
         [](auto& p) {
             Put("[Entry01]\r\nDriverDesc=\x82\r\n[Entry02]\r\nDriverDesc=ab\x81\r\n"
                 "[Entry0\x81]\r\nDriverDesc=no section\r\nDisplay.DVDMax=3\r\n"
                 "[Entry03]\r\nDriverDesc=\xA0\xFD\xFE\xFF\r\n",
                 p);
         },
         {{1, "\x82"}, {2, "ab\x81"}, {3, "\xA0\xFD\xFE\xFF"}}, {{2, 3}}, {}, {}},
        {"CR-only line ends", CodePage::Utf8,
         [](auto& p) { Put("[Entry01]\rDriverDesc=CR card\rDisplay.DVDMax=1\r[PerformanceClass]\rItem00=0 A\rItem01=1 B\r", p); },
         {{1, "CR card"}}, {{1, 1}}, {"0 A", "1 B"}, {}},
        {"mixed line ends", CodePage::Utf8,
         [](auto& p) {
             Put("[Entry01]\nDriverDesc=LF card\r\n[Entry02]\rDriverDesc=CR card\n\r[Entry03]\r\nDriverDesc=CRLF card\r", p);
         },
         {{1, "LF card"}, {2, "CR card"}, {3, "CRLF card"}}, {}, {}, {}},
        // Under UTF-8 the mark an editor puts first is no part of the first line: [Entry00]
        // is a section like any other.
        {"UTF-8 byte-order mark", CodePage::Utf8,
         [](auto& p) { Put("\xEF\xBB\xBF[Entry00]\r\nDriverDesc=Behind the mark\r\n[Entry01]\r\nDriverDesc=Second\r\n", p); },
         {{0, "Behind the mark"}, {1, "Second"}}, {}, {}, {}},
        {"a folder at the file's path", CodePage::Utf8, [](auto& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, {}, {}, {}, {},
         false},
        // Reading must not wait for a writer that never comes.
        {"a named pipe at the file's path", CodePage::Utf8, [](auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, {}, {}, {},
         {}, false},
        {"invalid Shift_JIS, a written name with a \"[\" trail byte", CodePage::ShiftJis,
         [sjisCard](auto& p) { Put("[Entry99]\r\nDriverDesc$=" + sjisCard + "\r\n[Entry01]\r\nDriverDesc=\x81\r\n", p); },
         {{1, "\x81"}}, {}, {}, {}},
    };
}

void ExpectProfiles(const ProfileCase& c, const TProfiles& profiles) {
    for (int n = 0; n < kProfileCount; ++n) {
        const auto it = c.names.find(n);
        const TProfileEntry& e = profiles[static_cast<std::size_t>(n)];
        if (it == c.names.end()) {
            EXPECT_TRUE(e.Name.empty()) << "Entry" << n << " holds a name of " << e.Name.size() << " bytes";
            continue;
        }
        EXPECT_EQ(e.Name, it->second) << "Entry" << n;
        EXPECT_EQ(e.Index, n);
        if (const auto d = c.dvdMax.find(n); d != c.dvdMax.end()) {
            EXPECT_EQ(e.DVDMax, d->second) << "Entry" << n;
        }
    }
}

void ExpectLists(const ProfileCase& c, storage::TIniFile& ini) {
    EXPECT_EQ(LoadChoiceList(ini, "PerformanceClass"), c.performanceClass);
    EXPECT_EQ(LoadChoiceList(ini, "BobWeave"), c.bobWeave);
    EXPECT_TRUE(LoadChoiceList(ini, "SurfaceFlipMode").empty());
    EXPECT_TRUE(LoadChoiceList(ini, "SurfaceFlipPosition").empty());
}

using BadProfileFile = WindowTest;

TEST_F(BadProfileFile, ReadersGiveTheFileRulesResultAndWritesLandOrFailClearly) {
    for (const ProfileCase& c : ProfileCases()) {
        SCOPED_TRACE(c.what);
        UseCodePage(c.cp);
        TempDir dir;
        const std::string path = dir.file("quilltool.ini");
        c.make(path);
        if (testing::Test::HasFatalFailure()) return;
        struct stat before{};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const std::string bytesBefore = S_ISREG(before.st_mode) ? ReadFileBytes(path) : "";

        {
            storage::TIniFile ini(env->env(), path);
            TProfiles profiles{};
            LoadProfiles(ini, profiles);
            ExpectProfiles(c, profiles);
            ExpectLists(c, ini);
        }

        // The window reads the same: the card list shows the named profiles, the detail
        // page's lists the items.
        {
            auto form = NewWindow(path);
            form->LoadProfileFile();
            form->FillCardList();
            EXPECT_EQ(testing_support::Controls(*form).ComboVGA->count(), static_cast<int>(c.names.size()));
            EXPECT_EQ(shell::ComboItems(testing_support::Controls(*form).ComboPerformanceClass), c.performanceClass);
            EXPECT_EQ(shell::ComboItems(testing_support::Controls(*form).ComboBobWeave), c.bobWeave);
            for (const auto& [n, name] : c.names) EXPECT_EQ(form->FindProfileIndex(name), n);
            EXPECT_TRUE(failures.empty());
        }

        const std::string text = c.cp == CodePage::ShiftJis ? "\x83\x4A\x81\x5B\x83\x68" : "書き込み";
        storage::TIniFile ini(env->env(), path);
        if (c.writable) {
            ASSERT_NO_THROW(ini.WriteKeyText("Entry99", "DriverDesc$", text));
            EXPECT_EQ(env->env().ProfileRead("Entry99", "DriverDesc$", "", 2048, path), text);
            // Nothing else moved.
            storage::TIniFile again(env->env(), path);
            TProfiles profiles{};
            LoadProfiles(again, profiles);
            ExpectProfiles(c, profiles);
            ExpectLists(c, again);
        } else {
            try {
                ini.WriteKeyText("Entry99", "DriverDesc$", text);
                ADD_FAILURE() << "the write was taken";
            } catch (const Exception& e) {
                EXPECT_EQ(std::string(e.what()), WriteError(path));
            }
            struct stat after{};
            ASSERT_EQ(lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        if (HasFailure()) return;  // one case's report at a time
    }
}

// Where a write's result is known byte for byte: the file's own line ends go on, and the
// byte-order mark stays where it was.
TEST_F(BadProfileFile, WritesKeepLineEndsAndTheMark) {
    struct Row {
        const char* what;
        std::string before;
        const char* section;
        std::string after;
    };
    const Row rows[] = {
        {"CR only", "[Entry01]\rDriverDesc=A\r", "Entry99", "[Entry01]\rDriverDesc=A\r[Entry99]\rDriverDesc$=X\r"},
        {"LF first, then CR LF and CR", "[Entry01]\nDriverDesc=A\r\n[Entry02]\rDriverDesc=B", "Entry99",
         "[Entry01]\nDriverDesc=A\r\n[Entry02]\rDriverDesc=B\n[Entry99]\nDriverDesc$=X\n"},
        {"mark, then [Entry00]", "\xEF\xBB\xBF[Entry00]\r\nDriverDesc=A\r\n", "Entry00",
         "\xEF\xBB\xBF[Entry00]\r\nDriverDesc=A\r\nDriverDesc$=X\r\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const std::string path = dir.file("p.ini");
        WriteFileBytes(path, row.before);
        storage::TIniFile ini(env->env(), path);
        ini.WriteKeyText(row.section, "DriverDesc$", "X");
        EXPECT_EQ(ReadFileBytes(path), row.after) << row.what;
    }
    // Under UTF-8 the mark is skipped: its line is the section line it looks like.
    TempDir dir;
    WriteFileBytes(dir.file("p.ini"), "\xEF\xBB\xBF[Entry00]\r\nDriverDesc=A\r\n");
    storage::TIniFile ini(env->env(), dir.file("p.ini"));
    EXPECT_EQ(ini.ReadKeyText("", "DriverDesc", "none"), "none");
    EXPECT_EQ(ini.ReadKeyText("Entry00", "DriverDesc", "none"), "A");
}

// A text that would not read back as written (a line break in it, a key holding "=") is
// refused with the tool's message, and the file stays as it was.
TEST_F(BadProfileFile, WriteThatWouldNotReadBackIsRefusedWhole) {
    TempDir dir;
    const std::string path = dir.file("quilltool.ini");
    const std::string before = "[Entry99]\r\nDriverDesc$=old\r\n";
    WriteFileBytes(path, before);
    storage::TIniFile ini(env->env(), path);
    const std::pair<std::string, std::string> writes[] = {
        {"DriverDesc$", "two\r\nlines"}, {"DriverDesc$", "cr\ronly"}, {"Key=With", "x"}, {"[Key]", "x"}};
    for (const auto& [key, text] : writes) {
        try {
            ini.WriteKeyText("Entry99", key, text);
            ADD_FAILURE() << key << " took " << text;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), WriteError(path));
        }
        EXPECT_EQ(ReadFileBytes(path), before);
    }
    EXPECT_EQ(ini.ReadKeyText("Entry99", "DriverDesc$", ""), "old");
}

// ---- registry values of another type or size ------------------------------------------------

struct ValueRow {
    const char* what;
    std::uint32_t type;
    std::string data;
    // What ReadStringValue gives: the text, or (error set) the message's kind.
    std::string text;
    enum Err { None, Type, Get } textError, intError;
    std::int32_t number;  // what ReadIntegerValue gives when intError is None
};

std::vector<ValueRow> ValueRows() {
    using E = ValueRow::Err;
    const std::string a4095(4095, 'a');
    return {
        {"REG_SZ, 0 bytes", reg::kRegSz, "", "", E::None, E::Type, 0},
        {"REG_SZ, 1 byte: the NUL", reg::kRegSz, "\0"s, "", E::None, E::Type, 0},
        {"REG_SZ, 3 bytes", reg::kRegSz, "ab\0"s, "ab", E::None, E::Type, 0},
        {"REG_SZ, 3 bytes without NUL", reg::kRegSz, "abc", "abc", E::None, E::Type, 0},
        {"REG_SZ, NUL inside", reg::kRegSz, "a\0b\0"s, "a", E::None, E::Type, 0},
        {"REG_SZ, 5 bytes", reg::kRegSz, "abcd\0"s, "abcd", E::None, E::Get, 0},
        {"REG_SZ, 5 bytes without NUL", reg::kRegSz, "abcde", "abcde", E::None, E::Get, 0},
        {"REG_SZ, 4096 bytes", reg::kRegSz, a4095 + '\0', a4095, E::None, E::Get, 0},
        {"REG_SZ, 4096 bytes without NUL", reg::kRegSz, a4095 + 'a', a4095 + 'a', E::None, E::Get, 0},
        {"REG_EXPAND_SZ is not expanded", reg::kRegExpandSz, "%P%\0"s, "%P%", E::None, E::Type, 0},
        {"REG_MULTI_SZ, 1 byte", reg::kRegMultiSz, "\0"s, "", E::Type, E::Type, 0},
        {"REG_MULTI_SZ, 5 bytes", reg::kRegMultiSz, "a\0b\0\0"s, "", E::Type, E::Get, 0},
        {"REG_BINARY, 0 bytes", reg::kRegBinary, "", "", E::None, E::Type, 0},
        {"REG_BINARY, 1 byte", reg::kRegBinary, "\x01", "", E::Type, E::Type, 0},
        {"REG_BINARY, 3 bytes", reg::kRegBinary, "\x01\x02\x03", "", E::Type, E::Type, 0},
        {"REG_BINARY, 4 bytes", reg::kRegBinary, "\x01\0\0\0"s, "", E::Type, E::Type, 0},
        {"REG_BINARY, 5 bytes", reg::kRegBinary, "\x01\0\0\0\0"s, "", E::Type, E::Get, 0},
        {"REG_BINARY, 4096 bytes", reg::kRegBinary, std::string(4096, '\x01'), "", E::Type, E::Get, 0},
        // A short reg::kRegDword reads as its bytes, the missing high bytes 0.
        {"REG_DWORD, 0 bytes", reg::kRegDword, "", "", E::None, E::None, 0},
        {"REG_DWORD, 1 byte", reg::kRegDword, "\x01", "", E::Type, E::None, 1},
        {"REG_DWORD, 3 bytes", reg::kRegDword, "\x01\x02\x03", "", E::Type, E::None, 0x030201},
        {"REG_DWORD, 4 bytes", reg::kRegDword, "\x01\0\0\0"s, "", E::Type, E::None, 1},
        {"REG_DWORD, -1", reg::kRegDword, "\xFF\xFF\xFF\xFF", "", E::Type, E::None, -1},
        {"REG_DWORD, 5 bytes", reg::kRegDword, "\x01\0\0\0\0"s, "", E::Type, E::Get, 0},
        {"REG_DWORD, 4096 bytes", reg::kRegDword, std::string(4096, '\x01'), "", E::Type, E::Get, 0},
        {"REG_QWORD, 8 bytes", reg::kRegQword, "\x01\0\0\0\0\0\0\0"s, "", E::Type, E::Get, 0},
        {"REG_QWORD, 4 bytes", reg::kRegQword, "\x01\0\0\0"s, "", E::Type, E::Type, 0},
        {"REG_NONE, 0 bytes", reg::kRegNone, "", "", E::None, E::Type, 0},
        {"REG_DWORD_BIG_ENDIAN, 4 bytes", reg::kRegDwordBigEndian, "\0\0\0\x01"s, "", E::Type, E::Type, 0},
        {"type 0xFFFFFFFF, 2 bytes", 0xFFFFFFFFu, "\x01\x02", "", E::Type, E::Type, 0},
    };
}

std::string ErrorText(ValueRow::Err err, const std::string& name) {
    return err == ValueRow::Type ? TypeError(name) : GetError(name);
}

void PutRaw(reg::Registry& r, reg::HKey root, const std::string& path, const std::string& name, std::uint32_t type,
            const std::string& data) {
    testing_support::PutValue(r, root, path, name, type, std::vector<unsigned char>(data.begin(), data.end()));
}

// Runs f; the message of the ERegistryException it raised, or nothing.
template <class F>
std::optional<std::string> Raised(F&& f) {
    try {
        f();
    } catch (const ERegistryException& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

TEST(OddRegistryValues, AccessorReadsFollowTheirRules) {
    TestEnv registry;
    for (const ValueRow& row : ValueRows()) {
        SCOPED_TRACE(row.what);
        PutRaw(registry.registry(), reg::kLocalMachine, kDevice, "V", row.type, row.data);
        storage::TMyRegistry r(registry.env());
        r.SetRoot(reg::kLocalMachine);
        ASSERT_TRUE(r.OpenExistingKey("\\" + kDevice));

        std::string text;
        const auto textError = Raised([&] { text = r.ReadStringValue("V"); });
        if (row.textError == ValueRow::None) {
            EXPECT_FALSE(textError) << *textError;
            EXPECT_EQ(text, row.text);
        } else {
            EXPECT_EQ(textError, ErrorText(row.textError, "V"));
        }

        std::int32_t number = 0;
        const auto intError = Raised([&] { number = r.ReadIntegerValue("V"); });
        if (row.intError == ValueRow::None) {
            EXPECT_FALSE(intError) << *intError;
            EXPECT_EQ(number, row.number);
            EXPECT_EQ(r.ReadIntegerSafe("V"), row.number);
        } else {
            EXPECT_EQ(intError, ErrorText(row.intError, "V"));
            EXPECT_EQ(r.ReadIntegerSafe("V"), 0);
        }
        // The reads left the value as it was.
        const auto stored = testing_support::GetValue(registry.registry(), reg::kLocalMachine, kDevice, "V");
        EXPECT_EQ(stored.type, row.type);
        EXPECT_EQ(std::string(stored.data.begin(), stored.data.end()), row.data);
    }
}

using OddValuesOnPages = WindowTest;

const char* const kIni =
    "[Entry01]\r\nDriverDesc=Aaa\r\n[Entry02]\r\nDriverDesc=ab\r\n[Entry03]\r\nDriverDesc=abc\r\n"
    "[Entry04]\r\nDriverDesc=abcd\r\n[Entry05]\r\nDriverDesc=abcde\r\n[Entry06]\r\nDriverDesc=Zeta\r\n"
    "[PerformanceClass]\r\nItem00=0 Zero\r\nItem01=1 One\r\nItem02=197121 Three bytes\r\nItem03=-1 Minus one\r\n"
    "Item04=999 Before\r\n"
    "[BobWeave]\r\nItem00=0 Weave\r\nItem01=1 Bob\r\n"
    "[SurfaceFlipMode]\r\nItem00=0 Overlay\r\nItem01=1 Offscreen\r\n"
    "[SurfaceFlipPosition]\r\nItem00=0 VSync\r\nItem01=1 Free\r\n";

// The detail page reads its lists with ReadIntegerValue (a failure stops the load there)
// and its flags with ReadIntegerSafe; the easy page reads "EasySetting" with
// ReadStringValue; the mode page its value with ReadIntegerSafe.
TEST_F(OddValuesOnPages, LoadsShowWhatTheAccessorGivesOrStopWithItsMessage) {
    TempDir dir;
    const std::string ini = dir.file("quilltool.ini");
    WriteFileBytes(ini, kIni);
    auto form = NewWindow(ini);
    form->LoadProfileFile();
    form->FillCardList();
    ASSERT_EQ(testing_support::Controls(*form).ComboVGA->count(), 6);
    const auto HKLM = reg::kLocalMachine;
    testing_support::CreateKey(Reg(), reg::kCurrentUser, kGeneral);
    for (const char* list : {"VideoDecoder.BobWeave", "Display.SurfaceFlipMode", "Display.SurfaceFlipPosition"})
        testing_support::PutValue(Reg(), HKLM, kDevice, list, reg::kRegDword, testing_support::Dword(1));

    for (const ValueRow& row : ValueRows()) {
        SCOPED_TRACE(row.what);
        PutRaw(Reg(), HKLM, kDevice, "VideoDecoder.PerformanceClass", row.type, row.data);
        PutRaw(Reg(), HKLM, kDevice, "Display.DVDMax", row.type, row.data);
        PutRaw(Reg(), HKLM, kScheduler, "TimeSource", row.type, row.data);
        PutRaw(Reg(), HKLM, kSettings, "EasySetting", row.type, row.data);
        PutRaw(Reg(), reg::kCurrentUser, kGeneral, "MORVALENEXCLUSIVE", row.type, row.data);

        // What the page showed before: nothing that any row's value would select.
        for (QComboBox* c : {testing_support::Controls(*form).ComboPerformanceClass, testing_support::Controls(*form).ComboBobWeave, testing_support::Controls(*form).ComboSurfaceFlipMode,
                             testing_support::Controls(*form).ComboSurfaceFlipPosition})
            c->setCurrentIndex(c == testing_support::Controls(*form).ComboPerformanceClass ? 4 : 0);
        testing_support::Controls(*form).CheckDVDMax->setChecked(true);
        testing_support::Controls(*form).CheckTimeSource->setChecked(true);
        failures.clear();
        form->Guarded([&] { form->LoadDetailPage(); });
        if (row.intError == ValueRow::None) {
            EXPECT_TRUE(failures.empty()) << failures.front();
            EXPECT_EQ(testing_support::Controls(*form).ComboPerformanceClass->currentIndex(),
                      storage::FindItemByCode(shell::ComboItems(testing_support::Controls(*form).ComboPerformanceClass), kLastItemNumber, row.number, env->acp()));
            EXPECT_EQ(testing_support::Controls(*form).ComboBobWeave->currentIndex(), 1);
            EXPECT_EQ(testing_support::Controls(*form).CheckDVDMax->isChecked(), row.number != 0);
            EXPECT_EQ(testing_support::Controls(*form).CheckTimeSource->isChecked(), row.number != 0);
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].rfind(ErrorText(row.intError, "VideoDecoder.PerformanceClass"), 0), 0u)
                << failures[0];
            // The load stopped at the first list: nothing on the page changed.
            EXPECT_EQ(testing_support::Controls(*form).ComboPerformanceClass->currentIndex(), 4);
            EXPECT_EQ(testing_support::Controls(*form).ComboBobWeave->currentIndex(), 0);
            EXPECT_TRUE(testing_support::Controls(*form).CheckDVDMax->isChecked());
            EXPECT_TRUE(testing_support::Controls(*form).CheckTimeSource->isChecked());
        }

        testing_support::Controls(*form).ComboVGA->setCurrentIndex(5);  // "Zeta"
        failures.clear();
        form->Guarded([&] { form->LoadEasyPage(); });
        if (row.textError == ValueRow::None) {
            EXPECT_TRUE(failures.empty()) << failures.front();
            const bool named = form->FindProfileIndex(row.text) > 0;
            EXPECT_EQ(shell::ComboSelectedText(testing_support::Controls(*form).ComboVGA), named ? row.text : "Aaa");
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].rfind(ErrorText(row.textError, "EasySetting"), 0), 0u) << failures[0];
            EXPECT_EQ(shell::ComboSelectedText(testing_support::Controls(*form).ComboVGA), "Zeta");
        }

        failures.clear();
        form->Guarded([&] { form->LoadModePage(); });
        EXPECT_TRUE(failures.empty());
        const bool native = row.intError == ValueRow::None && row.number == 1;
        EXPECT_EQ(testing_support::Controls(*form).RdNativeMode->isChecked(), native);
        EXPECT_EQ(testing_support::Controls(*form).RdNormalMode->isChecked(), !native);
    }
}

// ---- registry files ------------------------------------------------------------------------

const reg::HKey HKLM = reg::kLocalMachine;

// The .reg format holds no lengths: what can claim more than the file holds is a value's
// type number, a dword's digits, a continuation that never comes, and the file's own size.
TEST(BadRegistryFile, ClaimsBeyondWhatTheFileHoldsAreRefusedOrTakenAtTheirSize) {
    TestEnv registry;
    testing_support::Put(registry.registry(), HKLM, "Software\\Existing", "E", reg::kRegDword, testing_support::Dword(5));
    const testing_support::Snapshot before = testing_support::TakeAll(registry.registry());
    const std::string head = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\New]\r\n\"A\"=\"first\"\r\n";
    const struct {
        const char* what;
        std::string body;
        int line;
    } refused[] = {
        {"type number past 32 bits", "\"B\"=hex(100000000):00\r\n", 4},
        {"continuation into a key line", "\"B\"=hex:00,\\\r\n[HKEY_LOCAL_MACHINE\\Software\\X]\r\n", 5},
    };
    for (const auto& c : refused) {
        std::vector<regedit::RegOp> ops;
        regedit::RegError error;
        EXPECT_FALSE(regedit::ParseRegText(head + c.body, &ops, &error, registry.acp())) << c.what;
        EXPECT_EQ(error.line, c.line) << c.what << ": " << regedit::Describe(error);
        EXPECT_FALSE(error.message.empty()) << c.what;
        EXPECT_TRUE(ops.empty()) << c.what;
    }
    EXPECT_EQ(testing_support::Dump(testing_support::TakeAll(registry.registry())), testing_support::Dump(before));

    // The largest type number is a type like any other; the value holds exactly its bytes,
    // and the tool's reads call it a value of the wrong type.
    std::vector<regedit::RegOp> ops;
    regedit::RegError error;
    ASSERT_TRUE(regedit::ParseRegText(head + "\"B\"=hex(ffffffff):01,02\r\n", &ops, &error, registry.acp())) << regedit::Describe(error);
    ASSERT_TRUE(regedit::ApplyOps(registry.registry(), ops, &error, registry.acp())) << regedit::Describe(error);
    const auto stored = testing_support::Get(registry.registry(), HKLM, "Software\\New", "B");
    EXPECT_EQ(stored.type, 0xFFFFFFFFu);
    EXPECT_EQ(stored.data, (std::vector<unsigned char>{1, 2}));
    storage::TMyRegistry r(registry.env());
    r.SetRoot(reg::kLocalMachine);
    ASSERT_TRUE(r.OpenExistingKey("\\Software\\New"));
    EXPECT_EQ(Raised([&] { r.ReadIntegerValue("B"); }), TypeError("B"));
    EXPECT_EQ(Raised([&] { r.ReadStringValue("B"); }), TypeError("B"));
}

// A file that says it is 2 GiB (sparse: it takes no room) is refused after a bounded read,
// by the import and by the program, and the store is left as it was.
TEST(BadRegistryFile, TwoGigabyteFileIsRefusedWithoutReadingItAll) {
    TestEnv registry;
    TempDir dir;
    testing_support::Put(registry.registry(), HKLM, "Software\\Existing", "E", reg::kRegDword, testing_support::Dword(5));
    const testing_support::Snapshot before = testing_support::TakeAll(registry.registry());
    const std::string file = dir.file("huge.reg");
    WriteFileBytes(file, "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Huge]\r\n\"B\"=hex:00,\\\r\n");
    ASSERT_EQ(truncate(file.c_str(), 2LL << 30), 0);

    regedit::RegError error;
    EXPECT_FALSE(regedit::ImportFile(registry.registry(), file, &error, registry.acp()));
    EXPECT_EQ(error.line, 0);
    EXPECT_NE(error.message.find("大きすぎます"), std::string::npos) << error.message;
    EXPECT_EQ(testing_support::Dump(testing_support::TakeAll(registry.registry())), testing_support::Dump(before));

    registry.Reopen();
    const std::string out = dir.file("out.txt");
    const int status = hardening::WaitChild(hardening::StartRegedit(registry.dir(), {"/S", file}, out));
    EXPECT_EQ(status, 1) << ReadFileBytes(out);
    EXPECT_NE(ReadFileBytes(out).find("大きすぎます"), std::string::npos) << ReadFileBytes(out);
    EXPECT_EQ(testing_support::Dump(testing_support::TakeAll(registry.registry())), testing_support::Dump(before));
}

}  // namespace
