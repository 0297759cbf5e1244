// The operation mode page against a real store, driven through the window's handlers.
#include <gtest/gtest.h>

#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <optional>
#include <vector>

#include "platform/CodePage.h"
#include "platform/RegistryStore.h"
#include "shell/Application.h"
#include "shell/MainForm.h"
#include "storage/Registry.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using testing_support::Dword;

namespace {

const std::string kGeneral = "Software\\Morvalen\\QL2000 Media Player\\1.0\\General";

class ModePage : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetAcpForTests(platform::CodePage::Utf8);
        TForm1::SetMessageBoxHook([this](const TMessageBoxRecord& box) {
            boxes.push_back(box);
            return answers.empty() ? IDOK : Next();
        });
        TForm1::SetFailureBoxHook([this](const std::string& text) { failures.push_back(text); });
        SetApplicationEndHook([] {});
        form.emplace();
        // The store has no product keys: start-up stops at its first check with a box.
        boxes.clear();
        form->show();
    }
    void TearDown() override {
        form.reset();
        TForm1::SetMessageBoxHook(nullptr);
        TForm1::SetFailureBoxHook(nullptr);
        SetApplicationEndHook(nullptr);
    }
    int Next() {
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void CreateGeneralKey() {
        HKEY k = nullptr;
        ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kGeneral, KEY_ALL_ACCESS, &k), reg::Status::Success);
        reg::CloseKey(k);
    }
    void Store(std::uint32_t type, const std::vector<unsigned char>& data) {
        testing_support::Put(HKEY_CURRENT_USER, kGeneral, "MORVALENEXCLUSIVE", type, data);
    }
    // The stored value's type and bytes, or nullopt when there is none.
    std::optional<std::pair<std::uint32_t, std::vector<unsigned char>>> Stored() {
        testing_support::Stored s = testing_support::Get(HKEY_CURRENT_USER, kGeneral, "MORVALENEXCLUSIVE");
        if (s.status != reg::Status::Success) return std::nullopt;
        return std::make_pair(s.type, s.data);
    }
    bool GeneralKeyExists() { return testing_support::KeyExists(HKEY_CURRENT_USER, kGeneral); }
    // A user's change of page: a click on the tab.
    void ClickTab(QWidget* page) {
        QTabBar* bar = form->PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(form->PageControl1->indexOf(page)).center());
    }
    void ShowModePage() {
        ClickTab(form->TabSheetEasy);
        ClickTab(form->TabSheetMode);
        ASSERT_EQ(form->PageControl1->currentWidget(), form->TabSheetMode);
    }

    testing_support::ScopedRegistry store;
    std::optional<TForm1> form;
    std::vector<TMessageBoxRecord> boxes;
    std::vector<int> answers;
    std::vector<std::string> failures;
};

}  // namespace

TEST_F(ModePage, NeitherButtonCheckedBeforeTheFirstLoad) {
    EXPECT_FALSE(form->RdNormalMode->isChecked());
    EXPECT_FALSE(form->RdNativeMode->isChecked());
}

