// The easy setup page against a real store and a real profile file, driven through the
// window: the card list, its selection from "EasySetting", and what Setup writes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QLocale>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "shell/ComboItems.h"
#include "shell/MainForm.h"
#include "storage/Registry.h"
#include "support/FormHarness.h"
#include "support/Installation.h"
#include "support/ProductKeys.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using testing_support::ReadFileBytes;
using testing_support::RecordingHost;
using testing_support::TestEnv;
using testing_support::WriteFileBytes;
using testing_support::kIdCancel;
using testing_support::kIdNo;
using testing_support::kIdOk;
using testing_support::kIdYes;
using shell::TMessageBoxRecord;
using shell::TMsgButtons;
using shell::TMsgKind;

namespace {

const std::string& kSettings = testing_support::kSettingsKeyPath;
const std::string& kDevice = testing_support::kDeviceKeyPath;
const std::string& kDisplay = testing_support::kDisplayKeyPath;
const std::string& kScheduler = testing_support::kSchedulerKeyPath;

using Bytes = std::vector<unsigned char>;
struct RegValue {
    std::uint32_t type;
    Bytes data;
    bool operator==(const RegValue&) const = default;
};
using Values = std::map<std::string, RegValue>;

RegValue Sz(const std::string& text, std::uint32_t type = reg::kRegSz) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return {type, b};
}
RegValue Dword(std::uint32_t v) {
    return {reg::kRegDword,
            {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
             static_cast<unsigned char>(v >> 24)}};
}

void PrintTo(const RegValue& v, std::ostream* os) {
    *os << "type " << v.type << " [";
    for (unsigned char c : v.data) *os << ' ' << int(c);
    *os << " ]";
}

// The rows of an apply in their order: the device-key value (also the key in [Entry99],
// "DriverDesc$" for the first) and the value of the card "Full Card" below.
struct Row {
    const char* name;
    const char* fileKey;
    std::int32_t full;
};
const std::vector<Row> kRows = {
    {"DriverDesc", "DriverDesc$", 0},
    {"Display.SurfaceFlipPosition", "Display.SurfaceFlipPosition", 21},
    {"Display.DsUseDisplayThread", "Display.DsUseDisplayThread", 0},
    {"VideoDecoder.PerformanceClass", "VideoDecoder.PerformanceClass", 23},
    {"Display.IgnoreDownScalingCaps", "Display.IgnoreDownScalingCaps", 24},
    {"Display.AlwaysNeedsColorKey", "Display.AlwaysNeedsColorKey", 25},
    {"Display.UseIgorDirectBob", "Display.UseIgorDirectBob", 26},
    {"Display.SynchronizeFieldFlips", "Display.SynchronizeFieldFlips", 7},
    {"Display.SurfaceFlipMode", "Display.SurfaceFlipMode", 28},
    {"Display.DVDMax", "Display.DVDMax", 29},
    {"VideoDecoder.BobWeave", "VideoDecoder.BobWeave", 30},
    {"Display.InvertFlipOddEven", "Display.InvertFlipOddEven", 31},
};

// Three cards: Entry00's (never applied), one with every value (TimeSource 32; hex and 0
// among them), one that gives only two numbers.
const std::string kCardsIni =
    "[Entry00]\r\nDriverDesc=Zero Card\r\nDisplay.DVDMax=1\r\n"
    "[Entry02]\r\nDriverDesc=Full Card\r\n"
    "Display.SurfaceFlipPosition=21\r\nDisplay.DsUseDisplayThread=0\r\nVideoDecoder.PerformanceClass=23\r\n"
    "Display.IgnoreDownScalingCaps=24\r\nDisplay.AlwaysNeedsColorKey=25\r\nDisplay.UseIgorDirectBob=26\r\n"
    "Display.SynchronizeFieldFlips=7\r\nDisplay.SurfaceFlipMode=28\r\nDisplay.DVDMax=29\r\n"
    "VideoDecoder.BobWeave=30\r\nDisplay.InvertFlipOddEven=0x1F\r\nTimeSource=32\r\n"
    "[Entry05]\r\nDriverDesc=Sparse Card\r\nDisplay.DsUseDisplayThread=1\r\nVideoDecoder.BobWeave=2\r\n"
    "Display.DVDMax=none\r\n"
    "[PerformanceClass]\r\nItem00=0 Software\r\n";

