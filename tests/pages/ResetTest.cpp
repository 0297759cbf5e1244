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

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "regedit/RegExport.h"
#include "shell/MainForm.h"
#include "support/FormHarness.h"
#include "support/Installation.h"
#include "support/ProductKeys.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"

namespace reg = platform::reg;
using namespace testing_support;

namespace {

// The settings key's full name, root included, used as the default key to export.
const std::string& kSettingsFullName = kSettingsKeyFullName;
// The exact warning shown when no usable backup exists; \r separates its two lines.
const std::string kNoBackup =
    "バックアップファイルがみつかりません。\rSoftware Quillarionを再インストールして、メンテナンスツールを再実行してください。";

// Two cards and an item section for each detail list, so the pages have items to select once the
// window starts.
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

// Records a key's values, then its subkeys under paths joined with a backslash; a key that cannot
// be opened adds no entry, so a missing subtree compares as an empty map.
void TakeTreeInto(reg::Registry& r, reg::HKey root, const std::string& path, Tree& out) {
    reg::HKey key = nullptr;
    if (r.OpenKey(root, path, reg::kKeyRead, &key) != reg::Status::Success) return;
    std::vector<reg::Value> values;
    r.EnumValues(key, &values);
    // out[path] creates the entry even for a key with no values, so an empty key still shows in
    // the map.
    auto& rows = out[path];
    for (const reg::Value& v : values) rows.emplace_back(v.name, v.type, v.data);
    // The subkey count and the longest subkey name size the buffers below; each buffer gets one
    // extra byte for the terminator.
    std::uint32_t count = 0, maxLen = 0;
    r.QueryInfoKey(key, &count, &maxLen, nullptr, nullptr, nullptr);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
        // len goes in as the buffer size and comes back as the name's length, which is used to
        // build the name.
        std::vector<char> name(maxLen + 1);
        std::uint32_t len = static_cast<std::uint32_t>(name.size());
        if (r.EnumKey(key, i, name.data(), &len) == reg::Status::Success) names.emplace_back(name.data(), len);
    }
    r.CloseKey(key);
    // Subkey names are collected and the key closed before descending, so no handle stays open
    // across the recursion.
    for (const std::string& name : names) TakeTreeInto(r, root, path + "\\" + name, out);
}

Tree TakeTree(reg::Registry& r, reg::HKey root, const std::string& path) {
    Tree s;
    TakeTreeInto(r, root, path, s);
    return s;
}

// Both roots, whole.
std::pair<Tree, Tree> TakeBothTrees(reg::Registry& r) {
    // The roots are keyed by the empty path, and their subkeys by a leading backslash, for example
    // "\\Software".
    return {TakeTree(r, reg::kLocalMachine, ""), TakeTree(r, reg::kCurrentUser, "")};
}

// The ASCII text as UTF-16LE with its byte-order mark.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Polls every 20 ms; returns false only when done is still false after the deadline has passed.
bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Decides whether Prepare writes the QL2KMnt value into the settings key.
enum class Marker { Missing, Done };

// A program start as the tool asked for it, and whether the settings key existed then.
struct Start {
    // The file as passed to the starter.
    std::string file;
    std::string parameters;
    // Sampled when the start is asked for, so a test sees whether the key was deleted before the
    // editor was handed the file.
    bool keyExisted;
    // Defaulted equality lets EXPECT_EQ compare whole vectors of starts.
    bool operator==(const Start&) const = default;
};

// Makes gtest print a failing Start as file, parameters and the key's state.
void PrintTo(const Start& s, std::ostream* os) {
    *os << s.file << " [" << s.parameters << "] key " << (s.keyExisted ? "present" : "gone");
}

class Reset : public ::testing::Test {
public:  // the rows' lambdas reach the fixture
    static void SetUpTestSuite() { shell::InitApplication(*qApp); }

    // The window goes first; the registry directory variable is put back only after a real-program
    // test, to its saved value or by unsetting it.
    void TearDown() override {
        form.reset();
        if (!realPrograms) return;
        if (savedRegistryDir) setenv("QUILL_REGISTRY_DIR", savedRegistryDir->c_str(), 1);
        else unsetenv("QUILL_REGISTRY_DIR");
    }

