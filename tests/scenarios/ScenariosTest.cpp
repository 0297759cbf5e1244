// The whole tool as a user meets it: an installation in a temp folder (the program's path
// with its profile file beside it, the product's registry keys imported from a .reg file),
// started like the program starts, driven across its pages with the keyboard and the
// mouse. After each step: what the window and its boxes show, what the registry store
// holds and what [Entry99] of the profile file holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLocale>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "regedit/RegExport.h"
#include "regedit/RegImport.h"
#include "shell/MainForm.h"
#include "support/FormHarness.h"
#include "support/Installation.h"
#include "support/ProductKeys.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using testing_support::kIdNo;
using testing_support::kIdOk;
using testing_support::kIdYes;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using shell::TMessageBoxRecord;
using shell::TMsgButtons;
using shell::TMsgKind;

namespace {

using Map = std::map<std::string, std::string>;

const std::string& kSettings = testing_support::kSettingsKeyPath;
const std::string& kDevice = testing_support::kDeviceKeyPath;
const std::string& kDisplay = testing_support::kDisplayKeyPath;
const std::string& kScheduler = testing_support::kSchedulerKeyPath;
const std::string& kPlayer = testing_support::kPlayerKeyPath;
const std::string& kGeneral = testing_support::kPlayerGeneralKeyPath;
const std::string& kSettingsFullName = testing_support::kSettingsKeyFullName;

const std::string kQuestion = "information yes/no: 設定を変更してもよろしいですか？";
const std::string kDone = "information ok: 設定しました";

std::string Fixture(const std::string& name) { return testing_support::SourceDir() + "/tests/scenarios/" + name; }

// A box as the user met it: kind, buttons, text.
std::string Render(const TMessageBoxRecord& box) {
    const char* kind = box.kind == TMsgKind::Warning ? "warning" : box.kind == TMsgKind::Error ? "error" : "information";
    return std::string(kind) + (box.buttons == TMsgButtons::YesNo ? " yes/no: " : " ok: ") + box.text;
}

// The values of one key: "sz:text", "dword:n" (signed).
Map KeyValues(reg::Registry& r, reg::HKey root, const std::string& path) {
    Map out;
    reg::HKey key = nullptr;
    if (r.OpenKey(root, path, reg::kKeyRead, &key) != reg::Status::Success) return out;
    std::vector<reg::Value> values;
    EXPECT_EQ(r.EnumValues(key, &values), reg::Status::Success);
    r.CloseKey(key);
    for (const reg::Value& v : values) {
        if (v.type == reg::kRegSz) {
            out[v.name] = std::string("sz:") + std::string(v.data.begin(), v.data.end()).c_str();
        } else if (v.type == reg::kRegDword && v.data.size() == 4) {
            const std::uint32_t n = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | std::uint32_t(v.data[3]) << 24;
            out[v.name] = "dword:" + std::to_string(static_cast<std::int32_t>(n));
        } else {
            out[v.name] = "type " + std::to_string(v.type);
        }
    }
    return out;
}

// One section of a profile file, read independently of the tool's reader.
Map Section(const std::string& bytes, const std::string& name) {
    Map out;
    std::istringstream in(bytes);
    std::string line;
    bool inside = false;
    const auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t") + 1);
        return s;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = trim(line);
        if (!t.empty() && t.front() == '[') {
            inside = t == "[" + name + "]";
            continue;
        }
        const auto eq = t.find('=');
        if (inside && eq != std::string::npos) out[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
    }
    return out;
}

// [Entry99] as the easy page leaves it for a card, the name and eleven values (no TimeSource).
Map EasyRecord(const std::string& card, int sfp, int dsUse, int pc, int ignoreDs, int colorKey, int useIgor,
               int sync, int sfm, int dvdMax, int bw, int invert) {
    return {{"DriverDesc$", card},
            {"Display.SurfaceFlipPosition", std::to_string(sfp)},
            {"Display.DsUseDisplayThread", std::to_string(dsUse)},
            {"VideoDecoder.PerformanceClass", std::to_string(pc)},
            {"Display.IgnoreDownScalingCaps", std::to_string(ignoreDs)},
            {"Display.AlwaysNeedsColorKey", std::to_string(colorKey)},
            {"Display.UseIgorDirectBob", std::to_string(useIgor)},
            {"Display.SynchronizeFieldFlips", std::to_string(sync)},
            {"Display.SurfaceFlipMode", std::to_string(sfm)},
            {"Display.DVDMax", std::to_string(dvdMax)},
            {"VideoDecoder.BobWeave", std::to_string(bw)},
            {"Display.InvertFlipOddEven", std::to_string(invert)}};
}

// The device key with a card's values written over the product's own extra value.
Map DeviceKey(const std::string& card, int sfp, int dsUse, int pc, int ignoreDs, int colorKey, int useIgor, int sync,
              int sfm, int dvdMax, int bw, int invert) {
    const auto d = [](int n) { return "dword:" + std::to_string(n); };
    return {{"DriverDesc", "sz:" + card},
            {"Vendor", "sz:Morvalen"},
            {"Display.SurfaceFlipPosition", d(sfp)},
            {"Display.DsUseDisplayThread", d(dsUse)},
            {"VideoDecoder.PerformanceClass", d(pc)},
            {"Display.IgnoreDownScalingCaps", d(ignoreDs)},
            {"Display.AlwaysNeedsColorKey", d(colorKey)},
            {"Display.UseIgorDirectBob", d(useIgor)},
            {"Display.SynchronizeFieldFlips", d(sync)},
            {"Display.SurfaceFlipMode", d(sfm)},
            {"Display.DVDMax", d(dvdMax)},
            {"VideoDecoder.BobWeave", d(bw)},
            {"Display.InvertFlipOddEven", d(invert)}};
}

// The device key as Product.reg seeds it: the Matrox G400 card's values.
const Map kSeededDevice = DeviceKey("Matrox G400", 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0);

class Scenario : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shell::InitApplication(*qApp); }

    void SetUp() override {
        // The card list sorts by the user's locale; this installation's user is Japanese.
        savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
        host.onBox = [this](const TMessageBoxRecord& box) { boxes.push_back(Render(box)); };
        host.answerWith = [this](const TMessageBoxRecord& box) {
            if (box.buttons == TMsgButtons::Ok) return int(kIdOk);
            if (answers.empty()) {
                ADD_FAILURE() << "a question nobody expected: " << box.text;
                return int(kIdNo);
            }
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        };

        regedit::RegError error;
        ASSERT_TRUE(regedit::ImportFile(Reg(), Fixture("Product.reg"), &error, env.acp())) << regedit::Describe(error);
        seededStore = StoreText();
        profileBefore = ReadFileBytes(Fixture("Profile.ini"));
        WriteFileBytes(iniPath, profileBefore);
    }

    void TearDown() override {
        form.reset();
        QLocale::setDefault(savedLocale);
    }

    reg::Registry& Reg() { return env.registry(); }
    Ui::TForm1& ui() const { return testing_support::Controls(*form); }
    bool KeyExists(reg::HKey root, const std::string& path) { return testing_support::KeyExists(Reg(), root, path); }
    Map KeyValues(reg::HKey root, const std::string& path) { return ::KeyValues(Reg(), root, path); }

    // A tree as the registry editor would export it.
    std::string TreeText(const std::string& fullKeyName) {
        std::string text;
        regedit::RegError error;
        return regedit::ExportKey(Reg(), fullKeyName, &text, &error, env.acp(), regedit::RegFormat::Ansi) ? text
                                                                               : "(" + regedit::Describe(error) + ")\n";
    }
    std::string MachineText() { return TreeText("HKEY_LOCAL_MACHINE\\Software"); }
    // Both roots.
    std::string StoreText() { return MachineText() + TreeText("HKEY_CURRENT_USER\\Software"); }

    // The programs started since the last look, as "file parameters", then forgotten.
    std::vector<std::string> TakeStarted() {
        std::vector<std::string> out;
        for (const testing_support::StartedProgram& p : programs.started) out.push_back(p.file + " " + p.parameters);
        programs.started.clear();
        return out;
    }
    // Records every start; as the registry editor, exports at once when asked to.
    platform::ProgramStarter Starter() {
        return [this, record = programs.Starter()](const std::string& file, const std::string& parameters) {
            const bool started = record(file, parameters);
            if (actAsRegistryEditor) ExportLikeTheRegistryEditor(parameters);
            return started;
        };
    }

    // What the registry editor does with "/E file key": the export, at once. An import
    // waits for the user's answer, which a scenario gives itself.
    void ExportLikeTheRegistryEditor(const std::string& parameters) {
        const std::vector<std::string> args = platform::SplitCommandLine(parameters);
        if (args.empty() || args[0] != "/E") return;
        ASSERT_EQ(args.size(), 3u) << parameters;
        regedit::RegError error;
        ASSERT_TRUE(regedit::ExportKeyToFile(Reg(), args[1], args[2], &error, env.acp(), regedit::RegFormat::Unicode))
            << regedit::Describe(error);
    }

    // The program starts: the window is created (its start-up runs), shown and activated.
    void Start() {
        form.reset();
        host.Clear();
        boxes.clear();
        programs.started.clear();
        form = std::make_unique<shell::TForm1>(env.env(), host);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // What appeared since the last look, then forgotten.
    template <class T>
    static std::vector<T> Take(std::vector<T>& list) {
        std::vector<T> out;
        out.swap(list);
        return out;
    }

    // Keys go to the active window, which hands them to the focus.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(form->windowHandle(), key, modifiers);
        QApplication::processEvents();
    }
    // Tab until the control has the focus, as a user does.
    void TabTo(QWidget* control) {
        for (int i = 0; i < 30 && QApplication::focusWidget() != control; ++i) Key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), control) << control->objectName().toStdString();
    }
    // Alt+S presses the button after a short animation; a box shows that it was pressed.
    void AltS() {
        const std::size_t before = boxes.size();
        Key(Qt::Key_S, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() > before; }, 3000)) << "no box after Alt+S";
        QApplication::processEvents();
    }
    // A check box's accelerator: it takes the focus and toggles.
    void Mnemonic(Qt::Key key, QCheckBox* box) {
        const bool was = box->isChecked();
        Key(key, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->isChecked() != was; }, 3000)) << box->objectName().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), box);
    }
    void ClickTab(QWidget* page) {
        QTabBar* bar = ui().PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(ui().PageControl1->indexOf(page)).center());
        QApplication::processEvents();
        ASSERT_EQ(ui().PageControl1->currentWidget(), page);
    }
    // A check box or radio button is clicked on its mark.
    static void ClickMark(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    void ClickSetup() { QTest::mouseClick(ui().BtnSetup, Qt::LeftButton); }

    // What the detail page shows.
    Map DetailPage() const {
        Map out;
        for (QComboBox* list : {ui().ComboPerformanceClass, ui().ComboBobWeave, ui().ComboSurfaceFlipMode,
                                ui().ComboSurfaceFlipPosition})
            out[list->objectName().toStdString()] =
                list->currentIndex() < 0 ? "(none)" : list->currentText().toStdString();
        for (QCheckBox* box : ui().TabSheetDetail->findChildren<QCheckBox*>())
            out[box->objectName().toStdString()] = box->isChecked() ? "on" : "off";
        return out;
    }
    static Map Shown(const std::string& pc, const std::string& bw, const std::string& sfm, const std::string& sfp,
                     const char* checks /* DsUse IgnoreDs ColorKey Invert DVDMax Sync UseIgor TimeSource, 1/0 */) {
        const char* names[] = {"CheckDSUseDisplayThread", "CheckIgnoreDownscalingCaps", "CheckAlwaysNeedsColorKey",
                               "CheckInvertFlipOddEven",  "CheckDVDMax",                "CheckSynchronizeFieldFlips",
                               "CheckUseIgnoreDirectBob", "CheckTimeSource"};
        Map out = {{"ComboPerformanceClass", pc},
                   {"ComboBobWeave", bw},
                   {"ComboSurfaceFlipMode", sfm},
                   {"ComboSurfaceFlipPosition", sfp}};
        for (int i = 0; i < 8; ++i) out[names[i]] = checks[i] == '1' ? "on" : "off";
        return out;
    }
    std::string CardShown() const { return ui().ComboVGA->currentText().toStdString(); }

    std::string Profile() const { return ReadFileBytes(iniPath); }
    Map Entry99() const { return Section(Profile(), "Entry99"); }
    // The profile file beyond [Entry99] is the installed one.
    void ExpectOnlyEntry99Added() const {
        const std::string now = Profile();
        EXPECT_EQ(now.substr(0, profileBefore.size()), profileBefore);
        EXPECT_EQ(now.find("[Entry99]"), profileBefore.size());
    }

    // A folder with blanks and a dot, a program without an extension.
    testing_support::FakeExecutable install{"Program Files/Quill Tool v2.0", "quilltool"};
    testing_support::ProgramRecorder programs;
    testing_support::TestEnv env{{.executablePath = install.path(), .starter = Starter()}};
    testing_support::RecordingHost host;
    const std::string iniPath = install.file("quilltool.ini");
    const std::string backupPath = install.file("quilltool.reg");
    std::string seededStore;
    std::string profileBefore;

    std::unique_ptr<shell::TForm1> form;
    std::vector<std::string> boxes;
    std::deque<int> answers;
    std::vector<std::string>& failures = host.failures;
    std::vector<std::string>& operations = host.operations;
    bool actAsRegistryEditor = false;
    int& endRequests = host.endRequests;
    QLocale savedLocale;
};

}  // namespace