// [Entry99] lines as "Full Card" leaves them after its first `count` rows.
std::string FullCardLines(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += std::string(kRows[i].fileKey) + "=" + (i == 0 ? "Full Card" : std::to_string(kRows[i].full)) + "\r\n";
    return out;
}

// The device key before an apply: values of the product, of an earlier apply, and a subkey
// of its own besides "Display".
const Values kDeviceBefore = {
    {"DriverDesc", Sz("Old Card")},
    {"Display.DVDMax", Dword(99)},
    {"Display.SurfaceFlipMode", Dword(98)},
    {"VideoDecoder.BobWeave", Dword(97)},
    {"Vendor", Sz("keep me")},
    {"Display.Extra", Dword(5)},
};
const Values kSchedulerBefore = {{"TimeSource", Dword(1)}, {"Quantum", Dword(10)}};

// The device key after "Full Card"'s first `count` rows.
Values DeviceAfterFullCard(std::size_t count) {
    Values v = kDeviceBefore;
    for (std::size_t i = 0; i < count; ++i) v[kRows[i].name] = i == 0 ? Sz("Full Card") : Dword(kRows[i].full);
    return v;
}

class EasyPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shell::InitApplication(*qApp); }
    void SetUp() override {
        savedLocale_ = QLocale();
        host.answerWith = [this](const TMessageBoxRecord& box) {
            return box.buttons == TMsgButtons::YesNo ? answer : int(kIdOk);
        };
        host.onBox = [this](const TMessageBoxRecord& box) {
            if (onBox) onBox(box);
        };
        NewForm();
    }
    void TearDown() override {
        form.reset();
        QLocale::setDefault(savedLocale_);
    }

    // A fresh window. Its start-up runs on a store without the product (every test seeds
    // the store afterwards), and what it shows is not this page's.
    void NewForm() {
        form.reset();
        form.emplace(env->env(), host);
        boxes.clear();
        failures.clear();
    }
    // The platform with another code page, on a fresh store, and a window on it.
    void UseCodePage(platform::CodePage cp) {
        form.reset();
        env = std::make_unique<TestEnv>(cp);
        NewForm();
    }

    reg::Registry& Reg() { return env->registry(); }
    Ui::TForm1& ui() { return testing_support::Controls(*form); }

    // What start-up does for this page, on the given profile file.
    void Load(const std::string& ini) {
        WriteFileBytes(iniPath, ini);
        form->FIniFileName = iniPath;
        form->LoadProfileFile();
        form->FillCardList();
        form->LoadEasyPage();
        form->SetActivePageByProgram(ui().TabSheetEasy);
        form->show();
    }

    // The store's contents.
    void MakeKey(const std::string& path) { testing_support::CreateKey(Reg(), reg::kLocalMachine, path); }
    void Put(const std::string& path, const std::string& name, const RegValue& v) {
        testing_support::PutValue(Reg(), reg::kLocalMachine, path, name, v.type, v.data);
    }
    void Protect(const std::string& path, bool on = true) {
        ASSERT_EQ(Reg().SetKeyProtected(reg::kLocalMachine, path, on), reg::Status::Success) << path;
    }
    bool KeyExists(const std::string& path) { return testing_support::KeyExists(Reg(), reg::kLocalMachine, path); }
    Values ValuesOf(const std::string& path) {
        reg::HKey k = nullptr;
        Values out;
        if (Reg().OpenKey(reg::kLocalMachine, path, reg::kKeyRead, &k) != reg::Status::Success) return out;
        std::vector<reg::Value> list;
        EXPECT_EQ(Reg().EnumValues(k, &list), reg::Status::Success);
        Reg().CloseKey(k);
        for (reg::Value& v : list) out[v.name] = RegValue{v.type, v.data};
        return out;
    }
    std::vector<std::string> SubkeysOf(const std::string& path) {
        reg::HKey k = nullptr;
        std::vector<std::string> out;
        if (Reg().OpenKey(reg::kLocalMachine, path, reg::kKeyRead, &k) != reg::Status::Success) return out;
        for (std::uint32_t i = 0;; ++i) {
            char name[256];
            std::uint32_t len = sizeof name;
            if (Reg().EnumKey(k, i, name, &len) != reg::Status::Success) break;
            out.emplace_back(name, len);
        }
        Reg().CloseKey(k);
        return out;
    }
    // Every key and value of the store, as text.
    std::string Dump() { return testing_support::Dump(testing_support::TakeAll(Reg())); }

    // The product's settings as an installation has them: settings key, device key with
    // its display subkey (two levels) and a subkey of its own, scheduler key.
    void SeedProduct(const RegValue& easySetting = Sz("Sparse Card")) {
        Put(kSettings, "EasySetting", easySetting);
        Put(kSettings, "QL2KMnt", Sz("2.00"));
        for (const auto& [name, v] : kDeviceBefore) Put(kDevice, name, v);
        Put(kDisplay, "Mode", Dword(1));
        Put(kDisplay + "\\Overlay", "Depth", Dword(16));
        Put(kDevice + "\\Codec", "Id", Dword(7));
        for (const auto& [name, v] : kSchedulerBefore) Put(kScheduler, name, v);
    }
    // Back to an empty store (protection would stop the deletion).
    void ClearStore() {
        for (const std::string& k : {kSettings, kDevice})
            if (KeyExists(k)) Protect(k, false);
        storage::TRegistry r(env->env());
        r.SetRoot(reg::kLocalMachine);
        r.DeleteKeyTree("\\Software");
        ASSERT_FALSE(KeyExists("Software"));
    }

    void Select(const std::string& name) {
        const int i = ui().ComboVGA->findText(shell::AcpToQString(name, env->acp()));
        ASSERT_GE(i, 0) << name;
        ui().ComboVGA->setCurrentIndex(i);
    }
    // The user's actions: a click on a tab, a click on Setup.
    void ClickTab(QWidget* page) {
        QTabBar* bar = ui().PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(ui().PageControl1->indexOf(page)).center());
        ASSERT_EQ(ui().PageControl1->currentWidget(), page);
    }
    void ClickSetup() { QTest::mouseClick(ui().BtnSetup, Qt::LeftButton); }
    void ReloadByUser() {
        ClickTab(ui().TabSheetMode);
        ClickTab(ui().TabSheetEasy);
    }
    std::vector<std::string> ListItems() { return shell::ComboItems(ui().ComboVGA); }
    std::string Selected() { return shell::ComboSelectedText(ui().ComboVGA); }

    static void ExpectBox(const TMessageBoxRecord& box, const std::string& text, TMsgKind kind, TMsgButtons buttons) {
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.kind, kind);
        EXPECT_EQ(box.buttons, buttons);
    }
    static void ExpectQuestion(const TMessageBoxRecord& box) {
        ExpectBox(box, "設定を変更してもよろしいですか？", TMsgKind::Information, TMsgButtons::YesNo);
    }

    std::unique_ptr<TestEnv> env = std::make_unique<TestEnv>();
    RecordingHost host;
    testing_support::TempDir dir;
    const std::string iniPath = dir.file("QuillTool.ini");
    std::optional<shell::TForm1> form;
    std::vector<TMessageBoxRecord>& boxes = host.boxes;
    std::vector<std::string>& failures = host.failures;
    std::function<void(const TMessageBoxRecord&)> onBox;
    int answer = kIdYes;

