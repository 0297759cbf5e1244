// Start-up against a real store and real files: the installation checks, the first-run
// backup, the profile file, and what the window shows afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Shell.h"
#include "shell/Application.h"
#include "shell/MainForm.h"
#include "storage/Registry.h"
#include "support/FormHarness.h"
#include "support/Installation.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using namespace testing_support;
using shell::TForm1;
using storage::TRegistry;

namespace {

const std::string kKeyArgument = "\"HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0\"";
const char kLayoutTitle[] = "Software Quillarion 2000メンテナンス ツール";
const char kNoPlayer[] = "QuillPlayerがインストールされていないか、バージョンが違います";
const char kWrongProduct[] = "Software Quillarionのバージョンが違います";
const char kDamaged[] = "<the damaged store's message>";

const std::string kProfile =
    "[Entry00]\r\nDriverDesc=Standard VGA\r\nVideoDecoder.PerformanceClass=0\r\n"
    "[Entry01]\r\nDriverDesc=Beta Card\r\nVideoDecoder.PerformanceClass=2\r\n"
    "[Entry02]\r\nDriverDesc=alpha card\r\nVideoDecoder.PerformanceClass=1\r\n"
    "[PerformanceClass]\r\nItem00=0 Software\r\nItem01=1 Hardware\r\n";

enum class Marker { Missing, Done };

// The marker as the store holds it, as text for messages: "none", "REG_SZ 2.00", ...
std::string MarkerState(reg::Registry& r) {
    const StoredValue v = GetValue(r, reg::kLocalMachine, kSettingsKeyPath, "QL2KMnt");
    if (!v.exists) return "none";
    std::string text(v.data.begin(), v.data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return (v.type == reg::kRegSz ? "REG_SZ " : "type " + std::to_string(v.type) + " ") + text;
}

// Every outward sign goes into one log, with the marker as it stood at that moment.
class LogHost : public RecordingHost {
public:
    std::vector<std::string> log;
    std::function<std::string()> marker;
    int ShowMessageBox(QWidget*, const TMessageBoxRecord& box, platform::CodePage) override {
        const char* kind = box.kind == TMsgKind::Error ? "error" : box.kind == TMsgKind::Warning ? "warning" : "info";
        const char* buttons = box.buttons == TMsgButtons::Ok ? "OK" : "YesNo";
        log.push_back(std::string("box ") + kind + " " + buttons + ": " + box.text + " [marker " + marker() + "]");
        return kIdOk;
    }
    void ShowFailureBox(const std::string& text, platform::CodePage) override { log.push_back("failure: " + text); }
    void RequestEnd() override { log.push_back("end"); }
};

class StartUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shell::InitApplication(*qApp); }

    void SetUp() override {
        host.marker = [this] { return MarkerState(); };
    }

    void TearDown() override { form.reset(); }

    // A fresh store and a platform whose executable is exe; program starts are logged.
    void Use(const FakeExecutable& exe) {
        form.reset();
        env = std::make_unique<TestEnv>(TestEnvOptions{
            platform::CodePage::Utf8, exe.path(), [this](const std::string& file, const std::string& parameters) {
                if (starter) return starter(file, parameters);
                log.push_back("start " + file + " " + parameters + " [marker " + MarkerState() + "]");
                if (onStart) onStart();
                return true;
            }});
    }
    reg::Registry& Store() { return env->registry(); }
    std::string MarkerState() { return ::MarkerState(Store()); }

    // Both keys with a few values, the marker as asked, and the profile file beside exe.
    void Install(Marker marker, const FakeExecutable& exe, const std::string& iniName = "") {
        Use(exe);
        PutValue(Store(), reg::kLocalMachine, kPlayerKeyPath, "Version", reg::kRegSz, Sz("1.0"));
        PutValue(Store(), reg::kLocalMachine, kSettingsKeyPath, "EasySetting", reg::kRegSz, Sz("Beta Card"));
        CreateKey(Store(), reg::kLocalMachine, kDeviceKeyPath);
        if (marker == Marker::Done) PutValue(Store(), reg::kLocalMachine, kSettingsKeyPath, "QL2KMnt", reg::kRegSz, Sz("2.00"));
        WriteFileBytes(exe.file(iniName.empty() ? "quilltool.ini" : iniName), kProfile);
    }

