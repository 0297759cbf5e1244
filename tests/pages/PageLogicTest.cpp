// The page operations without a window: a plain view that records what they set and
// answers their boxes, a real store and a real profile file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/Pages.h"
#include "support/FakeView.h"
#include "support/Installation.h"
#include "support/ProductKeys.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using namespace testing_support;
using pages::TCheckId;
using pages::TListId;

namespace {

// Members are constructed in declaration order, dir, the paths inside it, programs, env, view and
// then pages, and the constructor hands env and view to pages, so those two must stay declared
// above pages.
class PageLogic : public ::testing::Test {
protected:
    PageLogic() : pages(env.env(), view) {}

    // Sets the file name before the load, so the load reads this text, and fills the card list
    // only after it.
    void UseProfile(const std::string& text) {
        WriteFileBytes(ini, text);
        pages.FIniFileName = ini;
        pages.LoadProfileFile();
        pages.FillCardList();
    }

    TempDir dir;
    const std::string exe = dir.file("quilltool");
    const std::string ini = dir.file("quilltool.ini");
    ProgramRecorder programs;
    // The tool runs as if from exe with UTF-8 as its code page, and program starts go to the
    // recorder.
    TestEnv env{TestEnvOptions{platform::CodePage::Utf8, exe, programs.Starter()}};
    FakeView view;
    pages::TPages pages;
};

}  // namespace

// Three names differ only in case: Alpha comes first and beta, BETA and Beta keep their file
// order, so the order ignores case and equal names are not reordered.
TEST_F(PageLogic, CardListIsSortedAndEqualNamesKeepTheirFileOrder) {
    UseProfile("[Entry01]\r\nDriverDesc=beta\r\n[Entry02]\r\nDriverDesc=Alpha\r\n"
               "[Entry03]\r\nDriverDesc=BETA\r\n[Entry04]\r\nDriverDesc=Beta\r\n");
    EXPECT_EQ(view.Items(TListId::ComboVGA), (std::vector<std::string>{"Alpha", "beta", "BETA", "Beta"}));
    // Nothing selected until the easy page loads.
    EXPECT_EQ(view.ItemIndex(TListId::ComboVGA), -1);
    // Every list is at -1 until a page load picks an item.
    for (TListId list : {TListId::ComboPerformanceClass, TListId::ComboBobWeave, TListId::ComboSurfaceFlipMode,
                         TListId::ComboSurfaceFlipPosition})
        EXPECT_EQ(view.ItemIndex(list), -1);
}

// With no card selected, applying the easy page only warns; the whole store and the profile bytes
// are compared with their state from before the apply.
TEST_F(PageLogic, EasyApplyWithoutASelectionWarnsAndWritesNothing) {
    const std::string profile = "[Entry01]\r\nDriverDesc=Alpha\r\nDisplay.DVDMax=1\r\n";
    UseProfile(profile);
    // The device's 5 differs from the profile's 1, so any write by the apply would show in the
    // snapshot.
    PutValue(env.registry(), reg::kLocalMachine, kDeviceKeyPath, "Display.DVDMax", reg::kRegDword, Dword(5));
    const Snapshot before = TakeAll(env.registry());

    pages.ApplyEasyPage();

    EXPECT_EQ(view.boxes, std::vector<std::string>{"設定内容が誤っています"});
    EXPECT_EQ(Dump(TakeAll(env.registry())), Dump(before));
    EXPECT_EQ(ReadFileBytes(ini), profile);
}

// Stored 1 checks native; 0, 2 and no value check normal; the two radio buttons are each other's
// inverse in every row; then native is chosen and applied, and DWORD 1 is stored.
TEST_F(PageLogic, ModePageShowsTheStoredModeAndWritesTheChosenOne) {
    const struct {
        const char* what;
        std::vector<unsigned char> stored;  // empty: no value
        bool native;
    } rows[] = {{"native", Dword(1), true}, {"normal", Dword(0), false}, {"other number", Dword(2), false},
                {"missing", {}, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CreateKey(env.registry(), reg::kCurrentUser, kPlayerGeneralKeyPath);
        if (!row.stored.empty())
            PutValue(env.registry(), reg::kCurrentUser, kPlayerGeneralKeyPath, "MORVALENEXCLUSIVE", reg::kRegDword,
                     row.stored);
        pages.LoadModePage();
        EXPECT_EQ(view.Checked(TCheckId::RdNativeMode), row.native);
        EXPECT_EQ(view.Checked(TCheckId::RdNormalMode), !row.native);
    }
    // Checking native on the view stands for the user's choice before the apply.
    view.SetChecked(TCheckId::RdNativeMode, true);
    pages.ApplyModePage();
    EXPECT_EQ(GetValue(env.registry(), reg::kCurrentUser, kPlayerGeneralKeyPath, "MORVALENEXCLUSIVE").data, Dword(1));
}

// The settings key holds a value but no backup file lies beside the tool: one warning, the view
// closed, no program started, the key kept.
TEST_F(PageLogic, ResetWithoutABackupWarnsClosesAndKeepsTheKey) {
    PutValue(env.registry(), reg::kLocalMachine, kSettingsKeyPath, "EasySetting", reg::kRegSz, Sz("Alpha"));
    pages.Reset();
    ASSERT_EQ(view.boxes.size(), 1u);
    // rfind at position 0 matches only when the box text begins with this text.
    EXPECT_EQ(view.boxes[0].rfind("バックアップファイルがみつかりません。", 0), 0u);
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(programs.started.empty());
    EXPECT_TRUE(KeyExists(env.registry(), reg::kLocalMachine, kSettingsKeyPath));
}
