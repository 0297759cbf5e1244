// The detail settings page against a real store and a real profile file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTabBar>
#include <QTest>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "platform/Registry.h"
#include "shell/ComboItems.h"
#include "shell/MainForm.h"
#include "storage/Registry.h"
#include "support/FormHarness.h"
#include "support/ProductKeys.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using namespace testing_support;

namespace {

// These paths carry no leading backslash: the raw reg calls take them as they are, and
// storage::TRegistry calls below get "\\" put in front.
const std::string& kDevice = kDeviceKeyPath;
const std::string& kDisplay = kDisplayKeyPath;
const std::string& kScheduler = kSchedulerKeyPath;

// The four list values in the same order as Lists(), so index i names the value behind Lists()[i];
// AFailingListStopsTheLoadThere counts updated lists by this order.
const char* const kListNames[] = {"VideoDecoder.PerformanceClass", "VideoDecoder.BobWeave", "Display.SurfaceFlipMode",
                                  "Display.SurfaceFlipPosition"};
// Seven device flags in the order of the first seven entries of Flags(); the eighth control,
// CheckTimeSource, reads "TimeSource" under the scheduler key instead.
const char* const kFlagNames[] = {"Display.DsUseDisplayThread", "Display.IgnoreDownScalingCaps",
                                  "Display.AlwaysNeedsColorKey", "Display.InvertFlipOddEven", "Display.DVDMax",
                                  "Display.SynchronizeFieldFlips", "Display.UseIgorDirectBob"};

// Choice lists as "code description" items. Among them are a duplicate code 3, a negative code, an
// item with no code and a code with no description. [Entry99] holds an extra key that an apply
// must leave alone.
const char* const kIni =
    "[PerformanceClass]\r\nItem00=0 ソフトウェア\r\nItem01=3 Hardware\r\nItem02=3 Again\r\nItem03=-2 Minus two\r\n"
    "Item04=no code\r\nItem05=5\r\n"
    "[BobWeave]\r\nItem00=0 Weave\r\nItem01=1 Bob\r\nItem02=-1 Auto\r\n"
    "[SurfaceFlipMode]\r\nItem00=0 Overlay\r\nItem01=1 Offscreen\r\n"
    "[SurfaceFlipPosition]\r\nItem00=0 VSync\r\nItem01=1 Free\r\n"
    "[Entry99]\r\nDriverDesc$=before\r\nOther=kept\r\n";

class DetailPage : public ::testing::Test {
public:
    static void SetUpTestSuite() { shell::InitApplication(*qApp); }
    void SetUp() override {
        // Answers queued by Apply() are handed out first in, first out; once the queue is empty
        // every box is answered kIdOk.
        host.answerWith = [this](const TMessageBoxRecord&) -> int {
            if (answers.empty()) return kIdOk;
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        // A fresh profile file for each test, so a write in one test never shows in the next.
        iniPath = dir.file("quilltool.ini");
        testing_support::WriteFileBytes(iniPath, kIni);
        form.emplace(env.env(), host);
        // The store has no product keys: start-up stops at its first check with a box.
        boxes.clear();
        // The path must be set before LoadProfileFile, which fills the four lists from the
        // sections of kIni.
        form->FIniFileName = iniPath;
        form->LoadProfileFile();
        form->show();
    }
    void TearDown() override { form.reset(); }

    reg::Registry& Reg() { return env.registry(); }
    Ui::TForm1& ui() { return Controls(*form); }
    void Put(const std::string& key, const std::string& name, std::uint32_t type,
             const std::vector<unsigned char>& data) {
        testing_support::Put(Reg(), reg::kLocalMachine, key, name, type, data);
    }
    // The cast keeps the bit pattern, so -1 is stored as the four bytes FF FF FF FF.
    void PutDword(const std::string& key, const std::string& name, std::int32_t v) {
        Put(key, name, reg::kRegDword, Dword(static_cast<std::uint32_t>(v)));
    }
    // Every device value set, and the scheduler key.
    void SeedAll(std::int32_t list, std::int32_t flag) {
        // Lists and flags get one shared value each, so a row can tell from the controls alone
        // which values were read.
        for (const char* n : kListNames) PutDword(kDevice, n, list);
        for (const char* n : kFlagNames) PutDword(kDevice, n, flag);
        PutDword(kScheduler, "TimeSource", flag);
    }
    // The value as a number, or nullopt when it is missing or not a four-byte reg::kRegDword.
    std::optional<std::int32_t> Stored(const std::string& key, const std::string& name) {
        // A missing value, a wrong type or a wrong length all give nullopt, so the expected value
        // in EXPECT_EQ never matches by accident.
        const testing_support::Stored s = testing_support::Get(Reg(), reg::kLocalMachine, key, name);
        if (s.status != reg::Status::Success || s.type != reg::kRegDword || s.data.size() != 4) return std::nullopt;
        const auto& b = s.data;
        // The bytes are read little-endian. b[3] is widened before the shift so it does not shift
        // into the sign bit of an int. Example: FE FF FF FF gives 0xFFFFFFFE, which is -2.
        return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    }
    bool KeyExists(const std::string& key) { return testing_support::KeyExists(Reg(), reg::kLocalMachine, key); }
    std::string Entry99(const std::string& key) {
        // "(none)" is the default only for a missing key, so it tells an unwritten key from an
        // empty one.
        return env.env().ProfileRead("Entry99", key, "(none)", 2048, iniPath);
    }
    void ClickTab(QWidget* page) {
        QTabBar* bar = ui().PageControl1->tabBar();
        // A real mouse click on the tab's centre goes through the same signal path a user's click
        // does.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(ui().PageControl1->indexOf(page)).center());
    }
    void ShowDetailPage() {
        // Switching away first makes the detail tab change every time, so each call reloads the
        // page even when it is already showing.
        ClickTab(ui().TabSheetMode);
        ClickTab(ui().TabSheetDetail);
        ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetDetail);
    }
    std::vector<QComboBox*> Lists() {
        return {ui().ComboPerformanceClass, ui().ComboBobWeave, ui().ComboSurfaceFlipMode,
                ui().ComboSurfaceFlipPosition};
    }
    std::vector<QCheckBox*> Flags() {
        return {ui().CheckDSUseDisplayThread, ui().CheckIgnoreDownscalingCaps, ui().CheckAlwaysNeedsColorKey,
                ui().CheckInvertFlipOddEven, ui().CheckDVDMax, ui().CheckSynchronizeFieldFlips,
                ui().CheckUseIgnoreDirectBob, ui().CheckTimeSource};
    }
    // One answer for the confirmation question, then kIdOk for the report of success that follows
    // a whole apply.
    void Apply(int answer = kIdYes) {
        answers = {answer, kIdOk};
        form->BtnSetupClick();
    }