    void Start() { form = std::make_unique<TForm1>(env->env(), host); }

    // The window as the layout made it: no start-up texts, the mode page, nothing loaded.
    void ExpectLayoutState() {
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8(kLayoutTitle));
        EXPECT_EQ(Controls(*form).PageControl1->currentWidget(), Controls(*form).TabSheetMode);
        EXPECT_EQ(Controls(*form).BtnSetup->text(), QString::fromUtf8("設定(&S)"));
        EXPECT_EQ(Controls(*form).PageControl1->tabText(0), QString::fromUtf8("簡単設定"));
        EXPECT_EQ(Controls(*form).ComboVGA->count(), 0);
    }

    // The window after a successful start: the easy page, the start-up texts, the card.
    void ExpectStarted() {
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8("QuillTool Ver.2"));
        EXPECT_EQ(Controls(*form).PageControl1->currentWidget(), Controls(*form).TabSheetEasy);
        EXPECT_EQ(Controls(*form).PageControl1->tabText(0), QString::fromUtf8("簡易設定"));
        EXPECT_EQ(Controls(*form).PageControl1->tabText(2), QString::fromUtf8("動作モード設定"));
        EXPECT_EQ(Controls(*form).ComboVGA->count(), 3);
        EXPECT_EQ(Controls(*form).ComboVGA->currentText(), "Beta Card");
        EXPECT_EQ(Controls(*form).ComboPerformanceClass->count(), 2);
        EXPECT_EQ(operations, (std::vector<std::string>{"LoadProfileFile", "FillCardList", "LoadEasyPage"}));
    }

    // The machine's store replaced by bytes that are no store (a new file, as a careless
    // copy or a broken disk leaves it).
    void SpoilStore(const std::string& bytes) {
        for (const char* f : {"/machine.db", "/machine.db-wal", "/machine.db-shm"})
            std::filesystem::remove(env->dir() + f);
        WriteFileBytes(env->dir() + "/machine.db", bytes);
    }
    std::string Damaged() const {
        return "レジストリファイル " + env->dir() + "/machine.db が壊れているか、読み込めません";
    }

    LogHost host;
    std::unique_ptr<TestEnv> env;
    std::unique_ptr<TForm1> form;
    std::vector<std::string>& log = host.log;
    std::vector<std::string>& operations = host.operations;
    std::function<void()> onStart;
    platform::ProgramStarter starter;  // replaces the logging starter when set
};

}  // namespace

