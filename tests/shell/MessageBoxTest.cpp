// The message boxes and the failure box, shown for real and answered with keys.
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "support/FormHarness.h"
#include "platform/CodePage.h"

using namespace testing_support;
using shell::TForm1;

namespace {

// Fixture for every test here: each test drives a box that ShowMessageBox or the failure path
// opens and then reads what happens after it closes.
class MessageBoxTest : public FormTest {
protected:
    // The base set-up runs first; the two host flags are set before ShowActive, so they are in
    // place before anything is shown.
    void SetUp() override {
        FormTest::SetUp();
        host_.realBoxes = true;
        host_.realFailureBoxes = true;
        ShowActive();
    }

    // The UTF-8 test text goes through Utf8ToAcp before ShowMessageBox. WithModalBox runs the
    // first lambda and hands the open box to act. The int that comes back is what ShowMessageBox
    // gave, which callers compare with kIdOk, kIdYes, kIdNo or kIdCancel.
    int Show(const std::string& utf8Text, TMsgKind kind, TMsgButtons buttons, const std::function<void(QWidget*)>& act) {
        return WithModalBox(
            [&] { return form_->ShowMessageBox(platform::Utf8ToAcp(utf8Text, platform::CodePage::Utf8), kind, buttons); }, act);
    }
};

// The key goes to the box's window handle, not to one widget, so it is routed as a real key press
// would be and reaches whichever child holds the focus.
void Press(QWidget* box, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(box->windowHandle(), key, modifiers);
}

// The box's push buttons from left to right.
QList<QPushButton*> ButtonsInRow(QWidget* box) {
    // findChildren gives no on-screen order, so sorting by x makes index 0 the leftmost button;
    // all buttons share one row, as ButtonRowsAndCaptions checks.
    QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    return buttons;
}

// One table row: a trace label, the button set to show, the action done on the open box, and the
// id ShowMessageBox must return.
struct AnswerCase {
    const char* what;
    TMsgButtons buttons;
    std::function<void(QWidget*)> act;
    int answer;
};

// The table is a function-local static, so the instantiation's Range and each test's GetParam
// index read the same vector.
const std::vector<AnswerCase>& AnswerCases() {
    // Builds an action that captures the key and modifiers by value, so the closure outlives this
    // call.
    static const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [k, m](QWidget* box) { Press(box, k, m); };
    };
    // Closing the window as its title-bar close button does; both button sets expect kIdCancel
    // here, while Esc gives OK or No.
    static const auto closeButton = [](QWidget* box) { box->windowHandle()->close(); };
    // Buttons are found by object name ("OK", "Yes", "No"); findChild returns nullptr when no
    // button has that name.
    static const auto click = [](const char* name) {
        return [name](QWidget* box) { QTest::mouseClick(box->findChild<QPushButton*>(name), Qt::LeftButton); };
    };
    static const std::vector<AnswerCase> cases = {
        {"OK: Enter", TMsgButtons::Ok, key(Qt::Key_Return), kIdOk},
        {"OK: keypad Enter", TMsgButtons::Ok, key(Qt::Key_Enter, Qt::KeypadModifier), kIdOk},
        {"OK: Esc", TMsgButtons::Ok, key(Qt::Key_Escape), kIdOk},
        {"OK: Space", TMsgButtons::Ok, key(Qt::Key_Space), kIdOk},
        {"OK: close button", TMsgButtons::Ok, closeButton, kIdCancel},
        {"OK: Alt+F4", TMsgButtons::Ok, key(Qt::Key_F4, Qt::AltModifier), kIdCancel},
        {"OK: click", TMsgButtons::Ok, click("OK"), kIdOk},
        {"Yes/No: Enter", TMsgButtons::YesNo, key(Qt::Key_Return), kIdYes},
        {"Yes/No: Esc", TMsgButtons::YesNo, key(Qt::Key_Escape), kIdNo},
        {"Yes/No: close button", TMsgButtons::YesNo, closeButton, kIdCancel},
        {"Yes/No: Alt+F4", TMsgButtons::YesNo, key(Qt::Key_F4, Qt::AltModifier), kIdCancel},
        {"Yes/No: Alt+Y", TMsgButtons::YesNo, key(Qt::Key_Y, Qt::AltModifier), kIdYes},
        {"Yes/No: Alt+N", TMsgButtons::YesNo, key(Qt::Key_N, Qt::AltModifier), kIdNo},
        {"Yes/No: click No", TMsgButtons::YesNo, click("No"), kIdNo},
        {"Yes/No: Space on No", TMsgButtons::YesNo,
         [](QWidget* box) {
             // Yes starts with the focus, so one Tab puts it on No, and Space then presses No.
             Press(box, Qt::Key_Tab);
             Press(box, Qt::Key_Space);
         },
         kIdNo},
        {"Yes/No: Space on Yes", TMsgButtons::YesNo, key(Qt::Key_Space), kIdYes},
        // Enter presses the push button that has the focus, as on the platform; the box's own
        // answer (OK, else Yes) holds only while no push button has it.
        {"Yes/No: Enter with the focus on No", TMsgButtons::YesNo,
         [](QWidget* box) {
             Press(box, Qt::Key_Tab);
             EXPECT_EQ(QApplication::focusWidget(), box->findChild<QPushButton*>("No"));
             Press(box, Qt::Key_Return);
         },
         kIdNo},
        {"Yes/No: keypad Enter with the focus on No", TMsgButtons::YesNo,
         [](QWidget* box) {
             // Right arrow moves the focus just as Tab does.
             Press(box, Qt::Key_Right);
             EXPECT_EQ(QApplication::focusWidget(), box->findChild<QPushButton*>("No"));
             Press(box, Qt::Key_Enter, Qt::KeypadModifier);
         },
         kIdNo},
        {"Yes/No: Enter with the focus back on Yes", TMsgButtons::YesNo,
         [](QWidget* box) {
             // The second Tab comes back to Yes, so focus cycles over the two buttons alone.
             Press(box, Qt::Key_Tab);
             Press(box, Qt::Key_Tab);
             EXPECT_EQ(QApplication::focusWidget(), box->findChild<QPushButton*>("Yes"));
             Press(box, Qt::Key_Return);
         },
         kIdYes},
        {"Yes/No: Enter with no button focused", TMsgButtons::YesNo,
         [](QWidget* box) {
             // With no push button focused, Enter falls to the box's own answer: Yes for a Yes/No
             // box.
             box->findChild<QPushButton*>("Yes")->clearFocus();
             EXPECT_EQ(qobject_cast<QPushButton*>(QApplication::focusWidget()), nullptr);
             Press(box, Qt::Key_Return);
         },
         kIdYes},
        {"OK: Enter with no button focused", TMsgButtons::Ok,
         [](QWidget* box) {
             box->findChild<QPushButton*>("OK")->clearFocus();
             Press(box, Qt::Key_Return);
         },
         kIdOk},
        // A button's letter presses it without Alt (Shift does not matter), wherever the
        // focus stands.
        {"Yes/No: Y", TMsgButtons::YesNo, key(Qt::Key_Y), kIdYes},
        {"Yes/No: N", TMsgButtons::YesNo, key(Qt::Key_N), kIdNo},
        {"Yes/No: Shift+N", TMsgButtons::YesNo, key(Qt::Key_N, Qt::ShiftModifier), kIdNo},
        {"Yes/No: Y with the focus on No", TMsgButtons::YesNo,
         [](QWidget* box) {
             Press(box, Qt::Key_Tab);
             Press(box, Qt::Key_Y);
         },
         kIdYes},
        {"Yes/No: O is no button's letter", TMsgButtons::YesNo,
         [](QWidget* box) {
             Press(box, Qt::Key_O);
             // The wait lets the event loop run, so a box wrongly closed by O would already be
             // hidden when isVisible is checked. N then closes it so WithModalBox can return.
             QTest::qWait(50);
             EXPECT_TRUE(box->isVisible());
             Press(box, Qt::Key_N);
         },
         kIdNo},
        {"OK: O", TMsgButtons::Ok, key(Qt::Key_O), kIdOk},
        {"OK: Y is no button's letter", TMsgButtons::Ok,
         [](QWidget* box) {
             Press(box, Qt::Key_Y);
             QTest::qWait(50);
             EXPECT_TRUE(box->isVisible());
             Press(box, Qt::Key_O);
         },
         kIdOk},
    };
    return cases;
}