    // The product installed with a few values of each kind, the tool beside its profile
    // file, and the window started (with the backup already made unless asked otherwise),
    // on a fresh store of its own.
    void Prepare(const std::string& folder = "Quill", const std::string& exeName = "quilltool",
                 Marker marker = Marker::Done) {
        // The old window goes before env is replaced, since it was built from the old env and
        // host.
        form.reset();
        exe.emplace(folder, exeName);
        platform::ProgramStarter starter;
        // When recording, each start is logged with whether the settings key existed at that
        // moment and then passed on to the recorder, whose result is what the tool gets back.
        if (!realPrograms) {
            starter = [this, record = programs.Starter()](const std::string& file, const std::string& parameters) {
                starts.push_back({file, parameters, KeyExists(Reg(), reg::kLocalMachine, kSettingsKeyPath)});
                return record(file, parameters);
            };
        }
        env = std::make_unique<TestEnv>(TestEnvOptions{.executablePath = exe->path(), .starter = starter});
        if (realPrograms) {
            // The editor lies beside the tool, as installed, and reads its store from the
            // environment it inherits.
            std::filesystem::create_symlink(BinDir() + "/quill-regedit", exe->file("quill-regedit"));
            // Saved only on the first Prepare, so a later call does not take the test's own
            // directory for the original value.
            if (const char* p = std::getenv("QUILL_REGISTRY_DIR"); p && !savedRegistryDir) savedRegistryDir = p;
            setenv("QUILL_REGISTRY_DIR", env->dir().c_str(), 1);
        }
        PutValue(Reg(), reg::kLocalMachine, kPlayerKeyPath, "Version", reg::kRegSz, Sz("1.0"));
        PutValue(Reg(), reg::kLocalMachine, kSettingsKeyPath, "EasySetting", reg::kRegSz, Sz("Beta Card"));
        // A Japanese folder with quotes and an expandable string, so an export and import must
        // keep escapes and types.
        PutValue(Reg(), reg::kLocalMachine, kSettingsKeyPath, "InstallDir", reg::kRegSz, Sz("C:\\製品\\\"Quill\""));
        PutValue(Reg(), reg::kLocalMachine, kSettingsKeyPath, "Path", reg::kRegExpandSz, Sz("%ProgramFiles%\\Quill"));
        // With Marker::Missing the window starts on a store without this value.
        if (marker == Marker::Done)
            PutValue(Reg(), reg::kLocalMachine, kSettingsKeyPath, "QL2KMnt", reg::kRegSz, Sz("2.00"));
        const std::string& device = kDeviceKeyPath;
        PutValue(Reg(), reg::kLocalMachine, device, "DriverDesc", reg::kRegSz, Sz("Beta Card"));
        PutValue(Reg(), reg::kLocalMachine, device, "VideoDecoder.PerformanceClass", reg::kRegDword, Dword(2));
        PutValue(Reg(), reg::kLocalMachine, device, "VideoDecoder.BobWeave", reg::kRegDword, Dword(1));
        PutValue(Reg(), reg::kLocalMachine, device, "Display.SurfaceFlipMode", reg::kRegDword, Dword(0));
        PutValue(Reg(), reg::kLocalMachine, device, "Display.SurfaceFlipPosition", reg::kRegDword, Dword(1));
        PutValue(Reg(), reg::kLocalMachine, device, "Display.DVDMax", reg::kRegDword, Dword(1));
        // Binary and multi-string values too, so the snapshots cover every value kind.
        PutValue(Reg(), reg::kLocalMachine, kDisplayKeyPath, "Blob", reg::kRegBinary, {0, 1, 0xFE, 0xFF});
        PutValue(Reg(), reg::kLocalMachine, kSchedulerKeyPath, "TimeSource", reg::kRegDword, Dword(1));
        PutValue(Reg(), reg::kLocalMachine, kSchedulerKeyPath, "Multi", reg::kRegMultiSz, {'a', 0, 'b', 0, 0});
        // A current-user value that Reset must leave alone.
        PutValue(Reg(), reg::kCurrentUser, kPlayerGeneralKeyPath, "MORVALENEXCLUSIVE", reg::kRegDword, Dword(1));
        // The profile is named after the executable: quilltool.exe gives quilltool.ini.
        WriteFileBytes(exe->file(ProfileName(exeName)), kProfile);
        form = std::make_unique<shell::TForm1>(env->env(), host);
        form->show();
    }

