// The tool on a Wine prefix's own registry, end to end: the prefix is seeded by Wine's own
// `reg import`, the window applies its pages through our helper, and the result is read back
// with Wine's own `reg query` and `reg export`, so no check goes through our side alone.
// The first-run backup and Reset run the real quill-regedit on the prefix.
//
// One prefix serves every case of this program (making one takes seconds); each case seeds
// the product's keys afresh. Cases skip, with the reason, without wine or the helper.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTabWidget>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Env.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "shell/Application.h"
#include "shell/MainForm.h"
#include "support/ChildProcess.h"
#include "support/FormHarness.h"
#include "support/Installation.h"
#include "support/ProductKeys.h"
#include "support/TestSupport.h"
#include "support/WinePrefix.h"

using namespace testing_support;
using Map = std::map<std::string, std::string>;

namespace {

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Fixture(const std::string& name) { return SourceDir() + "/tests/scenarios/" + name; }

const std::string kLm = "HKEY_LOCAL_MACHINE\\";
const std::string kCu = "HKEY_CURRENT_USER\\";

const char kQuestion[] = "設定を変更してもよろしいですか？";
const char kDone[] = "設定しました";

class WineScenario : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shell::InitApplication(*qApp); }

    void SetUp() override {
        prefix = SharedWinePrefix();
        if (prefix.empty()) GTEST_SKIP() << WineSkipReason();
        // The product's keys as an installation under Wine leaves them, put there by Wine's
        // own tool (a case before this one may have changed them).
        Wine("reg delete " + Quote(kLm + "Software\\Morvalen") + " /f");
        Wine("reg delete " + Quote(kCu + "Software\\Morvalen") + " /f");
        ASSERT_EQ(Wine("reg import " + Quote(Fixture("Product.reg"))), 0);
        ASSERT_EQ(Query(kLm + kSettingsKeyPath).at("EasySetting"), "REG_SZ Matrox G400");
        WriteFileBytes(install.file("quilltool.ini"), ReadFileBytes(Fixture("Profile.ini")));

        host.answerWith = [this](const TMessageBoxRecord& box) {
            boxes.push_back(box.text);
            return box.buttons == TMsgButtons::YesNo ? kIdYes : kIdOk;
        };
    }

    void TearDown() override {
        form.reset();
        env.reset();  // its helper ends with it
    }

    int Wine(const std::string& commandLine) { return RunInPrefix(prefix, "wine " + commandLine); }

    // A key's values as Wine's `reg query` lists them: name -> "TYPE data"; empty when the
    // key is not there. (Wine prints to a pipe in ASCII only; these values are ASCII.)
    Map Query(const std::string& key) {
        std::string out;
        if (RunInPrefix(prefix, "wine reg query " + Quote(key), &out) != 0) return {};
        Map values;
        std::size_t pos = 0;
        while (pos < out.size()) {
            std::size_t end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("    ", 0) != 0) continue;  // the key's name, or a subkey's
            line.erase(0, 4);
            const std::size_t t = line.find("    REG_");
            if (t == std::string::npos) continue;
            const std::string name = line.substr(0, t);
            std::string rest = line.substr(t + 4);
            const std::size_t d = rest.find("    ");
            values[name] = d == std::string::npos ? rest : rest.substr(0, d) + " " + rest.substr(d + 4);
        }
        return values;
    }
    bool KeyThere(const std::string& key) { return Wine("reg query " + Quote(key)) == 0; }
    // The key with its subkeys as Wine's own `reg export` writes it.
    std::string Export(const std::string& key) {
        const std::string file = temp.file("export.reg");
        if (Wine("reg export " + Quote(key) + " " + Quote(file) + " /y") != 0) return "(no export)";
        return ReadFileBytes(file);
    }

    // The tool's platform with the prefix's registry; its program starts go to starter.
    void MakeEnv(platform::ProgramStarter starter) {
        platform::EnvOptions o;
        o.backend = platform::RegistryBackend::Wine;
        o.winePrefix = prefix;
        o.wineHelper = WineHelperPath();
        o.acp = platform::CodePage::Utf8;
        o.executablePath = install.path();
        o.starter = std::move(starter);
        env = platform::NewPosixEnv(std::move(o));
    }

    void Start() {
        form = std::make_unique<shell::TForm1>(*env, host);
        form->show();
    }
    Ui::TForm1& ui() { return Controls(*form); }
    static void Pick(QComboBox* list, const char* text) {
        const int i = list->findText(QString::fromUtf8(text));
        ASSERT_GE(i, 0) << text;
        list->setCurrentIndex(i);
    }
    void Apply() {
        boxes.clear();
        form->BtnSetupClick();
        EXPECT_EQ(boxes, (std::vector<std::string>{kQuestion, kDone}));
        EXPECT_TRUE(host.failures.empty()) << host.failures.front();
    }

    std::string prefix;
    TempDir temp;
    FakeExecutable install{"Quill Tool", "quilltool"};
    RecordingHost host;
    std::vector<std::string> boxes;
    std::unique_ptr<platform::Env> env;
    std::unique_ptr<shell::TForm1> form;
};

