// Reset against a real store and real backup files: the settings key goes and the backup
// is handed to the registry editor only when the backup can bring the key back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pages/ComboItems.h"
#include "platform/CodePage.h"
#include "platform/RegistryStore.h"
#include "platform/Shell.h"
#include "regedit/RegFile.h"
#include "shell/Application.h"
#include "shell/FormFixture.h"
#include "shell/MainForm.h"
#include "storage/Registry.h"
#include "support/Installation.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using namespace testing_support;

namespace {

const std::string kSettingsFullName = "HKEY_LOCAL_MACHINE\\" + kSettingsKeyPath;
const std::string kNoBackup =
    "バックアップファイルがみつかりません。\rSoftware Quillarionを再インストールして、メンテナンスツールを再実行してください。";

const std::string kProfile =
    "[Entry00]\r\nDriverDesc=Standard VGA\r\n"
    "[Entry01]\r\nDriverDesc=Beta Card\r\n"
    "[PerformanceClass]\r\nItem00=0 Software\r\nItem01=1 Hardware\r\nItem02=2 Both\r\n"
    "[BobWeave]\r\nItem00=0 Weave\r\nItem01=1 Bob\r\n"
    "[SurfaceFlipMode]\r\nItem00=0 Overlay\r\nItem01=1 Offscreen\r\n"
    "[SurfaceFlipPosition]\r\nItem00=0 VSync\r\nItem01=1 Free\r\n"
    "[Entry99]\r\nDriverDesc$=Beta Card\r\n";

// Every key of a subtree with its values, by path as the store spells it (a change of a
// key name's case shows, which the folded paths of the shared snapshot would hide).
using ValueRow = std::tuple<std::string, std::uint32_t, std::vector<unsigned char>>;
using Tree = std::map<std::string, std::vector<ValueRow>>;

void TakeTreeInto(reg::HKey root, const std::string& path, Tree& out) {
    reg::HKey key = nullptr;
    if (reg::OpenKey(root, path, reg::KEY_READ, &key) != reg::Status::Success) return;
    std::vector<reg::Value> values;
    reg::EnumValues(key, &values);
    auto& rows = out[path];
    for (const reg::Value& v : values) rows.emplace_back(v.name, v.type, v.data);
    std::uint32_t count = 0, maxLen = 0;
    reg::QueryInfoKey(key, &count, &maxLen, nullptr, nullptr, nullptr);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::vector<char> name(maxLen + 1);
        std::uint32_t len = static_cast<std::uint32_t>(name.size());
        if (reg::EnumKey(key, i, name.data(), &len) == reg::Status::Success) names.emplace_back(name.data(), len);
    }
    reg::CloseKey(key);
    for (const std::string& name : names) TakeTreeInto(root, path + "\\" + name, out);
}

Tree TakeTree(reg::HKey root, const std::string& path) {
    Tree s;
    TakeTreeInto(root, path, s);
    return s;
}

// Both roots, whole.
std::pair<Tree, Tree> TakeBothTrees() { return {TakeTree(HKEY_LOCAL_MACHINE, ""), TakeTree(HKEY_CURRENT_USER, "")}; }

// The ASCII text as UTF-16LE with its byte-order mark.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

enum class Marker { Missing, Done };

// A program start as the tool asked for it, and whether the settings key existed then.
struct Start {
    std::string file;
    std::string parameters;
    bool keyExisted;
    bool operator==(const Start&) const = default;
};

void PrintTo(const Start& s, std::ostream* os) {
    *os << s.file << " [" << s.parameters << "] key " << (s.keyExisted ? "present" : "gone");
}

class Reset : public ::testing::Test {
public:  // the rows' lambdas reach the fixture
    static void SetUpTestSuite() { InitApplication(*qApp); }

    void SetUp() override {
        machineAcp_ = platform::Acp();
        platform::SetAcpForTests(platform::CodePage::Utf8);
        TForm1::SetMessageBoxHook([this](const TMessageBoxRecord& box) {
            boxes.push_back(box);
            return int(IDOK);
        });
        TForm1::SetFailureBoxHook([this](const std::string& text) { failures.push_back(text); });
        TForm1::SetDispatchHook([this](const std::string& operation) { operations.push_back(operation); });
        SetApplicationEndHook([this] { ++endRequests; });
        platform::SetProgramStarterForTests([this](const std::string& file, const std::string& parameters) {
            starts.push_back({file, parameters, KeyExists(HKEY_LOCAL_MACHINE, kSettingsKeyPath)});
            return true;
        });
    }