private:
    QLocale savedLocale_;
};

// Makes the store refuse every write of one value name, the way a store that cannot take
// a change refuses it, so that an apply stops at that row.
class RefusedValue {
public:
    RefusedValue(const std::string& storeDir, const std::string& name) {
        EXPECT_EQ(sqlite3_open_v2((storeDir + "/machine.db").c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db_, 10000);
        const std::string when = " ON \"values\" WHEN CAST(NEW.name AS TEXT) = '" + name +
                                 "' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
        Exec("CREATE TRIGGER refuse_insert BEFORE INSERT" + when + "CREATE TRIGGER refuse_update BEFORE UPDATE" + when);
    }
    ~RefusedValue() {
        Exec("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;");
        sqlite3_close(db_);
    }

private:
    void Exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    }
    sqlite3* db_ = nullptr;
};

}  // namespace

TEST_F(EasyPage, CardListIsSortedByTheUsersLocale) {
    // Section order differs from every sorted order; Entry03 "B..." and Entry07 "a..." as
    // the platform's sorted list meets them.
    const std::string ini =
        "[Entry01]\r\nDriverDesc=Zorro\r\n[Entry03]\r\nDriverDesc=Banshee\r\n[Entry04]\r\nDriverDesc=一番\r\n"
        "[Entry07]\r\nDriverDesc=all-in-wonder\r\n[Entry08]\r\nDriverDesc=\r\n[Entry12]\r\nDriverDesc=亜細亜\r\n"
        "[Entry20]\r\nDriverDesc=Ärlig\r\n";
    struct Case {
        QLocale locale;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {QLocale(QLocale::English, QLocale::UnitedStates), {"all-in-wonder", "Ärlig", "Banshee", "Zorro", "一番", "亜細亜"}},
        // Swedish puts Ä after Z.
        {QLocale(QLocale::Swedish, QLocale::Sweden), {"all-in-wonder", "Banshee", "Zorro", "Ärlig", "一番", "亜細亜"}},
        // Japanese orders kanji by reading: 亜 (a) before 一 (ichi).
        {QLocale(QLocale::Japanese, QLocale::Japan), {"all-in-wonder", "Ärlig", "Banshee", "Zorro", "亜細亜", "一番"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        NewForm();
        Load(ini);
        EXPECT_EQ(ListItems(), c.shown);
        for (int i = 0; i < ui().ComboVGA->count(); ++i)
            EXPECT_EQ(ui().ComboVGA->itemText(i), QString::fromStdString(c.shown[static_cast<std::size_t>(i)]));
        // No "EasySetting": the first name in sorted order.
        EXPECT_EQ(ui().ComboVGA->currentIndex(), 0);
        EXPECT_FALSE(ui().ComboVGA->isEditable());
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(failures.empty());
}

// The window's own texts skip the lookup of fallback fonts; a card name with a character
// the installed font lacks still shows, in the list and in its drop-down.
TEST_F(EasyPage, CardNamesOutsideTheWindowFontStillShow) {
    struct Case {
        const char* name;
        bool ownFont;  // the list keeps the font without fallbacks
    };
    const Case cases[] = {
        {"Matrox Millennium G400", true},
        {"標準 VGA (汎用ドライバ)", true},
        {"∑ Board", false},    // in Shift_JIS, not in the installed font
        {"כרטיס מסך", false},  // any character, under UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewForm();
        Load(std::string("[Entry01]\r\nDriverDesc=") + c.name + "\r\n");
        ASSERT_EQ(ui().ComboVGA->count(), 1);
        EXPECT_EQ((ui().ComboVGA->font().styleStrategy() & QFont::NoFontMerging) != 0, c.ownFont);
        const QString name = QString::fromUtf8(c.name);
        for (QWidget* shown : {static_cast<QWidget*>(ui().ComboVGA), static_cast<QWidget*>(ui().ComboVGA->view())})
            for (const char32_t ch : name.toUcs4())
                EXPECT_TRUE(shown->fontMetrics().inFontUcs4(ch)) << shown->metaObject()->className() << " U+" << std::hex
                                                                << static_cast<unsigned>(ch);
    }
}

TEST_F(EasyPage, EqualNamesStaySeparateAndApplyTheFirstSection) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SeedProduct();
    // "AB" and "ab" sort as equal: they keep the order in which they were added.
    Load("[Entry02]\r\nDriverDesc=AB\r\n[Entry03]\r\nDriverDesc=Same\r\nDisplay.DVDMax=3\r\n"
         "[Entry05]\r\nDriverDesc=ab\r\n[Entry07]\r\nDriverDesc=Same\r\nDisplay.DVDMax=7\r\n"
         "[Entry09]\r\nDriverDesc=Aa\r\n");
    EXPECT_EQ(ListItems(), (std::vector<std::string>{"Aa", "AB", "ab", "Same", "Same"}));

    ui().ComboVGA->setCurrentIndex(4);  // the second "Same", Entry07's place
    ClickSetup();
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(ValuesOf(kDevice)["Display.DVDMax"], Dword(3));
    EXPECT_NE(ReadFileBytes(iniPath).find("[Entry99]\r\nDriverDesc$=Same\r\n"), std::string::npos);
    EXPECT_NE(ReadFileBytes(iniPath).find("Display.DVDMax=3\r\n"), std::string::npos);
    EXPECT_EQ(ui().ComboVGA->currentIndex(), 4);
}

TEST_F(EasyPage, SelectionFollowsEasySetting) {
    // Gaps in the section numbers: a card's number is not its place in the list.
    const std::string ini = "[Entry01]\r\nDriverDesc=Matrox G400\r\n[Entry04]\r\nDriverDesc=ATI Rage Pro\r\n"
                            "[Entry09]\r\nDriverDesc=Intel i740\r\n";
    struct Case {
        const char* what;
        std::function<void()> state;
        int before;            // selection before the page is shown again
        std::string selected;  // empty: the selection stays `before`
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"found, its number beyond the list", [this] { Put(kSettings, "EasySetting", Sz("Intel i740")); }, -1,
         "Intel i740", nullptr},
        {"found, its number another card's place", [this] { Put(kSettings, "EasySetting", Sz("Matrox G400")); }, -1,
         "Matrox G400", nullptr},
        {"found as an expandable string",
         [this] { Put(kSettings, "EasySetting", Sz("Matrox G400", reg::kRegExpandSz)); }, -1, "Matrox G400", nullptr},
        {"missing", [this] { Put(kSettings, "QL2KMnt", Sz("2.00")); }, -1, "ATI Rage Pro", nullptr},
        {"empty", [this] { Put(kSettings, "EasySetting", Sz("")); }, -1, "ATI Rage Pro", nullptr},
        {"unknown", [this] { Put(kSettings, "EasySetting", Sz("Voodoo3")); }, -1, "ATI Rage Pro", nullptr},
        {"other case", [this] { Put(kSettings, "EasySetting", Sz("intel i740")); }, 2, "ATI Rage Pro", nullptr},
        {"settings key missing", [this] { MakeKey("Software\\Morvalen"); }, -1, "ATI Rage Pro", nullptr},
        {"settings key cannot be opened",
         [this] {
             Put(kSettings, "EasySetting", Sz("Intel i740"));
             Protect(kSettings);
         },
         -1, "ATI Rage Pro", nullptr},
        {"stored as a number", [this] { Put(kSettings, "EasySetting", Dword(1)); }, 2, "",
         "'EasySetting' のデータ型が不正です."},
    };
    Load(ini);
    ASSERT_EQ(ListItems(), (std::vector<std::string>{"ATI Rage Pro", "Intel i740", "Matrox G400"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearStore();
        c.state();
        failures.clear();
        ui().ComboVGA->setCurrentIndex(c.before);
        ReloadByUser();
        if (c.selected.empty()) {
            EXPECT_EQ(ui().ComboVGA->currentIndex(), c.before);
        } else {
            EXPECT_EQ(Selected(), c.selected);
            EXPECT_EQ(ui().ComboVGA->currentText().toStdString(), c.selected);
        }
        if (c.failure) {
            EXPECT_EQ(failures, std::vector<std::string>{c.failure});
        } else {
            EXPECT_TRUE(failures.empty());
        }
        EXPECT_TRUE(boxes.empty());
    }
}

TEST_F(EasyPage, WarnsAndWritesNothingWithoutAnApplicableCard) {
    struct Case {
        const char* what;
        std::string ini;
        std::string pick;  // empty: leave the selection as the load made it
    };
    const std::vector<Case> cases = {
        {"no named section", "[Entry00]\r\nDriverDesc=\r\n[Entry05]\r\nDisplay.DVDMax=1\r\n", ""},
        {"Entry00's card", kCardsIni, "Zero Card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearStore();
        NewForm();
        SeedProduct();
        Load(c.ini);
        if (c.pick.empty()) {
            EXPECT_EQ(ui().ComboVGA->count(), 0);
            EXPECT_EQ(ui().ComboVGA->currentIndex(), -1);
            EXPECT_TRUE(ui().ComboVGA->currentText().isEmpty());
        } else {
            Select(c.pick);
        }
        const std::string store = Dump();
        boxes.clear();
        ClickSetup();
        ASSERT_EQ(boxes.size(), 1u);
        ExpectBox(boxes[0], "設定内容が誤っています", TMsgKind::Warning, TMsgButtons::Ok);
        EXPECT_TRUE(failures.empty());
        EXPECT_EQ(Dump(), store);
        EXPECT_EQ(ReadFileBytes(iniPath), c.ini);
    }
}

TEST_F(EasyPage, AnythingButYesWritesNothing) {
    SeedProduct();
    Load(kCardsIni);
    Select("Full Card");
    const std::string store = Dump();
    for (int a : {int(kIdNo), int(kIdCancel)}) {
        SCOPED_TRACE(a);
        boxes.clear();
        answer = a;
        ClickSetup();
        ASSERT_EQ(boxes.size(), 1u);
        ExpectQuestion(boxes[0]);
        EXPECT_TRUE(failures.empty());
        EXPECT_EQ(Dump(), store);
        EXPECT_EQ(ReadFileBytes(iniPath), kCardsIni);
    }
}

TEST_F(EasyPage, ApplyWritesTheCardToTheDeviceKeyAndEntry99) {
    struct Case {
        const char* card;
        bool altS;                 // press Setup with Alt+S instead of a click
        std::string iniBefore;
        std::string iniAfter;
        Values device;
        RegValue timeSource;
    };
    // An [Entry99] left by an earlier detail apply: its keys are replaced in place, new ones
    // follow, and its TimeSource is not this page's to write.
    const std::string earlier = "[Entry99]\r\nTimeSource=77\r\nDisplay.DVDMax=5\r\n";
    Values sparse = kDeviceBefore;
    sparse["DriverDesc"] = Sz("Sparse Card");
    sparse["Display.DsUseDisplayThread"] = Dword(1);
    sparse["VideoDecoder.BobWeave"] = Dword(2);  // Display.DVDMax and SurfaceFlipMode keep theirs
    const std::vector<Case> cases = {
        {"Full Card", false, kCardsIni, kCardsIni + "[Entry99]\r\n" + FullCardLines(kRows.size()),
         DeviceAfterFullCard(kRows.size()), Dword(32)},
        {"Sparse Card", true, kCardsIni + earlier,
         kCardsIni +
             "[Entry99]\r\nTimeSource=77\r\nDisplay.DVDMax=-1\r\n"
             "DriverDesc$=Sparse Card\r\nDisplay.SurfaceFlipPosition=-1\r\nDisplay.DsUseDisplayThread=1\r\n"
             "VideoDecoder.PerformanceClass=-1\r\nDisplay.IgnoreDownScalingCaps=-1\r\n"
             "Display.AlwaysNeedsColorKey=-1\r\nDisplay.UseIgorDirectBob=-1\r\nDisplay.SynchronizeFieldFlips=-1\r\n"
             "Display.SurfaceFlipMode=-1\r\nVideoDecoder.BobWeave=2\r\nDisplay.InvertFlipOddEven=-1\r\n",
         sparse, Dword(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        ClearStore();
        NewForm();
        SeedProduct(Sz("Zero Card"));
        Load(c.iniBefore);
        Select(c.card);
        const int position = ui().ComboVGA->currentIndex();
        boxes.clear();
        // Before Yes nothing has changed; the done box comes after the last write.
        onBox = [&](const TMessageBoxRecord& box) {
            if (box.buttons == TMsgButtons::YesNo) {
                EXPECT_TRUE(KeyExists(kDisplay));
                EXPECT_EQ(ValuesOf(kDevice), kDeviceBefore);
            } else {
                EXPECT_EQ(ValuesOf(kScheduler)["TimeSource"], c.timeSource);
                EXPECT_EQ(ReadFileBytes(iniPath), c.iniAfter);
            }
        };
        if (c.altS) {
            form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&*form));
            QTest::keyClick(form->windowHandle(), Qt::Key_S, Qt::AltModifier);
            // The mnemonic presses the button the way a click does, a moment later.
            EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.size() == 2 || !failures.empty(); }, 3000));
        } else {
            ClickSetup();
        }
        onBox = nullptr;

        ASSERT_EQ(boxes.size(), 2u);
        ExpectQuestion(boxes[0]);
        ExpectBox(boxes[1], "設定しました", TMsgKind::Information, TMsgButtons::Ok);
        EXPECT_TRUE(failures.empty());

        EXPECT_EQ(ValuesOf(kDevice), c.device);
        EXPECT_EQ(SubkeysOf(kDevice), std::vector<std::string>{"Codec"});
        EXPECT_EQ(ValuesOf(kDevice + "\\Codec"), (Values{{"Id", Dword(7)}}));
        EXPECT_EQ(ValuesOf(kScheduler), (Values{{"TimeSource", c.timeSource}, {"Quantum", Dword(10)}}));
        EXPECT_EQ(ValuesOf(kSettings), (Values{{"EasySetting", Sz("Zero Card")}, {"QL2KMnt", Sz("2.00")}}));
        EXPECT_EQ(ReadFileBytes(iniPath), c.iniAfter);
        // The list is neither reloaded nor moved.
        EXPECT_EQ(ui().ComboVGA->currentIndex(), position);
        EXPECT_EQ(Selected(), c.card);
    }
}

TEST_F(EasyPage, ApplyCreatesAMissingDeviceKey) {
    Put(kSettings, "EasySetting", Sz("Full Card"));
    MakeKey(kScheduler);
    Load(kCardsIni);
    ASSERT_EQ(Selected(), "Full Card");
    ClickSetup();
    EXPECT_TRUE(failures.empty());
    Values device;
    for (std::size_t i = 0; i < kRows.size(); ++i)
        device[kRows[i].name] = i == 0 ? Sz("Full Card") : Dword(static_cast<std::uint32_t>(kRows[i].full));
    EXPECT_EQ(ValuesOf(kDevice), device);
    EXPECT_EQ(ValuesOf(kScheduler), (Values{{"TimeSource", Dword(32)}}));
}

TEST_F(EasyPage, WritesGoRowByRowRegistryFirst) {
    // The store refuses one value; everything before it in the order of writes is there,
    // nothing after it. Row k's file write sits between row k's and row k+1's registry writes.
    Load(kCardsIni);
    std::vector<std::string> refused;
    for (const Row& r : kRows) refused.push_back(r.name);
    refused.push_back("TimeSource");
    for (std::size_t k = 0; k < refused.size(); ++k) {
        SCOPED_TRACE(refused[k]);
        ClearStore();
        SeedProduct();
        WriteFileBytes(iniPath, kCardsIni);
        Select("Full Card");
        boxes.clear();
        failures.clear();
        {
            RefusedValue refuse(env->dir(), refused[k]);
            ClickSetup();
        }
        ASSERT_EQ(boxes.size(), 1u);  // the question; no done box
        ExpectQuestion(boxes[0]);
        EXPECT_EQ(failures, std::vector<std::string>{"'" + refused[k] + "' の設定に失敗しました."});
        EXPECT_FALSE(KeyExists(kDisplay));
        EXPECT_EQ(ValuesOf(kDevice), DeviceAfterFullCard(k));
        EXPECT_EQ(ReadFileBytes(iniPath), k == 0 ? kCardsIni : kCardsIni + "[Entry99]\r\n" + FullCardLines(k));
        EXPECT_EQ(ValuesOf(kScheduler), kSchedulerBefore);
    }
}

TEST_F(EasyPage, ReadOnlyProfileFileStopsAfterTheFirstRegistryWrite) {
    SeedProduct();
    Load(kCardsIni);
    Select("Full Card");
    ASSERT_EQ(chmod(iniPath.c_str(), 0444), 0);
    ClickSetup();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(failures, std::vector<std::string>{iniPath + " に書き込めません."});
    EXPECT_FALSE(KeyExists(kDisplay));
    EXPECT_EQ(ValuesOf(kDevice), DeviceAfterFullCard(1));
    EXPECT_EQ(ValuesOf(kScheduler), kSchedulerBefore);
    EXPECT_EQ(ReadFileBytes(iniPath), kCardsIni);

    // The window goes on: with the file writable again the same card applies.
    ASSERT_EQ(chmod(iniPath.c_str(), 0644), 0);
    boxes.clear();
    failures.clear();
    ClickSetup();
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(ValuesOf(kDevice), DeviceAfterFullCard(kRows.size()));
}

TEST_F(EasyPage, MissingSchedulerKeyIsNotCreated) {
    struct Case {
        const char* card;
        const char* failure;  // null: the done box
    };
    const std::vector<Case> cases = {
        {"Full Card", "'TimeSource' の設定に失敗しました."},
        {"Sparse Card", nullptr},
    };
    Load(kCardsIni);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        ClearStore();
        SeedProduct();
        storage::TRegistry r(env->env());
        r.SetRoot(reg::kLocalMachine);
        r.DeleteKeyTree("\\" + kScheduler);
        ASSERT_FALSE(KeyExists(kScheduler));
        WriteFileBytes(iniPath, kCardsIni);
        Select(c.card);
        boxes.clear();
        failures.clear();
        ClickSetup();
        if (c.failure) {
            EXPECT_EQ(failures, std::vector<std::string>{c.failure});
            ASSERT_EQ(boxes.size(), 1u);
            // After all twelve rows.
            EXPECT_EQ(ValuesOf(kDevice), DeviceAfterFullCard(kRows.size()));
            EXPECT_EQ(ReadFileBytes(iniPath), kCardsIni + "[Entry99]\r\n" + FullCardLines(kRows.size()));
        } else {
            EXPECT_TRUE(failures.empty());
            ASSERT_EQ(boxes.size(), 2u);
            ExpectBox(boxes[1], "設定しました", TMsgKind::Information, TMsgButtons::Ok);
        }
        EXPECT_FALSE(KeyExists(kScheduler));
    }
}