// First run, then every page in turn with keyboard and mouse; an easy apply followed by a
// detail apply and the reverse; then a second start.
TEST_F(Scenario, FirstRunAndEveryPage) {
    // --- First start: the backup export is started, the marker written; the easy page.
    Start();
    EXPECT_EQ(TakeStarted(), std::vector<std::string>{"Regedit.exe /E \"" + backupPath + "\" \"" + kSettingsFullName +
                                                      "\""});
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kSettings),
              (Map{{"EasySetting", "sz:Matrox G400"}, {"QL2KMnt", "sz:2.00"}}));
    EXPECT_EQ(Take(operations), (std::vector<std::string>{"LoadProfileFile", "FillCardList", "LoadEasyPage"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(endRequests, 0);
    EXPECT_EQ(form->windowTitle().toStdString(), "QuillTool Ver.2");
    EXPECT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetEasy);
    std::vector<std::string> tabs;
    for (int i = 0; i < ui().PageControl1->count(); ++i) tabs.push_back(ui().PageControl1->tabText(i).toStdString());
    EXPECT_EQ(tabs, (std::vector<std::string>{"簡易設定", "詳細設定", "動作モード設定"}));
    std::vector<std::string> cards;
    for (int i = 0; i < ui().ComboVGA->count(); ++i) cards.push_back(ui().ComboVGA->itemText(i).toStdString());
    EXPECT_EQ(cards, (std::vector<std::string>{"ATI Rage Pro", "Intel i740", "Matrox G400", "標準 VGA"}));
    EXPECT_EQ(CardShown(), "Matrox G400");  // "EasySetting"
    // The other pages are not loaded yet.
    EXPECT_EQ(DetailPage(), Shown("(none)", "(none)", "(none)", "(none)", "00000000"));
    EXPECT_FALSE(ui().RdNormalMode->isChecked());
    EXPECT_FALSE(ui().RdNativeMode->isChecked());
    EXPECT_EQ(Profile(), profileBefore);

    // --- Easy page: one card up with the keyboard, Alt+S, Yes. A card that lacks values.
    TabTo(ui().ComboVGA);
    Key(Qt::Key_Up);
    EXPECT_EQ(CardShown(), "Intel i740");
    answers = {kIdYes};
    AltS();
    EXPECT_EQ(Take(boxes), (std::vector<std::string>{kQuestion, kDone}));
    EXPECT_EQ(Take(operations), std::vector<std::string>{"ApplyEasyPage"});
    EXPECT_TRUE(failures.empty());
    // The values it lacks keep the product's; the display subkey is gone.
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kDevice), DeviceKey("Intel i740", 2, 1, 0, 0, 1, 0, 0, 2, 1, 0, 1));
    EXPECT_FALSE(KeyExists(reg::kLocalMachine, kDisplay));
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kScheduler), (Map{{"TimeSource", "dword:0"}}));
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kSettings),
              (Map{{"EasySetting", "sz:Matrox G400"}, {"QL2KMnt", "sz:2.00"}}));
    EXPECT_EQ(Entry99(), EasyRecord("Intel i740", 2, 1, 0, -1, -1, -1, -1, 2, -1, 0, 1));
    ExpectOnlyEntry99Added();
    EXPECT_EQ(CardShown(), "Intel i740");  // not reloaded

    // --- Ctrl+Tab from the card list: the detail page's first load.
    Key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetDetail);
    EXPECT_EQ(Take(operations), std::vector<std::string>{"LoadDetailPage"});
    // Item03 follows Item01 in its list: code 2 is found at the third place.
    EXPECT_EQ(DetailPage(), Shown("0 ソフトウェア デコード", "0 ウィーブ", "2 システム メモリ", "2 フィールドごと",
                                  "10111000"));
    EXPECT_TRUE(failures.empty());

    // --- Changes by keyboard. Alt+S here belongs to the check box, not to Setup.
    TabTo(ui().ComboPerformanceClass);
    Mnemonic(Qt::Key_S, ui().CheckIgnoreDownscalingCaps);
    QTest::qWait(250);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(operations.empty());
    Key(Qt::Key_Tab, Qt::ShiftModifier);  // the tab order runs list, list, check box, list, check box
    ASSERT_EQ(QApplication::focusWidget(), ui().ComboBobWeave);
    Key(Qt::Key_End);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), ui().CheckDSUseDisplayThread);
    Key(Qt::Key_Space);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), ui().ComboSurfaceFlipMode);
    Key(Qt::Key_Up);
    Mnemonic(Qt::Key_M, ui().CheckSynchronizeFieldFlips);
    Mnemonic(Qt::Key_N, ui().CheckTimeSource);
    const Map chosen =
        Shown("0 ソフトウェア デコード", "-1 自動選択", "1 オフスクリーン", "2 フィールドごと", "01111101");
    EXPECT_EQ(DetailPage(), chosen);

    // --- Setup with the mouse: after the easy apply, every key of [Entry99] is the detail's.
    answers = {kIdYes};
    ClickSetup();
    EXPECT_EQ(Take(boxes), (std::vector<std::string>{kQuestion, kDone}));
    EXPECT_EQ(Take(operations), std::vector<std::string>{"ApplyDetailPage"});
    EXPECT_TRUE(failures.empty());
    const Map detailRecord = {{"DriverDesc$", "ソフトウェア デコード"},
                              {"VideoDecoder.PerformanceClass", "0"},
                              {"VideoDecoder.BobWeave", "-1"},
                              {"Display.SurfaceFlipMode", "1"},
                              {"Display.SurfaceFlipPosition", "2"},
                              {"Display.DsUseDisplayThread", "0"},
                              {"Display.IgnoreDownScalingCaps", "1"},
                              {"Display.AlwaysNeedsColorKey", "1"},
                              {"Display.InvertFlipOddEven", "1"},
                              {"Display.DVDMax", "1"},
                              {"Display.SynchronizeFieldFlips", "7"},
                              {"Display.UseIgorDirectBob", "0"},
                              {"TimeSource", "1"}};
    EXPECT_EQ(Entry99(), detailRecord);
    ExpectOnlyEntry99Added();
    // The card's name stays; -1 is written as it is.
    const Map detailDevice = DeviceKey("Intel i740", 2, 0, 0, 1, 1, 0, 7, 1, 1, -1, 1);
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kDevice), detailDevice);
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kScheduler), (Map{{"TimeSource", "dword:1"}}));
    EXPECT_EQ(DetailPage(), chosen);

    // --- An unapplied change is dropped by leaving the page and coming back.
    ClickMark(ui().CheckDVDMax);
    EXPECT_FALSE(ui().CheckDVDMax->isChecked());
    ClickTab(ui().TabSheetEasy);
    EXPECT_EQ(CardShown(), "Matrox G400");  // from "EasySetting" again, not the card applied
    ClickTab(ui().TabSheetDetail);
    EXPECT_EQ(Take(operations), (std::vector<std::string>{"LoadEasyPage", "LoadDetailPage"}));
    EXPECT_EQ(DetailPage(), chosen);

    // --- The mode page: the mouse picks the native mode, Alt+S (Setup's here), Yes.
    const std::string machineBefore = MachineText();
    const std::string profileBeforeMode = Profile();
    ClickTab(ui().TabSheetMode);
    EXPECT_TRUE(ui().RdNormalMode->isChecked());
    EXPECT_FALSE(ui().RdNativeMode->isChecked());
    ClickMark(ui().RdNativeMode);
    ASSERT_TRUE(ui().RdNativeMode->isChecked());
    EXPECT_FALSE(ui().RdNormalMode->isChecked());
    answers = {kIdYes};
    AltS();
    EXPECT_EQ(Take(boxes), (std::vector<std::string>{kQuestion, kDone}));
    EXPECT_EQ(Take(operations), (std::vector<std::string>{"LoadModePage", "ApplyModePage"}));
    EXPECT_EQ(KeyValues(reg::kCurrentUser, kGeneral), (Map{{"MORVALENEXCLUSIVE", "dword:1"}}));
    // Nothing else: the machine's settings and the profile file are the detail apply's.
    EXPECT_EQ(MachineText(), machineBefore);
    EXPECT_EQ(Profile(), profileBeforeMode);
    // An unapplied choice of the normal mode goes when the page is left.
    Key(Qt::Key_Up);
    ASSERT_TRUE(ui().RdNormalMode->isChecked());
    Key(Qt::Key_Tab, Qt::ControlModifier);  // wraps round to the easy page
    ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetEasy);
    TabTo(ui().ComboVGA);
    Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetMode);
    EXPECT_TRUE(ui().RdNativeMode->isChecked());
    EXPECT_FALSE(ui().RdNormalMode->isChecked());
    EXPECT_EQ(Take(operations), (std::vector<std::string>{"LoadEasyPage", "LoadModePage"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(failures.empty());

    // --- The easy page after the detail apply: No first, then Yes. "TimeSource" of
    // [Entry99] keeps the detail's value, every other key is the card's.
    Key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetEasy);
    EXPECT_EQ(CardShown(), "Matrox G400");
    const std::string storeBeforeNo = StoreText();
    answers = {kIdNo};
    AltS();
    EXPECT_EQ(Take(boxes), std::vector<std::string>{kQuestion});
    EXPECT_EQ(StoreText(), storeBeforeNo);
    EXPECT_EQ(Entry99(), detailRecord);
    answers = {kIdYes};
    AltS();
    EXPECT_EQ(Take(boxes), (std::vector<std::string>{kQuestion, kDone}));
    Map reverse = EasyRecord("Matrox G400", 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0);
    reverse["TimeSource"] = "1";
    EXPECT_EQ(Entry99(), reverse);
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kDevice), kSeededDevice);
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kScheduler), (Map{{"TimeSource", "dword:0"}}));
    EXPECT_TRUE(failures.empty());

    // --- Alt+F4: the window goes, nothing is asked or written.
    const std::string storeAtEnd = StoreText();
    const std::string profileAtEnd = Profile();
    Key(Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(StoreText(), storeAtEnd);
    EXPECT_EQ(Profile(), profileAtEnd);

    // --- Second start: no backup this time; the pages show what was applied last.
    Start();
    EXPECT_TRUE(programs.started.empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(StoreText(), storeAtEnd);
    EXPECT_EQ(CardShown(), "Matrox G400");
    EXPECT_EQ(ui().ComboVGA->count(), 4);  // [Entry99] did not become a card
    // Entry00's card cannot be applied.
    TabTo(ui().ComboVGA);
    Key(Qt::Key_End);
    EXPECT_EQ(CardShown(), "標準 VGA");
    AltS();
    EXPECT_EQ(Take(boxes), std::vector<std::string>{"warning ok: 設定内容が誤っています"});
    EXPECT_EQ(StoreText(), storeAtEnd);
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(DetailPage(), Shown("1 ハードウェア支援", "1 ボブ", "1 オフスクリーン", "1 垂直同期を待たない",
                                  "10101000"));
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(ui().RdNativeMode->isChecked());
    EXPECT_EQ(Take(operations), (std::vector<std::string>{"LoadProfileFile", "FillCardList", "LoadEasyPage",
                                                          "ApplyEasyPage", "LoadDetailPage", "LoadModePage"}));
    QTest::mouseClick(ui().BtnCancel, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(StoreText(), storeAtEnd);
    EXPECT_EQ(Profile(), profileAtEnd);
}

// Reset deletes the settings key at once and hands the backup to the registry editor; the
// pages meet the missing key until the import brings it back.
TEST_F(Scenario, ResetAndTheImportThatFollows) {
    actAsRegistryEditor = true;
    Start();
    ASSERT_EQ(TakeStarted().size(), 1u);
    ASSERT_TRUE(regedit::IsExportOfKey(backupPath, kSettingsFullName, env.acp()));
    const std::string userBefore = KeyValues(reg::kCurrentUser, kGeneral).at("MORVALENEXCLUSIVE");

    // A detail apply, so that the store differs from the backup.
    TabTo(ui().ComboVGA);
    Key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetDetail);
    const Map seededShown =
        Shown("1 ハードウェア支援", "1 ボブ", "1 オフスクリーン", "1 垂直同期を待たない", "10101000");
    EXPECT_EQ(DetailPage(), seededShown);
    TabTo(ui().ComboPerformanceClass);
    Key(Qt::Key_End);
    Mnemonic(Qt::Key_4, ui().CheckDVDMax);
    answers = {kIdYes};
    ClickSetup();
    EXPECT_EQ(Take(boxes), (std::vector<std::string>{kQuestion, kDone}));
    const Map applied = Shown("2 ハードウェア支援 - 動き補償", "1 ボブ", "1 オフスクリーン", "1 垂直同期を待たない",
                              "10100000");
    EXPECT_EQ(DetailPage(), applied);
    EXPECT_EQ(Entry99().at("DriverDesc$"), "ハードウェア支援 - 動き補償");
    const std::string profileAfterApply = Profile();

    // --- Alt+R on the detail page: no question, the key is gone, the editor is started
    // with the backup; the page on view keeps what it shows.
    Key(Qt::Key_R, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !programs.started.empty(); }, 3000));
    EXPECT_EQ(TakeStarted(), std::vector<std::string>{"Regedit.exe \"" + backupPath + "\""});
    EXPECT_FALSE(KeyExists(reg::kLocalMachine, kSettings));
    EXPECT_TRUE(KeyExists(reg::kLocalMachine, kPlayer));
    EXPECT_EQ(KeyValues(reg::kCurrentUser, kGeneral).at("MORVALENEXCLUSIVE"), userBefore);
    EXPECT_EQ(Profile(), profileAfterApply);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetDetail);
    EXPECT_EQ(DetailPage(), applied);

    // --- Before the import: the mode page is unaffected; the detail page cannot read its
    // first list and shows the failure box, keeping its controls; the easy page finds no
    // "EasySetting" and shows the first card.
    ClickTab(ui().TabSheetMode);
    EXPECT_EQ(ui().RdNativeMode->isChecked(), userBefore == "dword:1");
    ClickTab(ui().TabSheetDetail);
    EXPECT_EQ(Take(failures), std::vector<std::string>{"'VideoDecoder.PerformanceClass' の取得に失敗しました."});
    EXPECT_EQ(DetailPage(), applied);
    ClickTab(ui().TabSheetEasy);
    EXPECT_EQ(CardShown(), "ATI Rage Pro");
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(boxes.empty());

    // --- The user agrees in the registry editor: the key is back as it was exported, the
    // marker not with it (it was written after the export was started).
    regedit::RegError error;
    ASSERT_TRUE(regedit::ImportFile(Reg(), backupPath, &error, env.acp())) << regedit::Describe(error);
    EXPECT_EQ(StoreText(), seededStore);
    ClickTab(ui().TabSheetDetail);
    EXPECT_EQ(DetailPage(), seededShown);
    ClickTab(ui().TabSheetEasy);
    EXPECT_EQ(CardShown(), "Matrox G400");
    EXPECT_TRUE(failures.empty());
    form->windowHandle()->close();  // the title bar's close button
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(StoreText(), seededStore);

    // --- Without the marker the next start is a first run again: a new export to the
    // same file.
    Start();
    EXPECT_EQ(TakeStarted(), std::vector<std::string>{"Regedit.exe /E \"" + backupPath + "\" \"" +
                                                      kSettingsFullName + "\""});
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kSettings).at("QL2KMnt"), "sz:2.00");
    EXPECT_TRUE(regedit::IsExportOfKey(backupPath, kSettingsFullName, env.acp()));

    // --- A backup cut off after its first line cannot bring the key back: Reset warns,
    // deletes nothing and the tool ends.
    WriteFileBytes(backupPath, "REGEDIT4\r\n");
    const std::string storeBefore = StoreText();
    Key(Qt::Key_R, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 3000));
    EXPECT_EQ(Take(boxes), std::vector<std::string>{"warning ok: バックアップファイルがみつかりません。\r"
                                                    "Software Quillarionを再インストールして、"
                                                    "メンテナンスツールを再実行してください。"});
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(programs.started.empty());
    EXPECT_EQ(StoreText(), storeBefore);
}

// An installation whose profile file is missing: the first start makes its backup and
// marker, then says so and ends; once the file is there, the next start makes no backup.
TEST_F(Scenario, ProfileFileMissingOnTheFirstRun) {
    std::filesystem::remove(iniPath);
    Start();
    EXPECT_EQ(TakeStarted().size(), 1u);
    EXPECT_EQ(KeyValues(reg::kLocalMachine, kSettings).at("QL2KMnt"), "sz:2.00");
    EXPECT_EQ(Take(boxes), std::vector<std::string>{"error ok: " + iniPath + "がありません"});
    EXPECT_EQ(endRequests, 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(std::filesystem::exists(iniPath));

    WriteFileBytes(iniPath, profileBefore);
    Start();
    EXPECT_TRUE(programs.started.empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(endRequests, 0);
    EXPECT_EQ(form->windowTitle().toStdString(), "QuillTool Ver.2");
    EXPECT_EQ(CardShown(), "Matrox G400");
    // Cancel ends the tool without writing anything.
    const std::string store = StoreText();
    QTest::mouseClick(ui().BtnCancel, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(StoreText(), store);
    EXPECT_EQ(Profile(), profileBefore);
}