// The parameter is only an index into AnswerCases.
class AnswerTest : public MessageBoxTest, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(AnswerTest, KeysAndButtonsGiveTheirAnswers) {
    const AnswerCase& c = AnswerCases()[GetParam()];
    SCOPED_TRACE(c.what);
    // After any answer, including Cancel from the close button, the main form must still be shown.
    EXPECT_EQ(Show("設定を変更してもよろしいですか？", TMsgKind::Information, c.buttons, c.act), c.answer);
    EXPECT_TRUE(form_->isVisible());
}

// Range(0, size) yields each index once; AnswerCases is built here, at instantiation.
INSTANTIATE_TEST_SUITE_P(Cases, AnswerTest, ::testing::Range(0, int(AnswerCases().size())));

// Each kind maps to a title and one of the style's standard message-box pixmaps.
TEST_F(MessageBoxTest, KindsGiveTitleAndIcon) {
    struct Row {
        TMsgKind kind;
        const char* title;
        QStyle::StandardPixmap icon;
    };
    const Row rows[] = {
        {TMsgKind::Warning, "警告", QStyle::SP_MessageBoxWarning},
        {TMsgKind::Error, "エラー", QStyle::SP_MessageBoxCritical},
        {TMsgKind::Information, "情報", QStyle::SP_MessageBoxInformation},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        Show("テキスト", row.kind, TMsgButtons::Ok, [&](QWidget* box) {
            EXPECT_EQ(box->windowTitle(), U(row.title));
            auto* icon = box->findChild<QLabel*>("Icon");
            EXPECT_NE(icon, nullptr);
            if (icon) {
                const int size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
                // The expected image uses the style's message-box icon size, so the label's pixmap
                // must be rendered at exactly that size to compare equal pixel by pixel.
                const QImage expected = box->style()->standardIcon(row.icon, nullptr, box).pixmap(size, size).toImage();
                EXPECT_EQ(icon->pixmap().toImage(), expected);
                // The icon stands left of the text.
                EXPECT_LT(icon->geometry().right(), box->findChild<QLabel*>("Text")->geometry().left());
            }
            // Return closes the box so the loop moves on to the next row.
            Press(box, Qt::Key_Return);
        });
    }
}