    TestEnv env;
    RecordingHost host;
    TempDir dir;
    std::string iniPath;
    // Optional so that SetUp can build the form after the host's answer function is set, and
    // TearDown can destroy it first.
    std::optional<shell::TForm1> form;
    std::vector<TMessageBoxRecord>& boxes = host.boxes;
    std::vector<int> answers;
    std::vector<std::string>& failures = host.failures;
};

}  // namespace

// Each item is kept as its whole text, duplicates and items without a code included.
TEST_F(DetailPage, ListsHoldTheChoiceItemsInFileOrder) {
    EXPECT_EQ(shell::ComboItems(ui().ComboPerformanceClass),
              (std::vector<std::string>{"0 ソフトウェア", "3 Hardware", "3 Again", "-2 Minus two", "no code", "5"}));
    EXPECT_EQ(ui().ComboBobWeave->count(), 3);
    // Nothing selected or checked before the first activation.
    for (QComboBox* c : Lists()) EXPECT_EQ(c->currentIndex(), -1);
    for (QCheckBox* c : Flags()) EXPECT_FALSE(c->isChecked());
}

TEST_F(DetailPage, LoadShowsTheStoredValues) {
    struct Row {
        const char* what;
        std::int32_t performanceClass;
        int expectedPosition;
    };
    // A stored code selects the first item that carries it. That is why 3 picks position 1 and not
    // 2, and an unmatched code leaves the selection at -1 with no message.
    const Row rows[] = {
        {"first of two items with code 3", 3, 1},
        {"a negative code", -2, 3},
        {"no item carries it", 7, -1},
        {"-1: items without a code never match", -1, -1},
        {"0", 0, 0},
    };
    SeedAll(0, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PutDword(kDevice, "VideoDecoder.PerformanceClass", row.performanceClass);
        ShowDetailPage();
        EXPECT_EQ(ui().ComboPerformanceClass->currentIndex(), row.expectedPosition);
    }
    // None of these codes counts as a failure, whether it matches an item or not.
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(boxes.empty());

    // Flags: not 0 shows checked, except SynchronizeFieldFlips, which wants exactly 7.
    struct FlagRow {
        std::int32_t stored;
        bool checked;
        bool syncChecked;
    };
    // Any non-zero value checks a flag, -1 included; the one exception is SynchronizeFieldFlips,
    // which needs exactly 7.
    for (FlagRow f : {FlagRow{5, true, false}, FlagRow{1, true, false}, FlagRow{7, true, true},
                      FlagRow{0, false, false}, FlagRow{-1, true, false}}) {
        SCOPED_TRACE(f.stored);
        SeedAll(1, f.stored);
        ShowDetailPage();
        for (QCheckBox* c : Flags())
            EXPECT_EQ(c->isChecked(), c == ui().CheckSynchronizeFieldFlips ? f.syncChecked : f.checked)
                << c->objectName().toStdString();
    }
    // SeedAll(1, …) stored 1 for BobWeave, and "1 Bob" sits at position 1.
    EXPECT_EQ(ui().ComboBobWeave->currentIndex(), 1);
}