    reg::Registry& Reg() { return env->registry(); }
    Ui::TForm1& ui() { return Controls(*form); }

    // Only the text after the last dot is replaced: quilltool.exe and quilltool both give
    // quilltool.ini.
    static std::string ProfileName(const std::string& exeName) {
        const auto dot = exeName.rfind('.');
        return (dot == std::string::npos ? exeName : exeName.substr(0, dot)) + ".ini";
    }

    // The backup is quilltool.reg beside the tool, whatever the executable's name.
    std::string Backup() const { return exe->file("quilltool.reg"); }

    // Exports the settings key by default in the Unicode format with the store's code page; a
    // failed export fails the test with the error's description.
    void ExportBackup(const std::string& key = kSettingsFullName) {
        regedit::RegError error;
        ASSERT_TRUE(regedit::ExportKeyToFile(Reg(), Backup(), key, &error, env->acp(), regedit::RegFormat::Unicode)) << regedit::Describe(error);
    }

    // Operations are cleared first, so afterwards they hold only what this click caused.
    void ClickReset() {
        operations.clear();
        QTest::mouseClick(ui().BtnReset, Qt::LeftButton);
    }

    std::optional<FakeExecutable> exe;
    ProgramRecorder programs;
    bool realPrograms = false;  // start them for real instead of recording them
    // The variable's value from before the first real run, or nothing when it was unset.
    std::optional<std::string> savedRegistryDir;
    std::unique_ptr<TestEnv> env;
    RecordingHost host;
    std::unique_ptr<shell::TForm1> form;
    std::vector<TMessageBoxRecord>& boxes = host.boxes;
    std::vector<std::string>& failures = host.failures;
    std::vector<std::string>& operations = host.operations;
    std::vector<Start> starts;
    int& endRequests = host.endRequests;
};

}  // namespace