TEST_F(StartUp, FailedCheckShowsItsBoxAndEndsTheProgram) {
    struct Row {
        const char* what;
        Marker marker;
        std::function<void(const FakeExecutable&)> spoil;
        std::string box;  // "" : the profile file's message
        std::string ini;  // FIniFileName afterwards, "" when not formed
    };
    const Row rows[] = {
        {"player key missing", Marker::Missing,
         [this](const FakeExecutable&) {
             TRegistry r(env->env());
             r.SetRoot(reg::kLocalMachine);
             r.DeleteKeyTree("\\" + kPlayerKeyPath);
         },
         kNoPlayer, ""},
        {"player key refuses full access", Marker::Missing,
         [this](const FakeExecutable&) { Store().SetKeyProtected(reg::kLocalMachine, kPlayerKeyPath, true); }, kNoPlayer, ""},
        {"settings key missing", Marker::Missing,
         [this](const FakeExecutable&) {
             TRegistry r(env->env());
             r.SetRoot(reg::kLocalMachine);
             r.DeleteKeyTree("\\" + kSettingsKeyPath);
         },
         kWrongProduct, ""},
        {"settings key refuses full access", Marker::Missing,
         [this](const FakeExecutable&) { Store().SetKeyProtected(reg::kLocalMachine, kSettingsKeyPath, true); },
         kWrongProduct, ""},
        // A user who may not change the machine's store (not an administrator).
        {"machine store read-only", Marker::Missing,
         [this](const FakeExecutable&) {
             for (const char* f : {"/machine.db", "/machine.db-wal", "/machine.db-shm"})
                 chmod((env->dir() + f).c_str(), 0444);
         },
         kNoPlayer, ""},
        // A store that cannot be read is not a missing player; the file stays as it is.
        {"machine store overwritten", Marker::Missing, [this](const FakeExecutable&) { SpoilStore("garbage"); },
         kDamaged, ""},
        {"machine store empty", Marker::Missing, [this](const FakeExecutable&) { SpoilStore(""); }, kDamaged, ""},
        {"machine store truncated", Marker::Missing,
         [this](const FakeExecutable&) { SpoilStore(std::string("SQLite format 3\0", 16) + std::string(100, 'x')); },
         kDamaged, ""},
        {"a folder in the machine store's place", Marker::Missing,
         [this](const FakeExecutable&) {
             SpoilStore("");
             std::filesystem::remove(env->dir() + "/machine.db");
             std::filesystem::create_directory(env->dir() + "/machine.db");
         },
         kDamaged, ""},
        {"profile file missing", Marker::Done,
         [](const FakeExecutable& exe) { std::filesystem::remove(exe.file("quilltool.ini")); }, "", "quilltool.ini"},
        {"a folder at the profile file's path", Marker::Done,
         [](const FakeExecutable& exe) {
             std::filesystem::remove(exe.file("quilltool.ini"));
             std::filesystem::create_directory(exe.file("quilltool.ini"));
         },
         "", "quilltool.ini"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeExecutable exe("Quill", "quilltool");
        Install(row.marker, exe);
        row.spoil(exe);
        const std::string markerBefore = MarkerState();
        log.clear();
        operations.clear();
        Start();

        const std::string storeBefore = std::filesystem::is_regular_file(env->dir() + "/machine.db")
                                            ? ReadFileBytes(env->dir() + "/machine.db") : "";
        // Only the box and the end request: no export, no marker written.
        const std::string box = row.box.empty()       ? exe.file("quilltool.ini") + "がありません"
                                 : row.box == kDamaged ? Damaged()
                                                       : row.box;
        EXPECT_EQ(log, (std::vector<std::string>{"box error OK: " + box + " [marker " + markerBefore + "]", "end"}));
        EXPECT_EQ(MarkerState(), markerBefore);
        EXPECT_EQ(form->FIniFileName, row.ini.empty() ? "" : exe.file(row.ini));
        EXPECT_TRUE(operations.empty());
        ExpectLayoutState();
        form.reset();
        if (std::filesystem::is_regular_file(env->dir() + "/machine.db")) {
            EXPECT_EQ(ReadFileBytes(env->dir() + "/machine.db"), storeBefore);
        }
    }
}

TEST_F(StartUp, FirstRunExportsTheSettingsKeyThenWritesTheMarker) {
    FakeExecutable exe("Quill", "quilltool.exe");
    Install(Marker::Missing, exe);
    Start();
    // Started once, not waited for, before the marker was written; no box.
    EXPECT_EQ(log, (std::vector<std::string>{"start Regedit.exe /E " + exe.file("quilltool.reg") + " " + kKeyArgument +
                                             " [marker none]"}));
    const StoredValue marker = GetValue(Store(), reg::kLocalMachine, kSettingsKeyPath, "QL2KMnt");
    EXPECT_TRUE(marker.exists);
    EXPECT_EQ(marker.type, reg::kRegSz);
    EXPECT_EQ(marker.data, (std::vector<unsigned char>{'2', '.', '0', '0', '\0'}));
    EXPECT_EQ(form->FIniFileName, exe.file("quilltool.ini"));
    ExpectStarted();

    // The other pages are loaded for the first time when the user turns to them.
    form->show();
    QTabBar* bar = Controls(*form).PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(operations.back(), "LoadDetailPage");
    EXPECT_EQ(operations.size(), 4u);

    // The next start finds the marker: no second export.
    log.clear();
    operations.clear();
    form.reset();
    Start();
    EXPECT_TRUE(log.empty());
    ExpectStarted();
}

TEST_F(StartUp, OnlyAMissingOrEmptyMarkerMeansFirstRun) {
    struct Row {
        const char* what;
        std::uint32_t type;
        std::vector<unsigned char> data;  // empty with type 0: no value
        bool exports;
        std::string after;
    };
    const Row rows[] = {
        {"missing", reg::kRegNone, {}, true, "REG_SZ 2.00"},
        {"empty text", reg::kRegSz, {0}, true, "REG_SZ 2.00"},
        {"no data at all", reg::kRegSz, {}, true, "REG_SZ 2.00"},
        {"2.00", reg::kRegSz, Sz("2.00"), false, "REG_SZ 2.00"},
        {"other text", reg::kRegSz, Sz("1.00"), false, "REG_SZ 1.00"},
        {"expandable text", reg::kRegExpandSz, Sz("x"), false, "type 2 x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeExecutable exe("Quill", "quilltool");
        Install(Marker::Missing, exe);
        if (row.type != reg::kRegNone) PutValue(Store(), reg::kLocalMachine, kSettingsKeyPath, "QL2KMnt", row.type, row.data);
        log.clear();
        operations.clear();
        Start();
        if (row.exports) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].rfind("start Regedit.exe /E ", 0), 0u) << log[0];
        } else {
            EXPECT_TRUE(log.empty());
        }
        EXPECT_EQ(MarkerState(), row.after);
        ExpectStarted();
        form.reset();
    }
}