    void TearDown() override {
        form.reset();
        shell_test::ClearFormHooks();
        platform::SetAcpForTests(machineAcp_);
    }

    // The product installed with a few values of each kind, the tool beside its profile
    // file, and the window started (with the backup already made unless asked otherwise).
    void Prepare(const std::string& folder = "Quill", const std::string& exeName = "quilltool",
                 Marker marker = Marker::Done) {
        exe.emplace(folder, exeName);
        PutValue(HKEY_LOCAL_MACHINE, kPlayerKeyPath, "Version", reg::REG_SZ, Sz("1.0"));
        PutValue(HKEY_LOCAL_MACHINE, kSettingsKeyPath, "EasySetting", reg::REG_SZ, Sz("Beta Card"));
        PutValue(HKEY_LOCAL_MACHINE, kSettingsKeyPath, "InstallDir", reg::REG_SZ, Sz("C:\\製品\\\"Quill\""));
        PutValue(HKEY_LOCAL_MACHINE, kSettingsKeyPath, "Path", reg::REG_EXPAND_SZ, Sz("%ProgramFiles%\\Quill"));
        if (marker == Marker::Done)
            PutValue(HKEY_LOCAL_MACHINE, kSettingsKeyPath, "QL2KMnt", reg::REG_SZ, Sz("2.00"));
        const std::string device = kSettingsKeyPath + "\\DevDB";
        PutValue(HKEY_LOCAL_MACHINE, device, "DriverDesc", reg::REG_SZ, Sz("Beta Card"));
        PutValue(HKEY_LOCAL_MACHINE, device, "VideoDecoder.PerformanceClass", reg::REG_DWORD, Dword(2));
        PutValue(HKEY_LOCAL_MACHINE, device, "VideoDecoder.BobWeave", reg::REG_DWORD, Dword(1));
        PutValue(HKEY_LOCAL_MACHINE, device, "Display.SurfaceFlipMode", reg::REG_DWORD, Dword(0));
        PutValue(HKEY_LOCAL_MACHINE, device, "Display.SurfaceFlipPosition", reg::REG_DWORD, Dword(1));
        PutValue(HKEY_LOCAL_MACHINE, device, "Display.DVDMax", reg::REG_DWORD, Dword(1));
        PutValue(HKEY_LOCAL_MACHINE, device + "\\Display", "Blob", reg::REG_BINARY, {0, 1, 0xFE, 0xFF});
        PutValue(HKEY_LOCAL_MACHINE, kSettingsKeyPath + "\\Scheduler", "TimeSource", reg::REG_DWORD, Dword(1));
        PutValue(HKEY_LOCAL_MACHINE, kSettingsKeyPath + "\\Scheduler", "Multi", reg::REG_MULTI_SZ,
                 {'a', 0, 'b', 0, 0});
        PutValue(HKEY_CURRENT_USER, "Software\\Morvalen\\QL2000 Media Player\\1.0\\General", "MORVALENEXCLUSIVE",
                 reg::REG_DWORD, Dword(1));
        WriteFileBytes(exe->file(ProfileName(exeName)), kProfile);
        form = std::make_unique<TForm1>();
        form->show();
    }

    static std::string ProfileName(const std::string& exeName) {
        const auto dot = exeName.rfind('.');
        return (dot == std::string::npos ? exeName : exeName.substr(0, dot)) + ".ini";
    }

    std::string Backup() const { return exe->file("quilltool.reg"); }

    void ExportBackup(const std::string& key = kSettingsFullName) {
        regedit::RegError error;
        ASSERT_TRUE(regedit::ExportKeyToFile(Backup(), key, &error)) << regedit::Describe(error);
    }

    void ClickReset() {
        operations.clear();
        QTest::mouseClick(form->BtnReset, Qt::LeftButton);
    }

    testing_support::ScopedRegistry store;
    std::optional<FakeExecutable> exe;
    std::unique_ptr<TForm1> form;
    std::vector<TMessageBoxRecord> boxes;
    std::vector<std::string> failures;
    std::vector<std::string> operations;
    std::vector<Start> starts;
    int endRequests = 0;

private:
    platform::CodePage machineAcp_ = platform::CodePage::Utf8;
};

}  // namespace