TEST_F(DetailPage, UnreadableFlagsShowUncheckedWithoutAMessage) {
    SeedAll(0, 1);
    // A string, and four bytes of the wrong type, each read as unchecked. Neither is reported.
    Put(kDevice, "Display.DVDMax", reg::kRegSz, {'1', 0});
    Put(kDevice, "Display.InvertFlipOddEven", reg::kRegBinary, Dword(1));
    storage::TRegistry r(env.env());
    r.SetRoot(reg::kLocalMachine);
    r.DeleteKeyTree("\\" + kScheduler);
    ShowDetailPage();
    EXPECT_FALSE(ui().CheckDVDMax->isChecked());
    EXPECT_FALSE(ui().CheckInvertFlipOddEven->isChecked());
    EXPECT_FALSE(ui().CheckTimeSource->isChecked());
    // The other flags still load, so one unreadable flag does not cut the load short.
    EXPECT_TRUE(ui().CheckDSUseDisplayThread->isChecked());
    EXPECT_TRUE(failures.empty());
}

TEST_F(DetailPage, AFailingListStopsTheLoadThere) {
    struct Row {
        const char* what;
        std::function<void(DetailPage*)> spoil;
        std::string message;
        int listsUpdated;
    };
    // listsUpdated counts the lists before the spoiled one. The failure message differs between a
    // wrong type and a value of the wrong size.
    const std::vector<Row> rows = {
        {"BobWeave missing", [](DetailPage* t) {
             reg::HKey k = nullptr;
             t->Reg().OpenKey(reg::kLocalMachine, kDevice, reg::kKeyAllAccess, &k);
             t->Reg().DeleteValue(k, "VideoDecoder.BobWeave");
             t->Reg().CloseKey(k);
         },
         "'VideoDecoder.BobWeave' の取得に失敗しました.", 1},
        {"SurfaceFlipMode a short string",
         [](DetailPage* t) { t->Put(kDevice, "Display.SurfaceFlipMode", reg::kRegSz, {'1', 0}); },
         "'Display.SurfaceFlipMode' のデータ型が不正です.", 2},
        {"SurfaceFlipPosition eight bytes",
         [](DetailPage* t) { t->Put(kDevice, "Display.SurfaceFlipPosition", reg::kRegBinary, std::vector<unsigned char>(8, 1)); },
         "'Display.SurfaceFlipPosition' の取得に失敗しました.", 3},
        {"device key missing",
         [](DetailPage* t) {
             storage::TRegistry r(t->env.env());
             r.SetRoot(reg::kLocalMachine);
             r.DeleteKeyTree("\\" + kDevice);
         },
         "'VideoDecoder.PerformanceClass' の取得に失敗しました.", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The page first shows code 0 everywhere and every flag cleared.
        SeedAll(0, 0);
        ShowDetailPage();
        // Then the store says 1 everywhere, and one list value goes bad.
        SeedAll(1, 1);
        row.spoil(this);
        failures.clear();
        ShowDetailPage();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], row.message);
        const auto lists = Lists();
        for (int i = 0; i < 4; ++i) {
            // Example: with SurfaceFlipMode spoiled, listsUpdated is 2. PerformanceClass shows -1
            // (no item has code 1), BobWeave shows 1, and the last two keep 0.
            const int expected = i < row.listsUpdated ? (i == 0 ? -1 /* no item with code 1 */ : 1) : 0;
            EXPECT_EQ(lists[static_cast<std::size_t>(i)]->currentIndex(), expected) << i;
        }
        // The load stops before the flags, so they keep the cleared state even though the store
        // now holds 1.
        for (QCheckBox* c : Flags()) EXPECT_FALSE(c->isChecked()) << c->objectName().toStdString();
    }
}