// Each row writes a backup that can bring the key back; Reset must delete the key before asking
// for the editor, so the start is logged with the key gone, and must change nothing else.
TEST_F(Reset, UsableBackupDeletesTheKeyBeforeTheEditorStarts) {
    struct Row {
        const char* what;
        std::function<void(Reset&)> write;
    };
    const Row rows[] = {
        {"our own export", [](Reset& t) { t.ExportBackup(); }},
        {"version 5 export in UTF-16LE, key in other case",
         [](Reset& t) {
             // A version 5 header, UTF-16LE text and a key path in another case still make a
             // backup of the settings key.
             WriteFileBytes(t.Backup(), Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n"
                                                "[hkey_local_machine\\SOFTWARE\\Morvalen\\software quillarion\\2.0]\r\n"
                                                "\"QL2KMnt\"=\"2.00\"\r\n\r\n"));
         }},
        {"the key with subkeys, a deletion and a value deletion below it",
         [](Reset& t) {
             // Sections below the key, with a key deletion and a value deletion, stay inside the
             // key and are accepted.
             WriteFileBytes(t.Backup(), "REGEDIT4\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0]\r\n"
                                        "\"EasySetting\"=\"Beta Card\"\r\n\r\n"
                                        "[-HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0\\DevDB\\Display]\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvalen\\Software Quillarion\\2.0\\DevDB]\r\n"
                                        "\"Old\"=-\r\n");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        starts.clear();
        Prepare();
        row.write(*this);
        // Taken after the backup is written and before the click, so only Reset's own changes can
        // differ.
        const std::string backupBytes = ReadFileBytes(Backup());
        const std::string profileBytes = ReadFileBytes(exe->file("quilltool.ini"));
        Tree player = TakeTree(Reg(), reg::kLocalMachine, kPlayerKeyPath);
        Tree user = TakeTree(Reg(), reg::kCurrentUser, "");

        ClickReset();
        // One start, with the path unquoted because it holds no blank, while the key was already
        // gone.
        EXPECT_EQ(starts, (std::vector<Start>{{"Regedit.exe", Backup(), false}}));
        EXPECT_FALSE(KeyExists(Reg(), reg::kLocalMachine, kSettingsKeyPath));
        // Nothing else changes, and the window stays as it was.
        EXPECT_EQ(TakeTree(Reg(), reg::kLocalMachine, kPlayerKeyPath), player);
        // The parent key remains: only the settings key is removed.
        EXPECT_TRUE(KeyExists(Reg(), reg::kLocalMachine, "Software\\Morvalen"));
        EXPECT_EQ(TakeTree(Reg(), reg::kCurrentUser, ""), user);
        EXPECT_EQ(ReadFileBytes(exe->file("quilltool.ini")), profileBytes);
        EXPECT_EQ(ReadFileBytes(Backup()), backupBytes);
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(operations.empty());
        EXPECT_EQ(endRequests, 0);
        EXPECT_TRUE(form->isVisible());
        // The easy page still shows the card it showed before Reset.
        EXPECT_EQ(ui().ComboVGA->currentText(), "Beta Card");

        // A second press finds the key already gone and hands the file over again.
        ClickReset();
        // The second start comes without a failure, although the key was already absent.
        EXPECT_EQ(starts.size(), 2u);
        EXPECT_TRUE(failures.empty());
        // Dropped before the next row's Prepare builds a new store.
        form.reset();
    }
}

// Backups that are missing, unreadable or that do not bring back exactly the settings key: one OK
// warning, no start, both roots unchanged, and the window closed.
TEST_F(Reset, UnusableBackupWarnsDeletesNothingAndCloses) {
    struct Row {
        const char* what;
        std::function<void(Reset&)> write;
    };
    const std::string keyLine = "[HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0]\r\n";
    // The garbage row passes an explicit length of 13 so its leading zero byte stays in the file.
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
             // A file that deletes the key gives nothing to restore.
             WriteFileBytes(t.Backup(),
                            "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0]\r\n");
         }},
        {"cut off inside a value",
         [keyLine](Reset& t) { WriteFileBytes(t.Backup(), "REGEDIT4\r\n\r\n" + keyLine + "\"EasySetting\"=\"Beta"); }},
        // Reset changes nothing but the settings key: a backup that reaches beyond it, even
        // beside a whole export of it, is no backup.
        {"the player key deleted too",
         [keyLine](Reset& t) {
             // A full export of the settings key with a deletion of the player key added after it.
             t.ExportBackup();
             WriteFileBytes(t.Backup(), ReadFileBytes(t.Backup()) + "[-HKEY_LOCAL_MACHINE\\" + kPlayerKeyPath + "]\r\n");
         }},
        {"a key of the current user",
         [keyLine](Reset& t) {
             // A valid section for the settings key followed by one for a current-user key.
             WriteFileBytes(t.Backup(), "REGEDIT4\r\n\r\n" + keyLine +
                                            "\r\n[HKEY_CURRENT_USER\\" + kPlayerGeneralKeyPath + "]\r\n"
                                            "\"MORVALENEXCLUSIVE\"=dword:00000000\r\n");
         }},
        {"the parent's section",
         [keyLine](Reset& t) {
             // A section for the parent reaches beyond the key.
             WriteFileBytes(t.Backup(), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Morvalen]\r\n\r\n" + keyLine);
         }},
        {"a sibling whose name begins with the key's",
         [keyLine](Reset& t) {
             // A name that only begins with the key's path is another key, and makes the backup
             // unusable.
             WriteFileBytes(t.Backup(), "REGEDIT4\r\n\r\n" + keyLine +
                                            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0 Old]\r\n");
         }},
        {"the same path under the current user",
         [keyLine](Reset& t) {
             // The same path under the other root is also outside the key.
             WriteFileBytes(t.Backup(), "REGEDIT4\r\n\r\n" + keyLine +
                                            "\r\n[-HKEY_CURRENT_USER\\Software\\Morvalen\\Software Quillarion\\2.0]\r\n");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        starts.clear();
        boxes.clear();
        Prepare();
        row.write(*this);
        // Both whole roots are compared, so a change anywhere would show.
        const auto before = TakeBothTrees(Reg());

        ClickReset();
        ASSERT_EQ(boxes.size(), 1u);
        // The exact warning text, as a Warning with OK only.
        EXPECT_EQ(boxes[0].text, kNoBackup);
        EXPECT_EQ(boxes[0].kind, TMsgKind::Warning);
        EXPECT_EQ(boxes[0].buttons, TMsgButtons::Ok);
        EXPECT_TRUE(starts.empty());
        EXPECT_EQ(TakeBothTrees(Reg()), before);
        // Closed as Cancel closes it: the program ends with its last window.
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(failures.empty());
        form.reset();
    }
}