std::string QueryDword(std::uint32_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "REG_DWORD 0x%x", n);
    return buf;
}

// The device key as `reg query` shows it, for the card's values.
Map Device(const std::string& card, int sfp, int dsUse, int pc, int ignoreDs, int colorKey, int useIgor, int sync,
           int sfm, int dvdMax, int bw, int invert) {
    const auto d = [](int n) { return QueryDword(static_cast<std::uint32_t>(n)); };
    return {{"DriverDesc", "REG_SZ " + card},
            {"Vendor", "REG_SZ Morvalen"},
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

}  // namespace

// The three pages applied in the window; each result as Wine itself reads it.
TEST_F(WineScenario, PagesApplyToThePrefixsRegistry) {
    ProgramRecorder programs;
    MakeEnv(programs.Starter());
    Start();
    ASSERT_TRUE(boxes.empty()) << boxes.front();
    ASSERT_EQ(host.endRequests, 0);
    // First run: the backup's export was asked for, then the marker went into the prefix.
    ASSERT_EQ(programs.started.size(), 1u);
    EXPECT_EQ(programs.started[0].parameters,
              "/E " + platform::CommandLineArgument(install.file("quilltool.reg")) + " \"" + kSettingsKeyFullName + "\"");
    EXPECT_EQ(Query(kLm + kSettingsKeyPath), (Map{{"EasySetting", "REG_SZ Matrox G400"}, {"QL2KMnt", "REG_SZ 2.00"}}));
    // The easy page shows what the prefix holds.
    EXPECT_EQ(ui().ComboVGA->currentText().toStdString(), "Matrox G400");

    // Easy page: a card that lacks values; the values it lacks keep the product's, the
    // display subkey goes.
    Pick(ui().ComboVGA, "Intel i740");
    Apply();
    EXPECT_EQ(Query(kLm + kDeviceKeyPath), Device("Intel i740", 2, 1, 0, 0, 1, 0, 0, 2, 1, 0, 1));
    EXPECT_FALSE(KeyThere(kLm + kDisplayKeyPath));
    EXPECT_EQ(Query(kLm + kSchedulerKeyPath), (Map{{"TimeSource", QueryDword(0)}}));

    // Detail page: loaded from the prefix; two lists and one check box changed.
    ui().PageControl1->setCurrentWidget(ui().TabSheetDetail);
    EXPECT_EQ(ui().ComboSurfaceFlipMode->currentText().toStdString(), "2 システム メモリ");
    EXPECT_FALSE(ui().CheckTimeSource->isChecked());
    Pick(ui().ComboPerformanceClass, "2 ハードウェア支援 - 動き補償");
    Pick(ui().ComboBobWeave, "-1 自動選択");
    ui().CheckTimeSource->setChecked(true);
    Apply();
    EXPECT_EQ(Query(kLm + kDeviceKeyPath), Device("Intel i740", 2, 1, 2, 0, 1, 0, 0, 2, 1, -1, 1));
    EXPECT_EQ(Query(kLm + kSchedulerKeyPath), (Map{{"TimeSource", QueryDword(1)}}));

    // Mode page: the native mode, in HKEY_CURRENT_USER; the machine's keys stay.
    const std::string machine = Export(kLm + "Software\\Morvalen");
    ui().PageControl1->setCurrentWidget(ui().TabSheetMode);
    EXPECT_TRUE(ui().RdNormalMode->isChecked());
    ui().RdNativeMode->setChecked(true);
    Apply();
    EXPECT_EQ(Query(kCu + kPlayerGeneralKeyPath), (Map{{"MORVALENEXCLUSIVE", QueryDword(1)}}));
    EXPECT_EQ(Export(kLm + "Software\\Morvalen"), machine);

    // A second start shows what was applied, and asks for no backup.
    form.reset();
    programs.started.clear();
    Start();
    EXPECT_TRUE(programs.started.empty());
    ui().PageControl1->setCurrentWidget(ui().TabSheetDetail);
    EXPECT_EQ(ui().ComboBobWeave->currentText().toStdString(), "-1 自動選択");
    ui().PageControl1->setCurrentWidget(ui().TabSheetMode);
    EXPECT_TRUE(ui().RdNativeMode->isChecked());
    EXPECT_TRUE(host.failures.empty());
}

// The first run has the real quill-regedit export the settings key from the prefix; Reset
// deletes the key and the editor's import brings it back exactly as Wine had it.
TEST_F(WineScenario, FirstRunBackupAndResetRestoreTheKey) {
    const std::string key = kLm + kSettingsKeyPath;
    const std::string seeded = Export(key);
    ASSERT_NE(seeded, "(no export)");
    std::vector<std::string> started;
    bool keyGoneAtImport = false;
    MakeEnv([&](const std::string& file, const std::string& parameters) {
        std::vector<std::string> args = platform::SplitCommandLine(parameters);
        started.push_back(file + " " + parameters);
        if (args.size() == 1) {
            // The import asks the user first, which needs a display; /S is the same import
            // without the question.
            args.insert(args.begin(), "/S");
            keyGoneAtImport = !KeyThere(key);
        }
        std::vector<std::string> overrides = PrefixEnvironment(prefix);
        overrides.push_back("QUILL_REGISTRY=wine");
        overrides.push_back("LC_ALL=C.UTF-8");
        const pid_t pid = StartChild(platform::ResolveProgram(file, BinDir() + "/quilltool"), args,
                                     ChildEnvironment(overrides), temp.file("regedit.out"));
        const int status = WaitChild(pid, std::chrono::seconds(120));
        EXPECT_EQ(status, 0) << parameters << "\n" << ReadFileBytes(temp.file("regedit.out"));
        return status == 0;
    });
    Start();
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(boxes.empty()) << boxes.front();
    const std::string backup = install.file("quilltool.reg");
    // What the editor wrote is the platform's format, which Wine's regedit can import.
    ASSERT_GE(ReadFileBytes(backup).size(), 2u);
    EXPECT_EQ(ReadFileBytes(backup).substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(Query(key).at("QL2KMnt"), "REG_SZ 2.00");

    // A detail apply, so that the prefix differs from the backup.
    ui().PageControl1->setCurrentWidget(ui().TabSheetDetail);
    Pick(ui().ComboPerformanceClass, "0 ソフトウェア デコード");
    ui().CheckDVDMax->setChecked(false);
    Apply();
    ASSERT_NE(Export(key), seeded);
    const Map user = Query(kCu + kPlayerGeneralKeyPath);

    boxes.clear();
    form->BtnResetClick();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_TRUE(host.failures.empty());
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], "Regedit.exe " + platform::CommandLineArgument(backup));
    EXPECT_TRUE(keyGoneAtImport);
    // Byte for byte as Wine exported it before the first start (the marker came after the
    // backup, so it is not back either); the player's keys are untouched.
    EXPECT_EQ(Export(key), seeded);
    EXPECT_EQ(Query(kCu + kPlayerGeneralKeyPath), user);
    EXPECT_TRUE(KeyThere(kLm + kPlayerKeyPath));
}