TEST_F(StartUp, MarkerOfAnotherTypeFailsAndSkipsTheRest) {
    FakeExecutable exe("Quill", "quilltool");
    Install(Marker::Missing, exe);
    PutValue(Store(), reg::kLocalMachine, kSettingsKeyPath, "QL2KMnt", reg::kRegDword, Dword(1));
    Start();
    EXPECT_EQ(log, (std::vector<std::string>{"failure: 'QL2KMnt' のデータ型が不正です."}));
    EXPECT_EQ(MarkerState(), "type 4 \x01");
    EXPECT_EQ(form->FIniFileName, "");
    EXPECT_TRUE(operations.empty());
    ExpectLayoutState();
    // The window stays open and usable.
    form->show();
    EXPECT_TRUE(form->isVisible());
}

TEST_F(StartUp, RefusedMarkerWriteFailsAfterTheExportStarted) {
    FakeExecutable exe("Quill", "quilltool");
    Install(Marker::Missing, exe);
    // The key becomes write-protected while it is open (by an administrator, say).
    onStart = [this] { ASSERT_EQ(Store().SetKeyProtected(reg::kLocalMachine, kSettingsKeyPath, true), reg::Status::Success); };
    Start();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "start Regedit.exe /E " + exe.file("quilltool.reg") + " " + kKeyArgument + " [marker none]",
                       "failure: 'QL2KMnt' の設定に失敗しました."}));
    EXPECT_EQ(MarkerState(), "none");
    EXPECT_EQ(form->FIniFileName, "");
    EXPECT_TRUE(operations.empty());
    ExpectLayoutState();
}

TEST_F(StartUp, MissingProfileOnAFirstRunStillLeavesTheBackupDone) {
    FakeExecutable exe("Quill", "quilltool");
    Install(Marker::Missing, exe);
    std::filesystem::remove(exe.file("quilltool.ini"));
    Start();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "start Regedit.exe /E " + exe.file("quilltool.reg") + " " + kKeyArgument + " [marker none]",
                       "box error OK: " + exe.file("quilltool.ini") + "がありません [marker REG_SZ 2.00]", "end"}));
    ExpectLayoutState();

    // The next start makes no export and stops at the same check.
    log.clear();
    form.reset();
    Start();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "box error OK: " + exe.file("quilltool.ini") + "がありません [marker REG_SZ 2.00]", "end"}));
}

