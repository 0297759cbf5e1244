// quill-regedit's asking mode in-process: the real question box and the box that reports
// the import, answered with the user's keys and clicks.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "regedit/Ask.h"
#include "regedit/RegImport.h"
#include "regedit/RegText.h"
#include "support/ModalBox.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using namespace testing_support;

namespace {

const reg::HKey HKLM = reg::kLocalMachine;
const std::string kFile = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\P]\r\n\"a\"=dword:00000001\r\n";

QString U(const std::string& utf8) { return QString::fromStdString(utf8); }

// Matches the full caption, mnemonic included. If no button matches, a failure is recorded and
// null is returned.
QPushButton* Button(QWidget* box, const char* caption) {
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == U(caption)) return b;
    ADD_FAILURE() << "no button " << caption;
    return nullptr;
}

// The key goes to the box's window, so it reaches the focused button as a user's key press would.
void Press(QWidget* box, Qt::Key key) { QTest::keyClick(box->windowHandle(), key); }

void Click(QWidget* box, const char* caption) {
    // Does nothing when Button found no match; the failure is already recorded.
    if (QPushButton* b = Button(box, caption)) QTest::mouseClick(b, Qt::LeftButton);
}

// Moves the focus with key and checks that it landed on いいえ before Enter presses it.
void EnterOnNoAfter(QWidget* box, Qt::Key key) {
    Press(box, key);
    EXPECT_EQ(QApplication::focusWidget(), Button(box, "いいえ(&N)"));
    Press(box, Qt::Key_Return);
}

// Imported is Yes with a successful import, Declined is any way of saying no, and Refused is Yes
// on a file the store rejects.
enum class Outcome { Imported, Declined, Refused };

struct Row {
    const char* what;
    std::function<void(QWidget*)> answer;
    Outcome outcome;
};

// The table is a function-level static so the instantiation below can read its size. The test
// parameter indexes into it.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"Yes by click", [](QWidget* box) { Click(box, "はい(&Y)"); }, Outcome::Imported},
        {"Yes by Y", [](QWidget* box) { Press(box, Qt::Key_Y); }, Outcome::Imported},
        {"Yes by Enter on the default", [](QWidget* box) { Press(box, Qt::Key_Return); }, Outcome::Imported},
        {"No by click", [](QWidget* box) { Click(box, "いいえ(&N)"); }, Outcome::Declined},
        {"No by N", [](QWidget* box) { Press(box, Qt::Key_N); }, Outcome::Declined},
        {"No by Tab and Enter", [](QWidget* box) { EnterOnNoAfter(box, Qt::Key_Tab); }, Outcome::Declined},
        {"No by Right and Enter", [](QWidget* box) { EnterOnNoAfter(box, Qt::Key_Right); }, Outcome::Declined},
        {"Esc", [](QWidget* box) { Press(box, Qt::Key_Escape); }, Outcome::Declined},
        {"close button", [](QWidget* box) { box->windowHandle()->close(); }, Outcome::Declined},
        {"Yes on a file the store refuses", [](QWidget* box) { Press(box, Qt::Key_Return); }, Outcome::Refused},
    };
    return rows;
}

class AskTest : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(AskTest, AnswerDecidesTheImportAndTheReport) {
    const Row& row = Rows()[GetParam()];
    SCOPED_TRACE(row.what);
    TestEnv env;
    TempDir dir;
    const std::string file = dir.file("設定.reg");
    WriteFileBytes(file, kFile);
    if (row.outcome == Outcome::Refused) {
        Put(env.registry(), HKLM, "Software\\P", "a", reg::kRegDword, Dword(7));
        ASSERT_EQ(env.registry().SetKeyProtected(HKLM, "Software\\P", true), reg::Status::Success);
    }
    // Read and checked first, as the program does before it asks.
    std::vector<regedit::RegOp> ops;
    regedit::RegError error;
    std::string bytes;
    ASSERT_TRUE(regedit::ReadRegFile(file, &bytes, &error, env.acp()) &&
                regedit::ParseRegText(bytes, &ops, &error, env.acp()));
    // Snapshot of the whole store, compared after a decline or a refusal.
    const Snapshot before = TakeAll(env.registry());

    // The handlers answer the modal boxes in the order they appear. The first is always the
    // question.
    std::vector<std::function<void(QWidget*)>> acts = {[&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), U("レジストリ エディタ"));
        EXPECT_EQ(box->text().toStdString(), file + " の内容をレジストリに追加しますか？");
        // Yes is the default button, which is why the Enter rows import.
        EXPECT_EQ(box->defaultButton(), Button(box, "はい(&Y)"));
        row.answer(box);
    }};
    // After Yes the outcome is reported, and the test closes that box too.
    if (row.outcome != Outcome::Declined) {
        acts.push_back([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), U("レジストリ エディタ"));
            if (row.outcome == Outcome::Imported) {
                EXPECT_EQ(box->icon(), QMessageBox::Information);
                EXPECT_EQ(box->text().toStdString(), "ファイル " + file + " の内容をレジストリに追加しました。");
            } else {
                EXPECT_EQ(box->icon(), QMessageBox::Critical);
                EXPECT_EQ(box->text().toStdString(),
                          "ファイル " + file + " をレジストリに取り込めませんでした。\n" +
                              "3 行目: キー HKEY_LOCAL_MACHINE\\Software\\P を作成できません: アクセスが拒否されました\n" +
                              "レジストリは変更されていません。");
            }
            Press(box, Qt::Key_Return);
        });
    }
    // AskAndImport returns 0 for an import, 2 for a decline and 1 for a refusal, as the switch
    // below checks.
    const int status =
        WithModalBoxes([&] { return regedit::AskAndImport(env.registry(), env.acp(), file, bytes); }, acts);

    switch (row.outcome) {
    case Outcome::Imported:
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Get(env.registry(), HKLM, "Software\\P", "a").data, Dword(1));
        break;
    case Outcome::Declined:
        EXPECT_EQ(status, 2);
        EXPECT_EQ(Dump(TakeAll(env.registry())), Dump(before));
        break;
    case Outcome::Refused:
        EXPECT_EQ(status, 1);
        EXPECT_EQ(Dump(TakeAll(env.registry())), Dump(before));
        break;
    }
    // Every box must be closed once AskAndImport has returned.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, AskTest, ::testing::Range(0, int(Rows().size())));