TEST_F(EasyPage, DeviceKeyThatCannotBeCreatedStopsTheApply) {
    struct Case {
        const char* what;
        std::function<void()> state;
    };
    const std::vector<Case> cases = {
        {"missing, settings key protected",
         [this] {
             Put(kSettings, "EasySetting", Sz("Full Card"));
             MakeKey(kScheduler);
             Protect(kSettings);
         }},
        {"present but protected",
         [this] {
             SeedProduct();
             Protect(kDevice);
         }},
    };
    Load(kCardsIni);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearStore();
        c.state();
        Select("Full Card");
        Values device = ValuesOf(kDevice);
        Values scheduler = ValuesOf(kScheduler);
        boxes.clear();
        failures.clear();
        ClickSetup();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(failures,
                  std::vector<std::string>{"キー \\Software\\Morvalen\\Software Quillarion\\2.0\\DevDB の作成に失敗しました."});
        EXPECT_FALSE(KeyExists(kDisplay));  // deleted before, also under a protected device key
        EXPECT_EQ(ValuesOf(kDevice), device);
        EXPECT_EQ(ValuesOf(kScheduler), scheduler);
        EXPECT_EQ(ReadFileBytes(iniPath), kCardsIni);
    }
}

TEST_F(EasyPage, ComingBackSelectsFromEasySettingNotTheAppliedCard) {
    SeedProduct(Sz("Sparse Card"));
    Load(kCardsIni);
    ASSERT_EQ(Selected(), "Sparse Card");
    Select("Full Card");
    ClickSetup();
    ASSERT_TRUE(failures.empty());
    EXPECT_EQ(Selected(), "Full Card");
    ReloadByUser();
    EXPECT_EQ(Selected(), "Sparse Card");
    EXPECT_EQ(ValuesOf(kDevice)["DriverDesc"], Sz("Full Card"));
}