TEST_F(DetailPage, ApplyWritesEveryControlToTheFileAndTheRegistry) {
    SeedAll(0, 0);
    // A subkey under Display checks that the apply removes the whole display key, its subkeys
    // included.
    PutDword(kDisplay + "\\Sub", "x", 1);
    // The card name written by the easy page must survive the apply.
    Put(kDevice, "DriverDesc", reg::kRegSz, {'C', 0});
    reg::HKey k = nullptr;
    Reg().OpenKey(reg::kLocalMachine, kDevice, reg::kKeyAllAccess, &k);
    Reg().DeleteValue(k, "VideoDecoder.BobWeave");  // created by the apply
    Reg().CloseKey(k);
    ShowDetailPage();
    // Loading stops at the missing BobWeave value, so this one failure is expected and then
    // cleared.
    ASSERT_EQ(failures, std::vector<std::string>{"'VideoDecoder.BobWeave' の取得に失敗しました."});
    failures.clear();

    ui().ComboPerformanceClass->setCurrentIndex(3);   // -2 Minus two
    ui().ComboBobWeave->setCurrentIndex(-1);          // nothing selected
    ui().ComboSurfaceFlipMode->setCurrentIndex(1);    // 1
    ui().ComboSurfaceFlipPosition->setCurrentIndex(0);
    // These follow the order of Flags(). A checked SynchronizeFieldFlips writes 7 where the other
    // flags write 1.
    const bool checks[] = {true, false, true, false, true, true, false, true};
    const auto flags = Flags();
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i]->setChecked(checks[i]);

    Apply();
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "設定を変更してもよろしいですか？");
    EXPECT_EQ(boxes[0].kind, TMsgKind::Information);
    EXPECT_EQ(boxes[0].buttons, TMsgButtons::YesNo);
    EXPECT_EQ(boxes[1].text, "設定しました");
    EXPECT_EQ(boxes[1].buttons, TMsgButtons::Ok);

    EXPECT_FALSE(KeyExists(kDisplay));
    struct Expect {
        const char* name;
        std::int32_t value;
    };
    // Every value is written both to the device key and to [Entry99] as its decimal text.
    const Expect expected[] = {
        {"VideoDecoder.PerformanceClass", -2}, {"VideoDecoder.BobWeave", -1}, {"Display.SurfaceFlipMode", 1},
        {"Display.SurfaceFlipPosition", 0}, {"Display.DsUseDisplayThread", 1}, {"Display.IgnoreDownScalingCaps", 0},
        {"Display.AlwaysNeedsColorKey", 1}, {"Display.InvertFlipOddEven", 0}, {"Display.DVDMax", 1},
        {"Display.SynchronizeFieldFlips", 7}, {"Display.UseIgorDirectBob", 0},
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(Stored(kDevice, e.name), e.value) << e.name;
        EXPECT_EQ(Entry99(e.name), std::to_string(e.value)) << e.name;
    }
    EXPECT_EQ(Stored(kScheduler, "TimeSource"), 1);
    EXPECT_EQ(Entry99("TimeSource"), "1");
    // DriverDesc$ takes the description of the chosen PerformanceClass item, so "-2 Minus two"
    // gives "Minus two".
    EXPECT_EQ(Entry99("DriverDesc$"), "Minus two");
    EXPECT_EQ(Entry99("Other"), "kept");
    // The easy page's card name stays.
    storage::TRegistry r(env.env());
    r.SetRoot(reg::kLocalMachine);
    r.OpenExistingKey("\\" + kDevice);
    EXPECT_EQ(r.ReadStringValue("DriverDesc"), "C");
    // No reload: the controls keep what was written.
    EXPECT_EQ(ui().ComboBobWeave->currentIndex(), -1);

    // An item without a code writes -1 and an empty description; a code alone, an empty one.
    for (auto [pos, code, desc] : {std::tuple{4, "-1", "no code"}, std::tuple{5, "5", ""}}) {
        // Position 4 is "no code" and position 5 is "5", each applied with the default Yes answer.
        ui().ComboPerformanceClass->setCurrentIndex(pos);
        Apply();
        EXPECT_EQ(Entry99("VideoDecoder.PerformanceClass"), code);
        EXPECT_EQ(Entry99("DriverDesc$"), desc);
    }
}