TEST_F(ModePage, LoadShowsNativeOnlyForExactlyOne) {
    struct Row {
        const char* what;
        std::optional<std::pair<std::uint32_t, std::vector<unsigned char>>> value;  // nullopt: no value
        bool keyExists;
        bool native;
    };
    const std::vector<Row> rows = {
        {"1", std::make_pair(reg::REG_DWORD, Dword(1)), true, true},
        {"0", std::make_pair(reg::REG_DWORD, Dword(0)), true, false},
        {"2", std::make_pair(reg::REG_DWORD, Dword(2)), true, false},
        {"-1", std::make_pair(reg::REG_DWORD, Dword(0xFFFFFFFF)), true, false},
        {"string \"1\"", std::make_pair(reg::REG_SZ, std::vector<unsigned char>{'1', 0}), true, false},
        {"binary 01 00 00 00", std::make_pair(reg::REG_BINARY, Dword(1)), true, false},
        {"value missing", std::nullopt, true, false},
        {"key missing", std::nullopt, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Start each row from the opposite state so that a load that does nothing shows.
        if (row.native) {
            form->RdNormalMode->setChecked(true);
        } else {
            form->RdNativeMode->setChecked(true);
        }
        HKEY k = nullptr;
        if (reg::OpenKey(HKEY_CURRENT_USER, kGeneral, KEY_ALL_ACCESS, &k) == reg::Status::Success) {
            reg::DeleteValue(k, "MORVALENEXCLUSIVE");
            reg::CloseKey(k);
        }
        if (row.keyExists) CreateGeneralKey();
        else {
            TRegistry r;
            r.DeleteKeyTree("\\Software");
        }
        if (row.value) Store(row.value->first, row.value->second);

        ShowModePage();
        EXPECT_EQ(form->RdNativeMode->isChecked(), row.native);
        EXPECT_EQ(form->RdNormalMode->isChecked(), !row.native);
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(failures.empty());
    }
}

TEST_F(ModePage, ApplyStoresOneOrZeroAsDword) {
    Store(reg::REG_SZ, {'x', 0});
    ShowModePage();
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "normal");
        boxes.clear();
        (native ? form->RdNativeMode : form->RdNormalMode)->setChecked(true);
        answers = {IDYES, IDOK};
        form->BtnSetupClick();
        auto stored = Stored();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->first, reg::REG_DWORD);
        EXPECT_EQ(stored->second, Dword(native ? 1 : 0));
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, "設定を変更してもよろしいですか？");
        EXPECT_EQ(boxes[0].kind, TMsgKind::Information);
        EXPECT_EQ(boxes[0].buttons, TMsgButtons::YesNo);
        EXPECT_EQ(boxes[1].text, "設定しました");
        EXPECT_EQ(boxes[1].kind, TMsgKind::Information);
        EXPECT_EQ(boxes[1].buttons, TMsgButtons::Ok);
        // Not reloaded: the buttons keep what was just stored.
        EXPECT_EQ(form->RdNativeMode->isChecked(), native);
        EXPECT_TRUE(failures.empty());
    }
}

TEST_F(ModePage, AnythingButYesStoresNothing) {
    Store(reg::REG_DWORD, Dword(0));
    ShowModePage();
    form->RdNativeMode->setChecked(true);
    for (int answer : {IDNO, IDCANCEL}) {
        boxes.clear();
        answers = {answer};
        form->BtnSetupClick();
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(Stored()->second, Dword(0));
    }
}

TEST_F(ModePage, ApplyWithoutTheKeyFailsAndCreatesNothing) {
    ShowModePage();
    EXPECT_TRUE(form->RdNormalMode->isChecked());
    form->RdNativeMode->setChecked(true);
    answers = {IDYES};
    form->BtnSetupClick();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "'MORVALENEXCLUSIVE' の設定に失敗しました.");
    EXPECT_EQ(boxes.size(), 1u);  // the question only: no done box
    EXPECT_FALSE(GeneralKeyExists());

    // The write-protected key is refused the same way, and the window goes on working.
    Store(reg::REG_DWORD, Dword(0));
    ASSERT_EQ(reg::SetKeyProtected(HKEY_CURRENT_USER, kGeneral, true), reg::Status::Success);
    answers = {IDYES};
    form->BtnSetupClick();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1], "'MORVALENEXCLUSIVE' の設定に失敗しました.");
    EXPECT_EQ(Stored()->second, Dword(0));
}

TEST_F(ModePage, LeavingAndComingBackDropsAnUnappliedChoice) {
    Store(reg::REG_DWORD, Dword(1));
    ShowModePage();
    EXPECT_TRUE(form->RdNativeMode->isChecked());
    form->RdNormalMode->setChecked(true);
    ShowModePage();
    EXPECT_TRUE(form->RdNativeMode->isChecked());
    EXPECT_FALSE(form->RdNormalMode->isChecked());
}