TEST_F(MessageBoxTest, ButtonRowsAndCaptions) {
    struct Row {
        TMsgButtons buttons;
        QStringList captions;
    };
    const Row rows[] = {
        {TMsgButtons::YesNo, {U("はい(&Y)"), U("いいえ(&N)")}},
        {TMsgButtons::Ok, {U("OK")}},
    };
    for (const Row& row : rows) {
        Show("テキスト", TMsgKind::Information, row.buttons, [&](QWidget* box) {
            const QList<QPushButton*> buttons = ButtonsInRow(box);
            QStringList captions;
            for (QPushButton* b : buttons) {
                captions << b->text();
                // No button is a Qt default, so Enter's answer comes from the box's own handling
                // tested in AnswerCases.
                EXPECT_FALSE(b->autoDefault());
                EXPECT_FALSE(b->isDefault());
                // One row below the text.
                EXPECT_GT(b->y(), box->findChild<QLabel*>("Text")->geometry().bottom());
                EXPECT_EQ(b->y(), buttons.front()->y());
            }
            EXPECT_EQ(captions, row.captions);
            // The row is centred in the box.
            const int left = buttons.front()->x();
            // QRect::right() is left + width - 1, hence the extra 1. For example, width 300 with
            // the last button ending at 199 gives a right margin of 100. The test allows 1 pixel
            // for an odd leftover.
            const int right = box->width() - 1 - buttons.back()->geometry().right();
            EXPECT_LE(std::abs(left - right), 1);
            // The default button has the focus.
            EXPECT_EQ(QApplication::focusWidget(), buttons.front());
            // Esc closes both button sets: OK gives kIdOk and Yes/No gives kIdNo.
            Press(box, Qt::Key_Escape);
        });
    }
}

// Both kinds of box and the failure box: the window's font, buttons with text only, and a
// title bar with the close button alone.
void ExpectPlatformLook(QWidget* box, const QFont& windowFont) {
    EXPECT_EQ(box->font().family(), windowFont.family());
    // QFont::pixelSize returns -1 for a font set in points, so then both sides must be -1.
    EXPECT_EQ(box->font().pixelSize(), windowFont.pixelSize());
    for (QLabel* label : box->findChildren<QLabel*>()) EXPECT_EQ(label->font().family(), windowFont.family());
    const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    // Guards against an empty loop passing without checking any button.
    EXPECT_FALSE(buttons.isEmpty());
    for (QPushButton* b : buttons) {
        EXPECT_TRUE(b->icon().isNull()) << b->text().toStdString();
        EXPECT_EQ(b->font().family(), windowFont.family());
    }
    const Qt::WindowFlags flags = box->windowFlags();
    // CustomizeWindowHint must be set so that only the listed title-bar hints apply.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
}