TEST_F(DetailPage, NoChangesNothing) {
    // The display key is seeded so the test can show that a refused apply leaves it in place.
    SeedAll(0, 0);
    PutDword(kDisplay, "x", 1);
    const std::string before = ReadFileBytes(iniPath);
    ShowDetailPage();
    ui().CheckDVDMax->setChecked(true);
    for (int answer : {kIdNo, kIdCancel}) {
        boxes.clear();
        // No and Cancel both stop after the question: only one box appears, and neither store
        // changes.
        Apply(answer);
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(KeyExists(kDisplay));
        EXPECT_EQ(Stored(kDevice, "Display.DVDMax"), 0);
        EXPECT_EQ(ReadFileBytes(iniPath), before);
    }
}

// Each failure shows where the apply stood: the file first, the registry right after.
TEST_F(DetailPage, ApplyFailuresStopInOrder) {
    SeedAll(0, 0);
    PutDword(kDisplay, "x", 1);
    ShowDetailPage();
    ui().CheckTimeSource->setChecked(true);
    ui().ComboPerformanceClass->setCurrentIndex(1);

    // A read-only profile file: the first file write fails; the display subkey is gone already.
    ASSERT_EQ(chmod(iniPath.c_str(), 0444), 0);
    // The display key is removed before the first file write, so it is already gone when the file
    // refuses the write.
    Apply();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], iniPath + " に書き込めません.");
    EXPECT_FALSE(KeyExists(kDisplay));
    EXPECT_EQ(Stored(kDevice, "VideoDecoder.PerformanceClass"), 0);
    // Only the question box appears; a failed apply shows no report of success.
    EXPECT_EQ(boxes.size(), 1u);
    ASSERT_EQ(chmod(iniPath.c_str(), 0644), 0);

    // A protected device key: "DriverDesc$" and the first value reach the file, the registry refuses.
    ASSERT_EQ(Reg().SetKeyProtected(reg::kLocalMachine, kDevice, true), reg::Status::Success);
    // The file and the registry are written value by value. DriverDesc$ and PerformanceClass reach
    // the file, then the registry write of PerformanceClass fails, and BobWeave is never reached.
    failures.clear();
    Apply();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "'VideoDecoder.PerformanceClass' の設定に失敗しました.");
    // "Hardware" is the description of item 1, "3 Hardware".
    EXPECT_EQ(Entry99("DriverDesc$"), "Hardware");
    EXPECT_EQ(Entry99("VideoDecoder.PerformanceClass"), "3");
    EXPECT_EQ(Entry99("VideoDecoder.BobWeave"), "(none)");
    ASSERT_EQ(Reg().SetKeyProtected(reg::kLocalMachine, kDevice, false), reg::Status::Success);

    // No scheduler key: everything else lands, [Entry99] gets TimeSource, the registry does not.
    storage::TRegistry r(env.env());
    r.SetRoot(reg::kLocalMachine);
    r.DeleteKeyTree("\\" + kScheduler);
    failures.clear();
    boxes.clear();
    // TimeSource is written last, so every device value, UseIgorDirectBob included, has landed
    // before the scheduler write fails.
    Apply();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "'TimeSource' の設定に失敗しました.");
    EXPECT_EQ(Stored(kDevice, "Display.UseIgorDirectBob"), 0);
    EXPECT_EQ(Stored(kDevice, "VideoDecoder.PerformanceClass"), 3);
    // The file write of TimeSource comes before its registry write, so the file holds it even
    // though the registry does not.
    EXPECT_EQ(Entry99("TimeSource"), "1");
    EXPECT_FALSE(KeyExists(kScheduler));
    EXPECT_EQ(boxes.size(), 1u);  // no done box
}

TEST_F(DetailPage, LeavingAndComingBackShowsTheStoredState) {
    SeedAll(1, 0);
    // The stored state has BobWeave 1 and DVDMax 0. The edits below are never applied.
    ShowDetailPage();
    ui().CheckDVDMax->setChecked(true);
    ui().ComboBobWeave->setCurrentIndex(0);
    // Coming back reloads from the store, which discards the unapplied edits.
    ShowDetailPage();
    EXPECT_FALSE(ui().CheckDVDMax->isChecked());
    EXPECT_EQ(ui().ComboBobWeave->currentIndex(), 1);
}