// The backup path goes quoted only when it holds a blank; either way the command line splits back
// into exactly that path.
TEST_F(Reset, BackupPathIsQuotedOnlyWhenItHoldsABlank) {
    struct Row {
        const char* what;
        std::string folder;
        std::string exeName;
        bool quoted;
    };
    // The extension row shows the .reg name does not follow the executable's name, and the
    // 200-character folder checks the tool's own path is read without being cut off.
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
        starts.clear();
        Prepare(row.folder, row.exeName);
        ExportBackup();
        ClickReset();
        ASSERT_EQ(starts.size(), 1u);
        // Quoted as "path" for a blank, bare otherwise.
        EXPECT_EQ(starts[0].parameters, row.quoted ? "\"" + Backup() + "\"" : Backup());
        // Splitting the parameters gives back the single unquoted path.
        EXPECT_EQ(platform::SplitCommandLine(starts[0].parameters), std::vector<std::string>{Backup()});
        EXPECT_FALSE(KeyExists(Reg(), reg::kLocalMachine, kSettingsKeyPath));
        form.reset();
    }
}

// Reset leaves the shown detail page and its controls as they were; only leaving and coming back
// reloads, and that reload fails because the key is gone.
TEST_F(Reset, PageOnViewKeepsWhatItShowsUntilTheUserTurnsAway) {
    Prepare();
    ExportBackup();
    QTabBar* bar = ui().PageControl1->tabBar();
    // Tab 1 is the detail page, as the next line checks.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetDetail);
    ASSERT_TRUE(failures.empty());
    // Indices and check states as ints, with bools as 0 or 1, matching what Prepare stored: 2, 1,
    // 0, 1, then DVDMax 1 and TimeSource 1.
    const std::vector<int> shown = {ui().ComboPerformanceClass->currentIndex(), ui().ComboBobWeave->currentIndex(),
                                    ui().ComboSurfaceFlipMode->currentIndex(),
                                    ui().ComboSurfaceFlipPosition->currentIndex(), ui().CheckDVDMax->isChecked(),
                                    ui().CheckTimeSource->isChecked()};
    EXPECT_EQ(shown, (std::vector<int>{2, 1, 0, 1, 1, 1}));

    // No page load runs because of Reset itself.
    ClickReset();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetDetail);
    EXPECT_EQ(shown, (std::vector<int>{ui().ComboPerformanceClass->currentIndex(), ui().ComboBobWeave->currentIndex(),
                                       ui().ComboSurfaceFlipMode->currentIndex(),
                                       ui().ComboSurfaceFlipPosition->currentIndex(), ui().CheckDVDMax->isChecked(),
                                       ui().CheckTimeSource->isChecked()}));
    EXPECT_TRUE(operations.empty());

    // Turning to the mode page and back reads the registry again, now without the key.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(operations, (std::vector<std::string>{"LoadModePage", "LoadDetailPage"}));
    // Exactly one failure is recorded, and it names the performance class value.
    EXPECT_EQ(failures, std::vector<std::string>{"'VideoDecoder.PerformanceClass' の取得に失敗しました."});
}

