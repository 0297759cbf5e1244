// The operation mode page against a real store, driven through the window's handlers.
#include <gtest/gtest.h>

#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <optional>
#include <vector>

#include "platform/Registry.h"
#include "shell/MainForm.h"
#include "storage/Registry.h"
#include "support/FormHarness.h"
#include "support/Installation.h"
#include "support/ProductKeys.h"
#include "support/StoreSnapshot.h"

namespace reg = platform::reg;
using namespace testing_support;

namespace {

// The path of the current user's key that holds the mode value; every helper below reads and
// writes it under kCurrentUser.
const std::string& kGeneral = kPlayerGeneralKeyPath;

// A window on a store without the product: start-up stops at its first check.
class ModePage : public ::testing::Test {
protected:
    // Runs once for the whole suite, before the first SetUp builds a window.
    static void SetUpTestSuite() { shell::InitApplication(*qApp); }
    void SetUp() override {
        // Boxes are answered from the front of answers, in order, and with OK once the queue is
        // empty: with {kIdYes, kIdOk} the question gets Yes, the done box gets OK, and any further
        // box gets OK.
        host.answerWith = [this](const TMessageBoxRecord&) { return answers.empty() ? kIdOk : Next(); };
        // Built only after answerWith is set, so a box raised while the window is being
        // constructed already has its answer.
        form.emplace(env.env(), host);
        // The store has no product keys: start-up stops at its first check with a box.
        boxes.clear();
        form->show();
    }
    void TearDown() override { form.reset(); }
    // Pops the oldest queued answer; the caller must make sure answers is not empty, as answerWith
    // does.
    int Next() {
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    reg::Registry& Reg() { return env.registry(); }
    Ui::TForm1& ui() { return Controls(*form); }
    void CreateGeneralKey() { CreateKey(Reg(), reg::kCurrentUser, kGeneral); }
    // Any registry type with raw bytes, so a test can plant a string, a binary value or a DWORD of
    // any number under the mode value's name.
    void Store(std::uint32_t type, const std::vector<unsigned char>& data) {
        Put(Reg(), reg::kCurrentUser, kGeneral, "MORVALENEXCLUSIVE", type, data);
    }
    // The stored value's type and bytes, or nullopt when there is none.
    std::optional<std::pair<std::uint32_t, std::vector<unsigned char>>> Stored() {
        // Any status but Success, a missing key included, reads as no value.
        testing_support::Stored s = Get(Reg(), reg::kCurrentUser, kGeneral, "MORVALENEXCLUSIVE");
        if (s.status != reg::Status::Success) return std::nullopt;
        return std::make_pair(s.type, s.data);
    }
    bool GeneralKeyExists() { return KeyExists(Reg(), reg::kCurrentUser, kGeneral); }
    // A user's change of page: a click on the tab.
    void ClickTab(QWidget* page) {
        // Clicks the centre of the tab's rectangle, so the page change reaches the window through
        // the tab bar as a user's click would.
        QTabBar* bar = ui().PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(ui().PageControl1->indexOf(page)).center());
    }
    // The easy page comes first so the mode page is always newly entered: a click on the tab
    // already shown would change nothing and load nothing.
    void ShowModePage() {
        ClickTab(ui().TabSheetEasy);
        ClickTab(ui().TabSheetMode);
        // A failed ASSERT here only leaves this helper; the calling test goes on.
        ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetMode);
    }

    TestEnv env;
    RecordingHost host;
    // An optional, so SetUp can construct the window after the answers are wired and TearDown can
    // destroy it explicitly.
    std::optional<shell::TForm1> form;
    // References into the host's own records, so clearing boxes here clears what the host keeps.
    std::vector<TMessageBoxRecord>& boxes = host.boxes;
    // Answers for the coming boxes, taken front first by Next.
    std::vector<int> answers;
    std::vector<std::string>& failures = host.failures;
};

}  // namespace

// The page reads the store only when it is shown, so at start-up neither radio button is checked.
TEST_F(ModePage, NeitherButtonCheckedBeforeTheFirstLoad) {
    EXPECT_FALSE(ui().RdNormalMode->isChecked());
    EXPECT_FALSE(ui().RdNativeMode->isChecked());
}