TEST_F(MessageBoxTest, BoxesLookLikeTheWindow) {
    for (TMsgButtons buttons : {TMsgButtons::Ok, TMsgButtons::YesNo}) {
        Show("テキスト", TMsgKind::Warning, buttons, [&](QWidget* box) {
            ExpectPlatformLook(box, form_->font());
            Press(box, Qt::Key_Escape);
        });
    }
}

TEST_F(MessageBoxTest, TextBreaksAtCarriageReturnsAndWrapsAtHalfTheScreen) {
    // Half of the full screen width; the centring check below uses the available geometry instead.
    const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
    // A bare \r and a \r\n must each become one line break, giving three lines.
    Show("一行目\r二行目\r\n三行目", TMsgKind::Warning, TMsgButtons::Ok, [&](QWidget* box) {
        auto* text = box->findChild<QLabel*>("Text");
        EXPECT_EQ(ShownText(text).text, U("一行目\n二行目\n三行目"));
        EXPECT_LT(text->width(), half);
        EXPECT_GE(text->height(), 3 * text->fontMetrics().height());
        Press(box, Qt::Key_Return);
    });

    std::string longText;
    // Twelve repeats make the text wider than half the screen, so the label must be capped at
    // exactly half and wrap onto at least two lines.
    for (int i = 0; i < 12; ++i) longText += "フレームの同期方法を確認してください。";
    Show(longText, TMsgKind::Warning, TMsgButtons::Ok, [&](QWidget* box) {
        auto* text = box->findChild<QLabel*>("Text");
        EXPECT_EQ(text->width(), half);
        EXPECT_GE(text->height(), 2 * text->fontMetrics().height());
        EXPECT_TRUE(text->wordWrap());
        // The box is centred on the screen.
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // Allows 4 pixels of Manhattan distance for rounding between the frame and the screen
        // centre.
        EXPECT_LE((box->frameGeometry().center() - centre).manhattanLength(), 4);
        Press(box, Qt::Key_Return);
    });
}

TEST_F(MessageBoxTest, MainWindowTakesNoInputWhileABoxIsOpen) {
    QWindow* window = form_->windowHandle();
    // Cancel's centre in form coordinates, which are the window's coordinates for this top-level
    // form.
    const QPoint cancel = ui().BtnCancel->mapTo(form_.get(), ui().BtnCancel->rect().center());
    Show("テキスト", TMsgKind::Information, TMsgButtons::YesNo, [&](QWidget* box) {
        EXPECT_EQ(QApplication::activeModalWidget(), box);
        // A click on Cancel while the box is modal must neither hide the form nor close the box.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, cancel);
        QApplication::processEvents();
        EXPECT_TRUE(form_->isVisible());
        EXPECT_TRUE(box->isVisible());
        Press(box, Qt::Key_Escape);
    });
    EXPECT_TRUE(form_->isVisible());
    // The same click reaches the window once the box is gone.
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, cancel);
    QApplication::processEvents();
    EXPECT_FALSE(form_->isVisible());
}

TEST_F(MessageBoxTest, FailureBoxIsThePlatformBoxWithTheApplicationTitle) {
    WithModalBox(
        [&] {
            // The mode page is made current, and onDispatch throws, so pressing Setup ends in the
            // failure box. The lambda returns 0 because there is no answer to check.
            form_->SetActivePageByProgram(ui().TabSheetMode);
            host_.onDispatch = [](const std::string&) { throw std::runtime_error("'TimeSource' の設定に失敗しました"); };
            QTest::mouseClick(ui().BtnSetup, Qt::LeftButton);
            return 0;
        },
        [&](QWidget* widget) {
            // qobject_cast checks that the failure box is a QMessageBox, not the tool's own box.
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), "QuillTool 2");
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            // The shown text ends with a period that the thrown message lacks.
            EXPECT_EQ(box->text(), U("'TimeSource' の設定に失敗しました."));
            ASSERT_EQ(box->buttons().size(), 1);
            EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
            EXPECT_EQ(QApplication::activeModalWidget(), box);
            EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            ExpectPlatformLook(box, form_->font());
            Press(box, Qt::Key_Return);
        });
    // The throwing handler is removed so the Cancel click below does not fail again.
    host_.onDispatch = nullptr;
    // After OK the window goes on.
    EXPECT_TRUE(form_->isVisible());
    QTest::mouseClick(ui().BtnCancel, Qt::LeftButton);
    EXPECT_FALSE(form_->isVisible());
}