// The real registry editor: the first start exports the key beside the tool, and Reset
// with the user's Yes (Return on the editor's question, on a real X display) brings it
// back as it was.
TEST_F(Reset, RealEditorRestoresTheKeyItExported) {
    // Needs the built editor among the test binaries and a usable X display; without a display the
    // test is skipped rather than failed.
    const std::string editor = BinDir() + "/quill-regedit";
    ASSERT_TRUE(std::filesystem::exists(editor)) << editor;
    const XDisplay x;
    if (!x.ok()) GTEST_SKIP() << x.why();
    realPrograms = true;  // start it for real

    // A blank in the folder: the backup path goes quoted to the editor both times.
    Prepare("Quill Tool", "quilltool.exe", Marker::Missing);
    ASSERT_TRUE(failures.empty());
    ASSERT_TRUE(boxes.empty());
    // The export is done by a separate program, so the test waits up to 30 seconds for the file.
    ASSERT_TRUE(WaitUntil([&] { return env->env().FileExists(Backup()); }, 30000)) << "no export at " << Backup();
    // The export may have read the key before or after the marker was written.
    // The editor writes the platform's Unicode format: UTF-16LE with a byte-order mark.
    const std::string backupBytes = ReadFileBytes(Backup());
    // Only the byte-order mark is checked here; the marker line is searched for in UTF-16LE below.
    ASSERT_EQ(backupBytes.substr(0, 2), "\xFF\xFE");
    std::string markerLine;
    // The marker line in UTF-16LE without a byte-order mark: each ASCII byte followed by a zero
    // byte.
    for (char c : std::string("\"QL2KMnt\"=\"2.00\"")) markerLine += std::string{c, '\0'};
    const bool holdsMarker = backupBytes.find(markerLine) != std::string::npos;
    // The expected tree is the key as it is now, minus the marker when the export missed it, since
    // Reset deletes the key and the import brings back only what the file holds.
    Tree expected = TakeTree(Reg(), reg::kLocalMachine, kSettingsKeyPath);
    if (!holdsMarker) {
        auto& rows = expected[kSettingsKeyPath];
        std::erase_if(rows, [](const ValueRow& r) { return std::get<0>(r) == "QL2KMnt"; });
    }
    // More than three keys in the tree, so the comparison covers subkeys and not just the settings
    // key.
    ASSERT_GT(expected.size(), 3u);

    // The user has changed a setting since; Reset takes the key back to the backup.
    PutValue(Reg(), reg::kLocalMachine, kDeviceKeyPath, "Display.DVDMax", reg::kRegDword, Dword(0));
    PutValue(Reg(), reg::kLocalMachine, kDeviceKeyPath, "Added", reg::kRegSz, Sz("later"));
    // The editor the tool starts inherits the environment: its boxes go to x.
    const ScopedEnvironment onX(x.ChildEnv());
    ClickReset();
    const std::string title = "^レジストリ エディタ$";
    // Waits for a window whose title matches the pattern; an empty id means none appeared.
    const std::string question = x.WaitForWindow(title);
    ASSERT_FALSE(question.empty()) << "the editor's question did not appear";
    // The key stays deleted while the editor's question is open.
    EXPECT_FALSE(KeyExists(Reg(), reg::kLocalMachine, kSettingsKeyPath)) << "nothing is imported before the answer";
    ASSERT_TRUE(x.PressKey(question, "Return"));  // はい is the default
    // The editor reports the import once it is done.
    const std::string report = x.WaitForWindow(title, {question});
    ASSERT_FALSE(report.empty()) << "the editor reported nothing";
    ASSERT_TRUE(KeyExists(Reg(), reg::kLocalMachine, kSettingsKeyPath)) << "the import did not bring the key back";
    EXPECT_TRUE(x.PressKey(report, "Return"));
    EXPECT_TRUE(x.WaitForNoWindow(title)) << "the editor's box stayed open";
    // After the restore the whole tree equals the expected one, so the later changes are gone.
    EXPECT_EQ(TakeTree(Reg(), reg::kLocalMachine, kSettingsKeyPath), expected);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(failures.empty());
}

// The tool does not look at whether the registry editor started: the key is gone all the
// same, nothing is said, and the window stays.
TEST_F(Reset, EditorThatCannotBeStartedIsNotReported) {
    // The recorder reports every start as failed.
    programs.result = false;
    Prepare();
    ExportBackup();
    ClickReset();
    // The start is still logged once, with the key already gone.
    EXPECT_EQ(starts, (std::vector<Start>{{"Regedit.exe", Backup(), false}}));
    EXPECT_FALSE(KeyExists(Reg(), reg::kLocalMachine, kSettingsKeyPath));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(form->isVisible());
}