// Only a REG_DWORD holding exactly 1 shows native; 0, 2, 0xFFFFFFFF, a string "1", a binary value
// with the same four bytes as DWORD 1, a missing value and a missing key all show normal, without
// a box or a failure.
TEST_F(ModePage, LoadShowsNativeOnlyForExactlyOne) {
    struct Row {
        const char* what;
        std::optional<std::pair<std::uint32_t, std::vector<unsigned char>>> value;  // nullopt: no value
        bool keyExists;
        bool native;
    };
    const std::vector<Row> rows = {
        {"1", std::make_pair(reg::kRegDword, Dword(1)), true, true},
        {"0", std::make_pair(reg::kRegDword, Dword(0)), true, false},
        {"2", std::make_pair(reg::kRegDword, Dword(2)), true, false},
        {"-1", std::make_pair(reg::kRegDword, Dword(0xFFFFFFFF)), true, false},
        {"string \"1\"", std::make_pair(reg::kRegSz, std::vector<unsigned char>{'1', 0}), true, false},
        {"binary 01 00 00 00", std::make_pair(reg::kRegBinary, Dword(1)), true, false},
        {"value missing", std::nullopt, true, false},
        {"key missing", std::nullopt, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Start each row from the opposite state so that a load that does nothing shows.
        if (row.native) {
            ui().RdNormalMode->setChecked(true);
        } else {
            ui().RdNativeMode->setChecked(true);
        }
        // Removes the value left by the previous row; when the key is already gone the open fails
        // and there is nothing to remove.
        reg::HKey k = nullptr;
        if (Reg().OpenKey(reg::kCurrentUser, kGeneral, reg::kKeyAllAccess, &k) == reg::Status::Success) {
            Reg().DeleteValue(k, "MORVALENEXCLUSIVE");
            Reg().CloseKey(k);
        }
        if (row.keyExists) CreateGeneralKey();
        else {
            // Deleting the whole \Software tree through the store's own registry class takes the
            // general key with it, which gives the key-missing row.
            storage::TRegistry r(env.env());
            r.DeleteKeyTree("\\Software");
        }
        if (row.value) Store(row.value->first, row.value->second);

        // The tab clicks reload the page from the store, so the radio buttons show what this row
        // stored.
        ShowModePage();
        EXPECT_EQ(ui().RdNativeMode->isChecked(), row.native);
        EXPECT_EQ(ui().RdNormalMode->isChecked(), !row.native);
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(failures.empty());
    }
}

// A string value at the start proves that the apply replaces the type as well as the data with a
// DWORD.
TEST_F(ModePage, ApplyStoresOneOrZeroAsDword) {
    Store(reg::kRegSz, {'x', 0});
    ShowModePage();
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "normal");
        boxes.clear();
        (native ? ui().RdNativeMode : ui().RdNormalMode)->setChecked(true);
        // Yes for the question, OK for the done box.
        answers = {kIdYes, kIdOk};
        std::optional<std::pair<std::uint32_t, std::vector<unsigned char>>> stored;
        // Runs as each box is shown; on the done box it captures what the apply has just stored,
        // then writes the opposite number to stand for another program's change.
        host.onBox = [&](const TMessageBoxRecord& box) {
            // The question is YesNo, so only the OK-only done box gets past this line.
            if (box.buttons != TMsgButtons::Ok) return;
            stored = Stored();
            // Another program changes the value meanwhile: a reload after the apply would
            // show it on the buttons.
            Store(reg::kRegDword, Dword(native ? 0 : 1));
        };
        form->BtnSetupClick();
        host.onBox = nullptr;
        // stored is set only inside the done box's callback, so an empty optional means no done
        // box appeared.
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->first, reg::kRegDword);
        EXPECT_EQ(stored->second, Dword(native ? 1 : 0));
        // Exactly two boxes in this order: the YesNo question, then the OK done box, both
        // Information.
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, "設定を変更してもよろしいですか？");
        EXPECT_EQ(boxes[0].kind, TMsgKind::Information);
        EXPECT_EQ(boxes[0].buttons, TMsgButtons::YesNo);
        EXPECT_EQ(boxes[1].text, "設定しました");
        EXPECT_EQ(boxes[1].kind, TMsgKind::Information);
        EXPECT_EQ(boxes[1].buttons, TMsgButtons::Ok);
        // Not reloaded: the buttons keep what the user chose, not what the store holds now.
        EXPECT_EQ(ui().RdNativeMode->isChecked(), native);
        EXPECT_EQ(ui().RdNormalMode->isChecked(), !native);
        EXPECT_TRUE(failures.empty());
    }
}

// No and Cancel each end the apply at the question: one box, and the stored 0 stays.
TEST_F(ModePage, AnythingButYesStoresNothing) {
    Store(reg::kRegDword, Dword(0));
    ShowModePage();
    ui().RdNativeMode->setChecked(true);
    for (int answer : {kIdNo, kIdCancel}) {
        boxes.clear();
        answers = {answer};
        form->BtnSetupClick();
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(Stored()->second, Dword(0));
    }
}

// The fixture's store has no general key, so the page shows normal and the apply of native must
// fail: one failure message, no done box, and the key still absent.
TEST_F(ModePage, ApplyWithoutTheKeyFailsAndCreatesNothing) {
    ShowModePage();
    EXPECT_TRUE(ui().RdNormalMode->isChecked());
    ui().RdNativeMode->setChecked(true);
    answers = {kIdYes};
    form->BtnSetupClick();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "'MORVALENEXCLUSIVE' の設定に失敗しました.");
    EXPECT_EQ(boxes.size(), 1u);  // the question only: no done box
    // The failed write must not create the key.
    EXPECT_FALSE(GeneralKeyExists());

    // The write-protected key is refused the same way, and the window goes on working.
    Store(reg::kRegDword, Dword(0));
    // With the key and its value now present, protection alone makes the write fail, and the
    // stored 0 stays.
    ASSERT_EQ(Reg().SetKeyProtected(reg::kCurrentUser, kGeneral, true), reg::Status::Success);
    answers = {kIdYes};
    form->BtnSetupClick();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1], "'MORVALENEXCLUSIVE' の設定に失敗しました.");
    EXPECT_EQ(Stored()->second, Dword(0));
}

// An unapplied switch to normal is lost on leaving: coming back reloads the stored 1 and checks
// native again.
TEST_F(ModePage, LeavingAndComingBackDropsAnUnappliedChoice) {
    Store(reg::kRegDword, Dword(1));
    ShowModePage();
    EXPECT_TRUE(ui().RdNativeMode->isChecked());
    ui().RdNormalMode->setChecked(true);
    ShowModePage();
    EXPECT_TRUE(ui().RdNativeMode->isChecked());
    EXPECT_FALSE(ui().RdNormalMode->isChecked());
}