TEST_F(EasyPage, ShiftJisNamesPassThroughAsTheirBytes) {
    UseCodePage(platform::CodePage::ShiftJis);
    // "ソフト" and "表示" in Shift_JIS: both hold a trail byte 0x5C ("\").
    const std::string soft = "\x83\x5C\x83\x74\x83\x67";
    const std::string hyouji = "\x95\x5C\x8E\xA6";
    SeedProduct(Sz(hyouji));
    const std::string ini = "[Entry01]\r\nDriverDesc=" + hyouji + "\r\nDisplay.DVDMax=4\r\n[Entry02]\r\nDriverDesc=" +
                            soft + "\r\n";
    Load(ini);
    EXPECT_EQ(ListItems(), (std::vector<std::string>{soft, hyouji}));
    EXPECT_EQ(ui().ComboVGA->itemText(0), QStringLiteral(u"ソフト"));
    EXPECT_EQ(ui().ComboVGA->itemText(1), QStringLiteral(u"表示"));
    EXPECT_EQ(ui().ComboVGA->currentIndex(), 1);

    ClickSetup();
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, platform::Utf8ToAcp("設定を変更してもよろしいですか？", platform::CodePage::ShiftJis));
    EXPECT_EQ(ValuesOf(kDevice)["DriverDesc"], Sz(hyouji));
    EXPECT_EQ(ValuesOf(kDevice)["Display.DVDMax"], Dword(4));
    EXPECT_NE(ReadFileBytes(iniPath).find("[Entry99]\r\nDriverDesc$=" + hyouji + "\r\n"), std::string::npos);
}

TEST_F(EasyPage, NameThatIsNoTextInTheCodePageIsStillFoundAndApplied) {
    // A file saved in Latin-1 under a UTF-8 code page: the name is no valid text, and the
    // list can only show it with a replacement character.
    const std::string cafe = "Caf\xE9 Card";
    SeedProduct(Sz(cafe));
    Load("[Entry01]\r\nDriverDesc=Banshee\r\n[Entry02]\r\nDriverDesc=" + cafe + "\r\nDisplay.DVDMax=4\r\n");
    EXPECT_EQ(Selected(), cafe);
    ClickSetup();
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(boxes.size(), 2u);
    ExpectQuestion(boxes[0]);
    EXPECT_EQ(ValuesOf(kDevice)["DriverDesc"], Sz(cafe));
    EXPECT_EQ(ValuesOf(kDevice)["Display.DVDMax"], Dword(4));
    EXPECT_NE(ReadFileBytes(iniPath).find("[Entry99]\r\nDriverDesc$=" + cafe + "\r\n"), std::string::npos);
}