TEST_F(StartUp, PathsFollowTheExecutablesFolderAndName) {
    struct Row {
        const char* what;
        std::string folder;
        std::string exeName;
        std::string backupName;
        std::string iniName;
        bool quoted;
    };
    const Row rows[] = {
        {"plain", "Quill", "quilltool", "quilltool.reg", "quilltool.ini", false},
        {"extension replaced", "Quill", "QuillTool.exe", "QuillTool.reg", "QuillTool.ini", false},
        {"blanks in the folder", "Program Files/Quill Tool", "quilltool", "quilltool.reg", "quilltool.ini", true},
        {"blank in the name", "Quill", "quill tool.exe", "quill tool.reg", "quill tool.ini", true},
        {"dotted folder", "v2.0.tools", "quilltool", "quilltool.reg", "quilltool.ini", false},
        {"dotted folder with blanks", "Quill 2.0", "QuillTool.exe", "QuillTool.reg", "QuillTool.ini", true},
        {"Japanese folder", "設定ツール", "quilltool", "quilltool.reg", "quilltool.ini", false},
        {"long folder, fetched whole", std::string(150, 'q') + "/" + std::string(100, 'r'), "quilltool", "quilltool.reg",
         "quilltool.ini", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeExecutable exe(row.folder, row.exeName);
        Install(Marker::Missing, exe, row.iniName);
        log.clear();
        operations.clear();
        std::vector<std::string> arguments;
        starter = [&](const std::string& file, const std::string& parameters) {
            log.push_back(file + " " + parameters);
            arguments = platform::SplitCommandLine(parameters);
            return true;
        };
        Start();
        const std::string backup = exe.file(row.backupName);
        const std::string formed = row.quoted ? "\"" + backup + "\"" : backup;
        EXPECT_EQ(log, (std::vector<std::string>{"Regedit.exe /E " + formed + " " + kKeyArgument}));
        // What the registry editor receives: the switch, the whole path, the key.
        EXPECT_EQ(arguments, (std::vector<std::string>{
                                 "/E", backup, "HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0"}));
        EXPECT_EQ(form->FIniFileName, exe.file(row.iniName));
        ExpectStarted();
        form.reset();
        starter = nullptr;
    }
}

TEST_F(StartUp, FailureWhileLoadingTheEasyPageLeavesTheModePageAndLayoutTexts) {
    FakeExecutable exe("Quill", "quilltool");
    Install(Marker::Done, exe);
    PutValue(Store(), reg::kLocalMachine, kSettingsKeyPath, "EasySetting", reg::kRegDword, Dword(1));
    Start();
    EXPECT_EQ(log, (std::vector<std::string>{"failure: 'EasySetting' のデータ型が不正です."}));
    EXPECT_EQ(operations, (std::vector<std::string>{"LoadProfileFile", "FillCardList", "LoadEasyPage"}));
    // Loaded up to the failure, nothing after it.
    EXPECT_EQ(Controls(*form).ComboVGA->count(), 3);
    EXPECT_EQ(form->FIniFileName, exe.file("quilltool.ini"));
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8(kLayoutTitle));
    EXPECT_EQ(Controls(*form).PageControl1->currentWidget(), Controls(*form).TabSheetMode);
}