TEST_F(Reset, UsableBackupDeletesTheKeyBeforeTheEditorStarts) {
    struct Row {
        const char* what;
        std::function<void(Reset&)> write;
    };
    const Row rows[] = {
        {"our own export", [](Reset& t) { t.ExportBackup(); }},
        {"version 5 export in UTF-16LE, key in other case",
         [](Reset& t) {
             WriteFileBytes(t.Backup(), Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n"
                                                "[hkey_local_machine\\SOFTWARE\\Morvalen\\software quillarion\\2.0]\r\n"
                                                "\"QL2KMnt\"=\"2.00\"\r\n\r\n"));
         }},
        {"the key among others",
         [](Reset& t) {
             WriteFileBytes(t.Backup(), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Morvalen]\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0]\r\n"
                                        "\"EasySetting\"=\"Beta Card\"\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0\\DevDB]\r\n");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedRegistry rowStore;
        starts.clear();
        Prepare();
        row.write(*this);
        const std::string backupBytes = ReadFileBytes(Backup());
        const std::string profileBytes = ReadFileBytes(exe->file("quilltool.ini"));
        Tree player = TakeTree(HKEY_LOCAL_MACHINE, kPlayerKeyPath);
        Tree user = TakeTree(HKEY_CURRENT_USER, "");

        ClickReset();
        EXPECT_EQ(starts, (std::vector<Start>{{"Regedit.exe", Backup(), false}}));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettingsKeyPath));
        // Nothing else changes, and the window stays as it was.
        EXPECT_EQ(TakeTree(HKEY_LOCAL_MACHINE, kPlayerKeyPath), player);
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Morvalen"));
        EXPECT_EQ(TakeTree(HKEY_CURRENT_USER, ""), user);
        EXPECT_EQ(ReadFileBytes(exe->file("quilltool.ini")), profileBytes);
        EXPECT_EQ(ReadFileBytes(Backup()), backupBytes);
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(operations.empty());
        EXPECT_EQ(endRequests, 0);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->ComboVGA->currentText(), "Beta Card");

        // A second press finds the key already gone and hands the file over again.
        ClickReset();
        EXPECT_EQ(starts.size(), 2u);
        EXPECT_TRUE(failures.empty());
        form.reset();
    }
}

TEST_F(Reset, UnusableBackupWarnsDeletesNothingAndCloses) {
    struct Row {
        const char* what;
        std::function<void(Reset&)> write;
    };
    const std::string keyLine = "[HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0]\r\n";
    const Row rows[] = {
        {"absent", [](Reset&) {}},
        {"a folder", [](Reset& t) { std::filesystem::create_directory(t.Backup()); }},
        {"empty", [](Reset& t) { WriteFileBytes(t.Backup(), ""); }},
        {"garbage", [](Reset& t) { WriteFileBytes(t.Backup(), std::string("\x00\xFF\x13garbage\x80\r\n", 13)); }},
        {"no header", [keyLine](Reset& t) { WriteFileBytes(t.Backup(), keyLine + "\"A\"=\"1\"\r\n"); }},
        {"header only", [](Reset& t) { WriteFileBytes(t.Backup(), "REGEDIT4\r\n\r\n"); }},
        {"an export of another key", [](Reset& t) { t.ExportBackup("HKEY_LOCAL_MACHINE\\" + kPlayerKeyPath); }},
        {"only a subkey of the settings key",
         [](Reset& t) { t.ExportBackup(kSettingsFullName + "\\DevDB"); }},
        {"a deletion of the key",
         [](Reset& t) {
             WriteFileBytes(t.Backup(),
                            "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0]\r\n");
         }},
        {"cut off inside a value",
         [keyLine](Reset& t) { WriteFileBytes(t.Backup(), "REGEDIT4\r\n\r\n" + keyLine + "\"EasySetting\"=\"Beta"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedRegistry rowStore;
        starts.clear();
        boxes.clear();
        Prepare();
        row.write(*this);
        const auto before = TakeBothTrees();

        ClickReset();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, kNoBackup);
        EXPECT_EQ(boxes[0].kind, TMsgKind::Warning);
        EXPECT_EQ(boxes[0].buttons, TMsgButtons::Ok);
        EXPECT_TRUE(starts.empty());
        EXPECT_EQ(TakeBothTrees(), before);
        // Closed as Cancel closes it: the program ends with its last window.
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(failures.empty());
        form.reset();
    }
}

TEST_F(Reset, BackupPathIsQuotedOnlyWhenItHoldsABlank) {
    struct Row {
        const char* what;
        std::string folder;
        std::string exeName;
        bool quoted;
    };
    const Row rows[] = {
        {"plain", "Quill", "quilltool", false},
        {"extension replaced", "Quill", "quilltool.exe", false},
        {"dotted folder", "v2.0", "quilltool", false},
        {"blanks in the folder", "Program Files/Quill Tool", "quilltool.exe", true},
        {"Japanese folder with a blank", "設定 ツール", "quilltool", true},
        {"long folder, fetched whole", std::string(200, 'q'), "quilltool", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedRegistry rowStore;
        starts.clear();
        Prepare(row.folder, row.exeName);
        ExportBackup();
        ClickReset();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].parameters, row.quoted ? "\"" + Backup() + "\"" : Backup());
        EXPECT_EQ(platform::SplitCommandLine(starts[0].parameters), std::vector<std::string>{Backup()});
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettingsKeyPath));
        form.reset();
    }
}

TEST_F(Reset, PageOnViewKeepsWhatItShowsUntilTheUserTurnsAway) {
    Prepare();
    ExportBackup();
    QTabBar* bar = form->PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    ASSERT_EQ(form->PageControl1->currentWidget(), form->TabSheetDetail);
    ASSERT_TRUE(failures.empty());
    const std::vector<int> shown = {form->ComboPerformanceClass->currentIndex(), form->ComboBobWeave->currentIndex(),
                                    form->ComboSurfaceFlipMode->currentIndex(),
                                    form->ComboSurfaceFlipPosition->currentIndex(), form->CheckDVDMax->isChecked(),
                                    form->CheckTimeSource->isChecked()};
    EXPECT_EQ(shown, (std::vector<int>{2, 1, 0, 1, 1, 1}));

    ClickReset();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheetDetail);
    EXPECT_EQ(shown, (std::vector<int>{form->ComboPerformanceClass->currentIndex(), form->ComboBobWeave->currentIndex(),
                                       form->ComboSurfaceFlipMode->currentIndex(),
                                       form->ComboSurfaceFlipPosition->currentIndex(), form->CheckDVDMax->isChecked(),
                                       form->CheckTimeSource->isChecked()}));
    EXPECT_TRUE(operations.empty());

    // Turning to the mode page and back reads the registry again, now without the key.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(operations, (std::vector<std::string>{"LoadModePage", "LoadDetailPage"}));
    EXPECT_EQ(failures, std::vector<std::string>{"'VideoDecoder.PerformanceClass' の取得に失敗しました."});
}

// The real registry editor: the first start exports the key beside the tool, and Reset
// with the user's Yes brings it back as it was.
TEST_F(Reset, RealEditorRestoresTheKeyItExported) {
    const std::string editor = BinDir() + "/quill-regedit";
    ASSERT_TRUE(std::filesystem::exists(editor)) << editor;
    platform::SetProgramStarterForTests(nullptr);  // start it for real

    // A blank in the folder: the backup path goes quoted to the editor both times.
    Prepare("Quill Tool", "quilltool.exe", Marker::Missing);
    ASSERT_TRUE(failures.empty());
    ASSERT_TRUE(boxes.empty());
    ASSERT_TRUE(WaitUntil([&] { return platform::FileExists(Backup()); }, 30000)) << "no export at " << Backup();
    // The export may have read the key before or after the marker was written.
    const std::string backupBytes = ReadFileBytes(Backup());
    const bool holdsMarker = backupBytes.find("\"QL2KMnt\"=\"2.00\"") != std::string::npos;
    Tree expected = TakeTree(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
    if (!holdsMarker) {
        auto& rows = expected[kSettingsKeyPath];
        std::erase_if(rows, [](const ValueRow& r) { return std::get<0>(r) == "QL2KMnt"; });
    }
    ASSERT_GT(expected.size(), 3u);

    // The user has changed a setting since; Reset takes the key back to the backup.
    PutValue(HKEY_LOCAL_MACHINE, kSettingsKeyPath + "\\DevDB", "Display.DVDMax", reg::REG_DWORD, Dword(0));
    PutValue(HKEY_LOCAL_MACHINE, kSettingsKeyPath + "\\DevDB", "Added", reg::REG_SZ, Sz("later"));
    setenv("QUILL_REGEDIT_ANSWER", "yes", 1);
    ClickReset();
    const bool back = WaitUntil([] { return KeyExists(HKEY_LOCAL_MACHINE, kSettingsKeyPath); }, 30000);
    unsetenv("QUILL_REGEDIT_ANSWER");
    ASSERT_TRUE(back) << "the import did not bring the key back";
    EXPECT_EQ(TakeTree(HKEY_LOCAL_MACHINE, kSettingsKeyPath), expected);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(failures.empty());
}