// Whether the registry editor started is not looked at: the marker goes in all the same, so
// that later starts do not try the export again (Reset then finds no backup and says so).
TEST_F(StartUp, EditorThatCannotBeStartedStillGetsTheMarker) {
    struct Row {
        const char* what;
        std::function<bool(const FakeExecutable&, const std::string& parameters)> start;
    };
    const Row rows[] = {
        {"the starter fails", [](const FakeExecutable&, const std::string&) { return false; }},
        {"no such program",
         [](const FakeExecutable& exe, const std::string& parameters) {
             const bool started = platform::SpawnDetached(exe.file("no-such-editor"), platform::SplitCommandLine(parameters));
             EXPECT_FALSE(started) << "posix_spawn started a program that does not exist";
             return started;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeExecutable exe("Quill", "quilltool");
        Install(Marker::Missing, exe);
        starter = [&](const std::string& file, const std::string& parameters) {
            log.push_back("start " + file + " [marker " + MarkerState() + "]");
            return row.start(exe, parameters);
        };
        log.clear();
        operations.clear();
        Start();
        EXPECT_EQ(log, (std::vector<std::string>{"start Regedit.exe [marker none]"}));
        EXPECT_EQ(MarkerState(), "REG_SZ 2.00");
        ExpectStarted();

        // The next start makes no second try.
        log.clear();
        operations.clear();
        form.reset();
        Start();
        EXPECT_TRUE(log.empty());
        ExpectStarted();
        form.reset();
        starter = nullptr;
    }
}

// A list shows a selection only where a load made one: Qt's habit of selecting the first
// item added to an empty list must not leave a card the user never picked, which Setup
// would then apply.
TEST_F(StartUp, ListsHoldOnlyTheSelectionsTheLoadsMade) {
    // File order differs from sorted order: Qt's habit would select "Zulu".
    const std::string profile =
        "[Entry01]\r\nDriverDesc=Zulu\r\nDisplay.DVDMax=1\r\n[Entry02]\r\nDriverDesc=Alpha\r\nDisplay.DVDMax=2\r\n"
        "[PerformanceClass]\r\nItem00=0 Software\r\n[BobWeave]\r\nItem00=0 Bob\r\n"
        "[SurfaceFlipMode]\r\nItem00=0 Flip\r\n[SurfaceFlipPosition]\r\nItem00=0 Top\r\n";
    struct Row {
        const char* what;
        std::vector<unsigned char> easySetting;  // REG_DWORD when four bytes, else REG_SZ
        bool deviceKey;
        const char* failureAtStart;  // nullptr: none
        const char* card;            // the selection after start-up; "" for none
    };
    const Row rows[] = {
        {"EasySetting of another type", Dword(1), true, "failure: 'EasySetting' のデータ型が不正です.", ""},
        {"EasySetting names a card", Sz("Alpha"), true, nullptr, "Alpha"},
        {"EasySetting names a card, no device key", Sz("Alpha"), false, nullptr, "Alpha"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeExecutable exe("Quill", "quilltool");
        Install(Marker::Done, exe);
        WriteFileBytes(exe.file("quilltool.ini"), profile);
        PutValue(Store(), reg::kLocalMachine, kSettingsKeyPath, "EasySetting",
                 row.easySetting.size() == 4 ? reg::kRegDword : reg::kRegSz, row.easySetting);
        if (!row.deviceKey) {
            TRegistry r(env->env());
            r.SetRoot(reg::kLocalMachine);
            r.DeleteKeyTree("\\" + kDeviceKeyPath);
        }
        log.clear();
        Start();
        Ui::TForm1& ui = Controls(*form);
        EXPECT_EQ(log, row.failureAtStart ? std::vector<std::string>{row.failureAtStart} : std::vector<std::string>{});
        EXPECT_EQ(ui.ComboVGA->count(), 2);
        EXPECT_EQ(ui.ComboVGA->currentText(), QString::fromUtf8(row.card));
        EXPECT_EQ(ui.ComboVGA->currentIndex() < 0, *row.card == '\0');
        // The detail page's lists are loaded only when their page is first shown.
        QComboBox* const lists[] = {ui.ComboPerformanceClass, ui.ComboBobWeave, ui.ComboSurfaceFlipMode,
                                    ui.ComboSurfaceFlipPosition};
        for (QComboBox* list : lists) {
            EXPECT_EQ(list->count(), 1) << list->objectName().toStdString();
            EXPECT_EQ(list->currentIndex(), -1) << list->objectName().toStdString();
        }

        // The user goes to the easy page (a failing load there changes nothing either) and
        // presses Setup.
        form->show();
        const Snapshot before = TakeAll(Store());
        const std::string iniBefore = ReadFileBytes(exe.file("quilltool.ini"));
        QTabBar* bar = ui.PageControl1->tabBar();
        if (ui.PageControl1->currentWidget() != ui.TabSheetEasy)
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
        EXPECT_EQ(ui.ComboVGA->currentText(), QString::fromUtf8(row.card));
        log.clear();
        QTest::mouseClick(ui.BtnSetup, Qt::LeftButton);
        if (*row.card == '\0') {
            EXPECT_EQ(log, std::vector<std::string>{"box warning OK: 設定内容が誤っています [marker REG_SZ 2.00]"});
            EXPECT_EQ(TakeAll(Store()), before);
            EXPECT_EQ(ReadFileBytes(exe.file("quilltool.ini")), iniBefore);
        } else {
            // Past the selection check: the question (this host answers it with OK, not Yes).
            EXPECT_EQ(log, std::vector<std::string>{
                               "box info YesNo: 設定を変更してもよろしいですか？ [marker REG_SZ 2.00]"});
        }

        // The detail page: the device key holds no list value, so its load fails at the
        // first list and all four stay without a selection.
        log.clear();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        EXPECT_EQ(log, std::vector<std::string>{"failure: 'VideoDecoder.PerformanceClass' の取得に失敗しました."});
        for (QComboBox* list : lists) EXPECT_EQ(list->currentIndex(), -1) << list->objectName().toStdString();
        form.reset();
    }
}

// QUILL_REGISTRY=wine with a prefix that cannot be used: the Wine message once, in the tool's
// words, then the end. Nothing is started and nothing made, in the "prefix" or beside the
// tool. (The helper is never started for these, so a stand-in file serves as the helper and
// neither wine nor mingw-w64 is needed.)
TEST_F(StartUp, UnusableWinePrefixShowsTheWineMessageOnceAndEnds) {
    const auto unavailable = [](const std::string& prefix) {
        return "Wineのレジストリ (" + prefix + ") を使えません。\r"
               "wineがインストールされているか、WINEPREFIXがWineのプレフィックスを指しているかを確かめてください。";
    };
    const std::string notBuilt = "Wine用のヘルパープログラムがないため、Wineのレジストリを使えません";
    struct Row {
        const char* what;
        std::function<void(const std::string& prefix)> make;
        bool helper;
        bool wineMessage;  // else the helper's
    };
    const Row rows[] = {
        {"no folder there", [](const std::string&) {}, true, true},
        {"an empty folder", [](const std::string& p) { std::filesystem::create_directory(p); }, true, true},
        {"a folder of Wine's files without system.reg",
         [](const std::string& p) {
             std::filesystem::create_directories(p + "/drive_c");
             WriteFileBytes(p + "/user.reg", "WINE REGISTRY Version 2\n");
         },
         true, true},
        {"system.reg is a folder", [](const std::string& p) { std::filesystem::create_directories(p + "/system.reg"); },
         true, true},
        {"a file in the prefix's place", [](const std::string& p) { WriteFileBytes(p, "not a prefix"); }, true, true},
        {"no helper program",
         [](const std::string& p) {
             std::filesystem::create_directory(p);
             WriteFileBytes(p + "/system.reg", "WINE REGISTRY Version 2\n");
         },
         false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        FakeExecutable exe("Quill", "quilltool");
        WriteFileBytes(exe.file("quilltool.ini"), kProfile);
        const std::string prefix = dir.file("prefix");
        row.make(prefix);
        const std::string helper = exe.file("quill-reghelper.exe");
        if (row.helper) WriteFileBytes(helper, "stands in for the helper");
        const auto listing = [&] {
            std::vector<std::string> all;
            for (const std::string& d : {dir.path(), exe.folder()})
                for (const auto& e : std::filesystem::recursive_directory_iterator(d))
                    all.push_back(e.path().string() + " " + std::to_string(e.is_directory() ? 0 : e.file_size()));
            std::sort(all.begin(), all.end());
            return all;
        };
        const std::vector<std::string> before = listing();

        platform::EnvOptions o;
        o.backend = platform::RegistryBackend::Wine;
        o.winePrefix = prefix;  // the helper is found beside the executable, as installed
        o.acp = platform::CodePage::Utf8;
        o.executablePath = exe.path();
        o.starter = [this](const std::string& file, const std::string& parameters) {
            log.push_back("start " + file + " " + parameters);
            return true;
        };
        const std::unique_ptr<platform::Env> wineEnv = platform::NewPosixEnv(std::move(o));
        host.marker = [] { return std::string("-"); };
        log.clear();
        operations.clear();
        form = std::make_unique<TForm1>(*wineEnv, host);

        const std::string box = row.wineMessage ? unavailable(prefix) : notBuilt;
        EXPECT_EQ(log, (std::vector<std::string>{"box error OK: " + box + " [marker -]", "end"}));
        EXPECT_TRUE(operations.empty());
        ExpectLayoutState();
        form.reset();
        EXPECT_EQ(listing(), before);
    }
}
