// The main window: layout, texts, page changes, Setup/Reset/Cancel, keyboard, failures.
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QWheelEvent>
#include <map>
#include <memory>

#include "support/FormHarness.h"
#include "platform/CodePage.h"
#include "platform/Shell.h"
#include "resources/StringTable.h"
#include "shell/Application.h"
#include "storage/Errors.h"
#include "support/Installation.h"

using namespace testing_support;
using shell::TForm1;

namespace {

// Looks up a control by object name, as the layout's names list them. The window itself is checked
// first because findChild searches only descendants and would never return the form. Otherwise it
// returns the first descendant with that name, or nullptr when none exists.
QWidget* Control(TForm1& form, const char* name) {
    if (form.objectName() == QLatin1String(name)) return &form;
    return form.findChild<QWidget*>(QLatin1String(name));
}

// A control's name as the tab order knows it (the tab row stands for the page control).
QString FocusName(TForm1& form, QWidget* w) {
    // A null focus widget becomes "(none)", so a focus walk that loses the focus still adds a
    // comparable entry instead of dereferencing null.
    if (!w) return QStringLiteral("(none)");
    // The tab row is the widget that actually takes focus inside the tab widget. It is reported
    // under the tab widget's layout name so the expected lists can use the layout's names only.
    if (w == Controls(form).PageControl1->tabBar()) return QStringLiteral("PageControl1");
    return w->objectName();
}

// How a row's size is checked. Exact compares the whole size with the layout. FollowsText compares
// it with sizeHint, for labels sized by their text. AtLeast wants a width no smaller than both the
// layout and the hint, and the layout's height exactly.
enum class Size { Exact, FollowsText, AtLeast };

// One control of the layout. Kind is compared with the exact meta-object class name, so a subclass
// would not match. Parent is the direct parent's object name. Geometry is relative to that parent.
struct LayoutRow {
    const char* name;
    const char* kind;
    const char* parent;
    QRect geometry;
    Size size;
    const char* text;  // the layout's text, "&" marking the accelerator; nullptr: none
};

// Every control of the window as the layout places it.
const LayoutRow kLayout[] = {
    {"PageControl1", "QTabWidget", "Form1", {0, 0, 472, 337}, Size::Exact, nullptr},
    {"BtnSetup", "QPushButton", "Form1", {232, 344, 75, 25}, Size::Exact, "設定(&S)"},
    {"BtnCancel", "QPushButton", "Form1", {312, 344, 75, 25}, Size::Exact, "キャンセル"},
    {"BtnReset", "QPushButton", "Form1", {392, 344, 75, 25}, Size::Exact, "リセット(&R)"},
    {"LblVGA", "QLabel", "TabSheetEasy", {8, 48, 39, 12}, Size::FollowsText, "LblVGA"},
    {"ComboVGA", "QComboBox", "TabSheetEasy", {16, 64, 432, 20}, Size::Exact, nullptr},
    {"Panel2", "QFrame", "TabSheetEasy", {8, 96, 449, 201}, Size::Exact, nullptr},
    {"LblCaution98", "QLabel", "Panel2", {8, 8, 66, 12}, Size::FollowsText, "LblCaution98"},
    {"LblPerformanceClass", "QLabel", "TabSheetDetail", {8, 8, 88, 12}, Size::FollowsText, "デコード方式(&D) :"},
    {"ComboPerformanceClass", "QComboBox", "TabSheetDetail", {16, 24, 432, 20}, Size::Exact, nullptr},
    {"LblBobWeave", "QLabel", "TabSheetDetail", {8, 56, 71, 12}, Size::FollowsText, "描画方法(&W) :"},
    {"ComboBobWeave", "QComboBox", "TabSheetDetail", {16, 72, 432, 20}, Size::Exact, nullptr},
    {"LblSurfaceFlipMode", "QLabel", "TabSheetDetail", {8, 104, 176, 12}, Size::FollowsText,
     "デコード用バッファの取得方法(&B) :"},
    {"ComboSurfaceFlipMode", "QComboBox", "TabSheetDetail", {16, 120, 432, 20}, Size::Exact, nullptr},
    {"LblSurfaceFlipPosition", "QLabel", "TabSheetDetail", {8, 152, 125, 12}, Size::FollowsText,
     "フレームの同期方法(&F) :"},
    {"ComboSurfaceFlipPosition", "QComboBox", "TabSheetDetail", {16, 168, 432, 20}, Size::Exact, nullptr},
    {"Panel1", "QFrame", "TabSheetDetail", {8, 200, 448, 105}, Size::Exact, nullptr},
    {"CheckDVDMax", "QCheckBox", "Panel1", {240, 8, 176, 17}, Size::AtLeast, "G400オプション(&4)"},
    {"CheckUseIgnoreDirectBob", "QCheckBox", "Panel1", {240, 56, 176, 17}, Size::AtLeast, "Bob禁止(&I)"},
    {"CheckDSUseDisplayThread", "QCheckBox", "TabSheetDetail", {16, 208, 216, 17}, Size::AtLeast,
     "ビデオ出力を許可する(&O)"},
    {"CheckIgnoreDownscalingCaps", "QCheckBox", "TabSheetDetail", {16, 232, 216, 17}, Size::AtLeast,
     "DirectDrawスケーリングを禁止する(&S)"},
    {"CheckAlwaysNeedsColorKey", "QCheckBox", "TabSheetDetail", {16, 256, 216, 17}, Size::AtLeast,
     "オーバレイにカラーキーを使用する(&C)"},
    {"CheckInvertFlipOddEven", "QCheckBox", "TabSheetDetail", {16, 280, 216, 17}, Size::AtLeast, "i740オプション(&7)"},
    {"CheckSynchronizeFieldFlips", "QCheckBox", "TabSheetDetail", {248, 232, 176, 17}, Size::AtLeast,
     "Rage ProのM.C.を使用する(&M)"},
    {"CheckTimeSource", "QCheckBox", "TabSheetDetail", {248, 280, 176, 17}, Size::AtLeast, "ノートPC(&N)"},
    {"GbMode", "QGroupBox", "TabSheetMode", {8, 16, 441, 273}, Size::Exact, "GbMode"},
    {"RdNormalMode", "QRadioButton", "GbMode", {16, 24, 113, 17}, Size::AtLeast, "RdNormalMode"},
    {"LblNormalMode", "QLabel", "GbMode", {32, 44, 393, 12}, Size::Exact, "LblNormalMode"},
    {"RdNativeMode", "QRadioButton", "GbMode", {16, 72, 113, 17}, Size::AtLeast, "RdNativeMode"},
    {"LblNativeMode", "QLabel", "GbMode", {32, 92, 393, 25}, Size::Exact, "LblNativeMode"},
};

// The text with its accelerator marks taken out, and the marked character.
std::pair<QString, QString> SplitAccelerator(const QString& text) {
    // Walks the text once. Each '&' that has a following character is dropped from the plain text,
    // and that character goes to both strings. Example: "設定(&S)" gives plain "設定(S)" and marked
    // "S". A trailing '&' has nothing after it, so it stays in the plain text.
    QString plain, marked;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            marked += text[++i];
        }
        plain += text[i];
    }
    return {plain, marked};
}

}  // namespace

// Checks the window type and hints, the fixed size, the title and the background. Then it checks
// that neither Return nor Escape has any window-level effect.
TEST_F(FormTest, WindowIsAFixedDialogAtItsLayoutPlace) {
    TForm1& form = *form_;
    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_TRUE(form.isWindow());
    const Qt::WindowFlags flags = form.windowFlags();
    // Masking with Qt::WindowType_Mask compares the window type alone, so the form must be exactly
    // a Dialog and not a plain Window or Tool.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);  // only the hints asked for
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    // Equal minimum and maximum sizes pin the window at 472x376, so the user cannot resize it.
    EXPECT_EQ(form.minimumSize(), QSize(472, 376));
    EXPECT_EQ(form.maximumSize(), QSize(472, 376));
    EXPECT_EQ(form.windowTitle(), U("Software Quillarion 2000メンテナンス ツール"));
    // The window background uses the button-face colour, not the palette's default window colour.
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));

    ShowActive();
    // The outer frame position is checked only after ShowActive, because the frame geometry is
    // settled only once the window is shown.
    EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(192, 107));
    EXPECT_EQ(form.size(), QSize(472, 376));
    // The layout leaves the mode page active until start-up makes the easy page active.
    EXPECT_EQ(Controls(form).PageControl1->currentWidget(), Controls(form).TabSheetMode);
    // None of the three push buttons is default or auto-default. A dialog therefore has no button
    // that Return would press implicitly.
    for (QPushButton* button : {Controls(form).BtnSetup, Controls(form).BtnCancel, Controls(form).BtnReset}) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    // Enter and Esc mean nothing to the window.
    QSignalSpy setup(Controls(form).BtnSetup, &QAbstractButton::clicked);
    // The focus goes to the tab row, a control that ignores Return and Escape itself. Any reaction
    // to those keys would then have to come from the window.
    Controls(form).PageControl1->tabBar()->setFocus();
    Key(Qt::Key_Return);
    Key(Qt::Key_Escape);
    // The window is still shown after Escape, so Escape did not reject or close the dialog.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(setup.count(), 0);
    EXPECT_TRUE(operations_.empty());
}

// The button-face colour everywhere, the tab pages included, and the tool's own icon.
TEST_F(FormTest, PagesShowTheButtonFaceAndTheWindowItsIcon) {
    ShowActive();
    const QColor face = form_->palette().color(QPalette::Button);
    // Each page is made active in turn and the whole window is grabbed, so the pixels come from
    // the page actually on show.
    for (QWidget* page : {ui().TabSheetEasy, ui().TabSheetDetail, ui().TabSheetMode}) {
        form_->SetActivePageByProgram(page);
        const QImage shot = form_->grab().toImage();
        // A spot of the page that no control covers, and one of the window below the pages.
        const QPoint spot = page->mapTo(form_.get(), QPoint(page->width() - 4, 4));
        EXPECT_EQ(shot.pixelColor(spot), face) << page->objectName().toStdString();
        // The pages end at y=337 and the buttons start at x=232, so the point (4, 372) lies in
        // bare window area below the pages.
        EXPECT_EQ(shot.pixelColor(QPoint(4, form_->height() - 4)), face);
    }

    const QIcon icon = form_->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // The icon is rendered at 32x32, so (3, 16) is on the left edge at half height.
    const QImage image = icon.pixmap(32, 32).toImage();
    ASSERT_FALSE(image.isNull());
    // Drawn, not an empty square: the monitor's frame colour in the middle of the left edge.
    EXPECT_EQ(image.pixelColor(3, 16), QColor("#2b4a7a"));
}

TEST_F(FormTest, EveryControlUsesTheWindowFont) {
    const QFont font = form_->font();
    // The family the window asks for. QFontInfo below shows which installed font actually matched
    // it.
    EXPECT_EQ(font.family(), U("ＭＳ Ｐゴシック"));
    // pixelSize returns -1 for a font sized in points, so this also shows the size was set in
    // pixels.
    EXPECT_EQ(font.pixelSize(), 12);
    // The substitution reaches a real Japanese font, not a fallback.
    EXPECT_EQ(QFontInfo(font).family(), "IPAPGothic");
    for (QWidget* w : form_->findChildren<QWidget*>()) {
        if (w->isWindow()) continue;  // the drop-down lists' popups
        // Every non-window widget must carry the window's family and pixel size, whether it
        // inherited them or had them set.
        EXPECT_EQ(w->font().family(), font.family()) << w->objectName().toStdString();
        EXPECT_EQ(w->font().pixelSize(), 12) << w->objectName().toStdString();
    }
}

// Every text of the window is in the installed font, so the window's controls look up no
// fallback fonts for them.
TEST_F(FormTest, WindowTextsNeedNoOtherFont) {
    using resources::StrId;
    const QFont own = shell::OwnTextFont();
    // With NoFontMerging, Qt takes no glyphs from other fonts. A character missing from this font
    // would draw as an empty box, so every character is checked below.
    ASSERT_TRUE(own.styleStrategy() & QFont::NoFontMerging);
    const QFontMetrics metrics(own);
    // Walks every string id from FormCaption to LblNativeMode inclusive, loading each one as
    // UTF-8.
    for (int id = static_cast<int>(StrId::FormCaption); id <= static_cast<int>(StrId::LblNativeMode); ++id) {
        const QString text = QString::fromUtf8(resources::LoadStrUtf8(static_cast<StrId>(id)));
        // toUcs4 yields whole code points, so a character outside the basic plane is checked once
        // rather than as two surrogate halves. Control characters below U+0020, such as line
        // breaks, are skipped because they draw no glyph.
        for (const char32_t c : text.toUcs4())
            if (c >= 0x20) EXPECT_TRUE(metrics.inFontUcs4(c)) << text.toStdString() << " U+" << std::hex << static_cast<unsigned>(c);
    }
    // The window's own font also has merging off, so controls that inherit it do not fall back
    // either.
    EXPECT_TRUE(form_->font().styleStrategy() & QFont::NoFontMerging);
}

TEST_F(FormTest, ControlsStandWhereTheLayoutPutsThem) {
    TForm1& form = *form_;
    ShowEveryPage();
    for (const LayoutRow& row : kLayout) {
        // Failures inside the loop are tagged with the row's control name.
        SCOPED_TRACE(row.name);
        QWidget* w = Control(form, row.name);
        ASSERT_NE(w, nullptr);
        // EXPECT_STREQ compares the class name strings; comparing the char pointers would fail
        // even for equal names.
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        ASSERT_NE(w->parentWidget(), nullptr);
        // Only the direct parent is compared, so a control moved into an extra container widget
        // fails here even if it looks the same on screen.
        EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
        EXPECT_EQ(w->pos(), row.geometry.topLeft());
        switch (row.size) {
        case Size::Exact:
            EXPECT_EQ(w->size(), row.geometry.size());
            break;
        case Size::FollowsText:
            EXPECT_EQ(w->size(), w->sizeHint());
            break;
        case Size::AtLeast:
            // Never narrower than the layout, and wide enough for the whole text.
            EXPECT_GE(w->width(), row.geometry.width());
            EXPECT_GE(w->width(), w->sizeHint().width());
            // AtLeast rows may grow in width for their text, but never in height.
            EXPECT_EQ(w->height(), row.geometry.height());
            break;
        }
        // Rows with a null text, such as the tab widget, combos and panels, skip the text checks.
        if (!row.text) continue;
        const QString text = U(row.text);
        // Labels are checked by what they draw. For example, "デコード方式(&D) :" must show as
        // "デコード方式(D) :" with only "D" underlined. A label that showed the '&' or left the letter
        // plain would fail.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const auto [plain, marked] = SplitAccelerator(text);
            const Shown shown = ShownText(label);
            EXPECT_EQ(shown.text, plain);
            EXPECT_EQ(shown.underlined, marked);
            // With no buddy, a label's underlined letter moves the focus nowhere;
            // LabelAcceleratorsLeadNowhere checks that with keys.
            EXPECT_EQ(label->buddy(), nullptr);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(group->title(), text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // Buttons keep the '&' in their text, where Qt takes it as the button's own mnemonic.
            // None of them starts checked.
            EXPECT_EQ(button->text(), text);
            EXPECT_FALSE(button->isChecked());
        }
    }

    // Before start-up texts, the third tab still shows its object name as its text.
    const std::pair<QWidget*, const char*> pages[] = {
        {Controls(form).TabSheetEasy, "簡単設定"}, {Controls(form).TabSheetDetail, "詳細設定"}, {Controls(form).TabSheetMode, "TabSheetMode"}};
    ASSERT_EQ(Controls(form).PageControl1->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Controls(form).PageControl1->widget(i), pages[i].first);
        EXPECT_EQ(Controls(form).PageControl1->tabText(i), U(pages[i].second));
    }
    for (QComboBox* combo : {Controls(form).ComboVGA, Controls(form).ComboPerformanceClass, Controls(form).ComboBobWeave, Controls(form).ComboSurfaceFlipMode,
                             Controls(form).ComboSurfaceFlipPosition}) {
        // The lists start empty and read-only; their items come only from a page load.
        EXPECT_FALSE(combo->isEditable());
        EXPECT_EQ(combo->count(), 0);
    }
    for (QFrame* panel : {Controls(form).Panel1, Controls(form).Panel2}) {
        // Both panels draw a raised panel frame.
        EXPECT_EQ(panel->frameShape(), QFrame::Panel);
        EXPECT_EQ(panel->frameShadow(), QFrame::Raised);
    }
    // These two labels have a fixed layout size, so wrapping is needed to fit their longer texts.
    EXPECT_TRUE(Controls(form).LblNormalMode->wordWrap());
    EXPECT_TRUE(Controls(form).LblNativeMode->wordWrap());
}

TEST_F(FormTest, PanelLiesBehindTheEightCheckBoxes) {
    ShowActive();
    form_->SetActivePageByProgram(ui().TabSheetDetail);
    QApplication::processEvents();
    // findChildren is recursive. That counts the six check boxes placed on the page and the two
    // inside Panel1, eight in all.
    const QList<QCheckBox*> boxes = ui().TabSheetDetail->findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 8);
    for (QCheckBox* box : boxes) {
        // childAt returns the deepest widget at the point. Panel1 (8,200, 448x105) overlaps the
        // six page-level boxes at y 208 to 297. Getting the box back means the panel is stacked
        // below it.
        const QPoint centre = box->mapTo(ui().TabSheetDetail, box->rect().center());
        EXPECT_EQ(ui().TabSheetDetail->childAt(centre), box) << box->objectName().toStdString();
    }
}

TEST_F(FormTest, TabOrderRunsByTheLayoutNumbers) {
    // The order mixes controls of all pages, as set by the layout numbers. Pages, buttons and the
    // tab row share one chain.
    const QStringList expected = {
        "PageControl1",  "ComboVGA",        "ComboPerformanceClass",      "ComboSurfaceFlipMode",
        "CheckDSUseDisplayThread",          "ComboBobWeave",              "CheckIgnoreDownscalingCaps",
        "CheckAlwaysNeedsColorKey",         "CheckInvertFlipOddEven",     "ComboSurfaceFlipPosition",
        "CheckDVDMax",   "CheckUseIgnoreDirectBob",                       "CheckSynchronizeFieldFlips",
        "CheckTimeSource", "RdNormalMode",  "RdNativeMode",               "BtnSetup",
        "BtnCancel",     "BtnReset"};
    QStringList chain;
    // The static focus chain is walked from the tab row, which stands for the tab widget.
    QWidget* start = ui().PageControl1->tabBar();
    QWidget* w = start;
    do {
        const QString name = FocusName(*form_, w);
        // Counts only widgets that take Tab focus and have no focus proxy, and names the expected
        // list knows. Inner widgets of the tab widget and combos are left out.
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && expected.contains(name))
            chain << name;
        w = w->nextInFocusChain();
    } while (w && w != start);
    EXPECT_EQ(chain, expected);

    // As typed on the detail page: only the visible page's controls are reached.
    ShowActive();
    form_->SetActivePageByProgram(ui().TabSheetDetail);
    ui().PageControl1->tabBar()->setFocus();
    QApplication::processEvents();
    // The first entry is where the walk starts, the tab row itself.
    QStringList walked{FocusName(*form_, QApplication::focusWidget())};
    // The detail page holds twelve focusable controls. With the tab row and three buttons that
    // makes sixteen stops, so sixteen Tabs should end back on the tab row. Controls of the hidden
    // pages are passed over.
    for (int i = 0; i < 16; ++i) {
        Key(Qt::Key_Tab);
        walked << FocusName(*form_, QApplication::focusWidget());
    }
    const QStringList detailWalk = {
        "PageControl1",  "ComboPerformanceClass",      "ComboSurfaceFlipMode",     "CheckDSUseDisplayThread",
        "ComboBobWeave", "CheckIgnoreDownscalingCaps", "CheckAlwaysNeedsColorKey", "CheckInvertFlipOddEven",
        "ComboSurfaceFlipPosition", "CheckDVDMax",     "CheckUseIgnoreDirectBob",  "CheckSynchronizeFieldFlips",
        "CheckTimeSource", "BtnSetup",  "BtnCancel",   "BtnReset",                 "PageControl1"};
    EXPECT_EQ(walked, detailWalk);
}

TEST_F(FormTest, StartupTextsReplaceTheLayoutTexts) {
    TForm1& form = *form_;
    // Calls the private caption step directly, since a window built on the empty store stops
    // start-up before it.
    shell::TForm1TestAccess::SetCaptions(form);
    ShowEveryPage();
    EXPECT_EQ(form.windowTitle(), U("QuillTool Ver.2"));
    EXPECT_EQ(Controls(form).PageControl1->tabText(0), U("簡易設定"));
    EXPECT_EQ(Controls(form).PageControl1->tabText(1), U("詳細設定"));
    EXPECT_EQ(Controls(form).PageControl1->tabText(2), U("動作モード設定"));
    EXPECT_EQ(Controls(form).GbMode->title(), U("動作モード"));

    // Expected button texts still contain the '&' that marks each mnemonic.
    const std::pair<const char*, const char*> buttons[] = {
        {"BtnSetup", "設定(&S)"},
        {"BtnCancel", "キャンセル"},
        {"BtnReset", "リセット(&R)"},
        {"CheckDSUseDisplayThread", "ビデオ出力を許可する(&O)"},
        {"CheckIgnoreDownscalingCaps", "DirectDrawスケーリングを禁止する(&S)"},
        {"CheckAlwaysNeedsColorKey", "オーバレイにカラーキーを使用する(&C)"},
        {"CheckInvertFlipOddEven", "i740オプション(&7)"},
        {"CheckDVDMax", "G400オプション(&4)"},
        {"CheckSynchronizeFieldFlips", "Rage ProのM.C.を使用する(&M)"},
        {"CheckUseIgnoreDirectBob", "Bob禁止(&I)"},
        {"CheckTimeSource", "ノートPC(&N)"},
        {"RdNormalMode", "ノーマルモード"},
        {"RdNativeMode", "ネイティブモード"},
    };
    for (const auto& [name, text] : buttons) {
        auto* button = qobject_cast<QAbstractButton*>(Control(form, name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), U(text)) << name;
        // Push buttons keep their fixed 75-pixel width, so their drawn text without the '&' must
        // leave at least eight pixels of margin. Check boxes and radio buttons may widen, so they
        // only need to reach their size hint.
        if (qobject_cast<QPushButton*>(button))
            EXPECT_LT(button->fontMetrics().horizontalAdvance(SplitAccelerator(button->text()).first), button->width() - 8)
                << name << ": text cut off";
        else
            EXPECT_GE(button->width(), button->sizeHint().width()) << name << ": text cut off";
    }

    // Labels: the trailing " :" is gone, the accelerator is drawn underlined.
    struct LabelRow {
        const char* name;
        const char* shown;
        const char* underlined;
    };
    // Labels with an accelerator lose " :" and show their letter underlined. LblVGA has no
    // accelerator, keeps " :" and underlines nothing.
    const LabelRow labels[] = {
        {"LblVGA", "使用しているVGA :", ""},
        {"LblPerformanceClass", "デコード方式(D)", "D"},
        {"LblBobWeave", "描画方法(W)", "W"},
        {"LblSurfaceFlipMode", "デコード用バッファの取得方法(B)", "B"},
        {"LblSurfaceFlipPosition", "フレームの同期方法(F)", "F"},
        {"LblNormalMode", "QuillPlayerのデフォルトモードです。通常はこちらを選択してください。", ""},
        {"LblNativeMode", "逆転再生、可変速早送り、巻き戻し等が可能ですが、非常に負荷が大きくなります。", ""},
    };
    for (const LabelRow& row : labels) {
        auto* label = qobject_cast<QLabel*>(Control(form, row.name));
        ASSERT_NE(label, nullptr) << row.name;
        const Shown shown = ShownText(label);
        EXPECT_EQ(shown.text, U(row.shown)) << row.name;
        EXPECT_EQ(shown.underlined, U(row.underlined)) << row.name;
    }
    // Auto-sized labels follow their new text; the fixed ones keep the layout's size.
    EXPECT_EQ(Controls(form).LblVGA->size(), Controls(form).LblVGA->sizeHint());
    // The start-up text is wider than the layout's 39 pixels, so the label must have grown with
    // it.
    EXPECT_GT(Controls(form).LblVGA->width(), 39);
    // LblNativeMode keeps its fixed 393x25 and relies on word wrap for the longer text.
    EXPECT_EQ(Controls(form).LblNativeMode->size(), QSize(393, 25));

    // The caution: a line, an empty line, then the indented sentence.
    const QStringList lines = ShownText(Controls(form).LblCaution98).text.split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], U("ご注意 :"));
    EXPECT_EQ(lines[1], QString());
    const QString sentence = U("簡単設定でうまくいかない場合は詳細設定をお試しください。");
    ASSERT_TRUE(lines[2].endsWith(sentence));
    // The indent is whatever comes before the sentence. It must be present and made only of
    // whitespace; no-break spaces already show as blanks here.
    const QString indent = lines[2].left(lines[2].size() - sentence.size());
    EXPECT_FALSE(indent.isEmpty());
    EXPECT_TRUE(indent.trimmed().isEmpty());
    EXPECT_EQ(Controls(form).LblCaution98->size(), Controls(form).LblCaution98->sizeHint());
    // Three lines, counting the empty one, need at least three line heights.
    EXPECT_GE(Controls(form).LblCaution98->height(), 3 * Controls(form).LblCaution98->fontMetrics().height());
}

// One user gesture that may change the page. Either act runs it, such as a click or wheel turn, or
// key and modifiers are typed to the window.
struct PageChangeCase {
    const char* what;
    int from;                           // page made active by the program first
    const char* focus;                  // control holding the focus
    std::function<void(TForm1&)> act;   // nullptr: a key
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int to;                             // page active afterwards
    std::vector<std::string> reloads;   // page operations run
};

// The parameter is an index into PageChangeCases(). Each case therefore runs in its own fixture,
// with a fresh window and empty records.
class PageChangeTest : public FormTest, public ::testing::WithParamInterface<int> {};

const char* const kPageLoads[] = {"LoadEasyPage", "LoadDetailPage", "LoadModePage"};

const std::vector<PageChangeCase>& PageChangeCases() {
    // Builds a closure that clicks the centre of tab index on the tab row.
    static const auto click = [](int index) {
        return [index](TForm1& form) {
            QTabBar* bar = Controls(form).PageControl1->tabBar();
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
        };
    };
    // Builds a closure that sends one wheel event straight to the tab row, over the current tab's
    // centre. The angle delta is (0, delta), so 120 is one notch up and -120 one notch down. There
    // is no pixel delta and no inversion.
    static const auto wheel = [](int delta) {
        return [delta](TForm1& form) {
            QTabBar* bar = Controls(form).PageControl1->tabBar();
            const QPointF at = bar->tabRect(bar->currentIndex()).center();
            QWheelEvent event(at, bar->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(bar, &event);
        };
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Built once on first call. INSTANTIATE_TEST_SUITE_P reads its size at registration, and every
    // test then indexes the same table.
    static const std::vector<PageChangeCase> cases = {
        {"click the detail tab", 0, "ComboVGA", click(1), {}, none, 1, {"LoadDetailPage"}},
        {"click the mode tab", 0, "ComboVGA", click(2), {}, none, 2, {"LoadModePage"}},
        {"click the easy tab", 2, "RdNormalMode", click(0), {}, none, 0, {"LoadEasyPage"}},
        {"click the tab already active", 1, "ComboBobWeave", click(1), {}, none, 1, {}},
        {"Ctrl+Tab from a list", 0, "ComboVGA", nullptr, Qt::Key_Tab, ctrl, 1, {"LoadDetailPage"}},
        {"Ctrl+Tab from a check box", 1, "CheckTimeSource", nullptr, Qt::Key_Tab, ctrl, 2, {"LoadModePage"}},
        {"Ctrl+Tab wraps to the first page", 2, "RdNormalMode", nullptr, Qt::Key_Tab, ctrl, 0, {"LoadEasyPage"}},
        {"Ctrl+Tab on the tab row", 0, "PageControl1", nullptr, Qt::Key_Tab, ctrl, 1, {"LoadDetailPage"}},
        {"Ctrl+Shift+Tab", 1, "ComboBobWeave", nullptr, Qt::Key_Backtab, ctrlShift, 0, {"LoadEasyPage"}},
        {"Ctrl+Shift+Tab wraps to the last page", 0, "ComboVGA", nullptr, Qt::Key_Backtab, ctrlShift, 2,
         {"LoadModePage"}},
        {"Ctrl+Tab while a button has the focus", 0, "BtnSetup", nullptr, Qt::Key_Tab, ctrl, 0, {}},
        {"Right on the tab row", 0, "PageControl1", nullptr, Qt::Key_Right, none, 1, {"LoadDetailPage"}},
        {"Left on the tab row", 2, "PageControl1", nullptr, Qt::Key_Left, none, 1, {"LoadDetailPage"}},
        {"Left on the first tab stays", 0, "PageControl1", nullptr, Qt::Key_Left, none, 0, {}},
        // The platform's tab control takes no wheel: a turn would reload the page and drop
        // unapplied choices.
        {"wheel down over the tab row", 0, "PageControl1", wheel(-120), {}, none, 0, {}},
        {"wheel up over the tab row", 1, "PageControl1", wheel(120), {}, none, 1, {}},
        {"Home on the tab row", 2, "PageControl1", nullptr, Qt::Key_Home, none, 0, {"LoadEasyPage"}},
        {"End on the tab row", 0, "PageControl1", nullptr, Qt::Key_End, none, 2, {"LoadModePage"}},
        {"Home on the first tab stays", 0, "PageControl1", nullptr, Qt::Key_Home, none, 0, {}},
    };
    return cases;
}

TEST_P(PageChangeTest, UserChangesReloadTheNewPage) {
    const PageChangeCase& c = PageChangeCases()[GetParam()];
    SCOPED_TRACE(c.what);
    TForm1& form = *form_;
    ShowActive();
    // The starting page is set by the program. The later check that nothing was recorded shows
    // such changes do not reload.
    form.SetActivePageByProgram(Controls(form).PageControl1->widget(c.from));
    // "PageControl1" means the tab row, the widget that really holds the tab widget's focus.
    QWidget* focus = std::string(c.focus) == "PageControl1" ? Controls(form).PageControl1->tabBar() : Control(form, c.focus);
    ASSERT_NE(focus, nullptr);
    focus->setFocus();
    QApplication::processEvents();
    // Without this, a key could reach a different widget and the case would test the wrong thing.
    ASSERT_EQ(QApplication::focusWidget(), focus);
    ASSERT_TRUE(operations_.empty()) << "a change by the program reloaded a page";

    if (c.act)
        c.act(form);
    else
        Key(c.key, c.modifiers);
    // Lets queued handling finish before the page and the recorded operations are read.
    QApplication::processEvents();

    EXPECT_EQ(Controls(form).PageControl1->currentIndex(), c.to);
    // A change to a new page records exactly that page's load. Staying put, even after a click on
    // the active tab, records nothing.
    EXPECT_EQ(operations_, c.reloads);
}

// The range end is exclusive, giving one test instance per table row.
INSTANTIATE_TEST_SUITE_P(Cases, PageChangeTest, ::testing::Range(0, int(PageChangeCases().size())));

TEST_F(FormTest, AClickOnATabLeavesTheFocusOnTheTabRow) {
    ShowActive();
    form_->SetActivePageByProgram(ui().TabSheetEasy);
    ui().ComboVGA->setFocus();
    QTabBar* bar = ui().PageControl1->tabBar();
    // Clicks the mode tab while the focus is in the easy page's list.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(2).center());
    EXPECT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetMode);
    // The click leaves the focus on the tab row, not on a control of the new page.
    EXPECT_EQ(QApplication::focusWidget(), bar);
    // So the arrow keys turn the pages next.
    Key(Qt::Key_Left);
    EXPECT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetDetail);
    EXPECT_EQ(QApplication::focusWidget(), bar);
}

// Enter and Space press the push button that has the focus, as on the platform; the window
// has no default button, so Enter anywhere else presses nothing.
TEST_F(FormTest, EnterAndSpacePressTheFocusedButtonOnly) {
    struct Row {
        const char* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* pressed;  // nullptr: no button
    };
    const Row rows[] = {
        {"BtnSetup", Qt::Key_Return, Qt::NoModifier, "BtnSetup"},
        {"BtnSetup", Qt::Key_Enter, Qt::KeypadModifier, "BtnSetup"},
        {"BtnSetup", Qt::Key_Space, Qt::NoModifier, "BtnSetup"},
        {"BtnCancel", Qt::Key_Return, Qt::NoModifier, "BtnCancel"},
        {"BtnCancel", Qt::Key_Space, Qt::NoModifier, "BtnCancel"},
        {"BtnReset", Qt::Key_Return, Qt::NoModifier, "BtnReset"},
        {"BtnReset", Qt::Key_Enter, Qt::KeypadModifier, "BtnReset"},
        {"BtnReset", Qt::Key_Space, Qt::NoModifier, "BtnReset"},
        {"ComboVGA", Qt::Key_Return, Qt::NoModifier, nullptr},
        {"PageControl1", Qt::Key_Return, Qt::NoModifier, nullptr},
        {"RdNormalMode", Qt::Key_Return, Qt::NoModifier, nullptr},
        {"CheckTimeSource", Qt::Key_Return, Qt::NoModifier, nullptr},
    };
    // Each row gets a new window, so click counts and visibility from an earlier row, where Cancel
    // or Reset hid the window, cannot carry over.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.focus) + " " + QKeySequence(row.key).toString().toStdString());
        host_.Clear();
        form_ = NewForm();
        ShowActive();
        TForm1& form = *form_;
        std::map<std::string, std::unique_ptr<QSignalSpy>> clicks;
        for (QPushButton* b : {ui().BtnSetup, ui().BtnCancel, ui().BtnReset})
            clicks[b->objectName().toStdString()] = std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked);
        QWidget* focus = std::string(row.focus) == "PageControl1" ? ui().PageControl1->tabBar() : Control(form, row.focus);
        // The mode page, or the page the focus lies on.
        form.SetActivePageByProgram(ui().TabSheetMode);
        for (QWidget* page = focus; page; page = page->parentWidget())
            if (ui().PageControl1->indexOf(page) >= 0) form.SetActivePageByProgram(page);
        focus->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        Key(row.key, row.modifiers);
        for (const auto& [name, spy] : clicks)
            EXPECT_EQ(spy->count(), row.pressed && name == row.pressed ? 1 : 0) << name;
        if (row.pressed && std::string(row.pressed) == "BtnSetup") {
            // With the mode page active, Setup applies that page only.
            EXPECT_EQ(operations_, std::vector<std::string>{"ApplyModePage"});
        }
        // Pressing Cancel or Reset here hides the window. Setup, and rows where nothing is
        // pressed, leave it shown.
        EXPECT_EQ(form.isVisible(), !(row.pressed && std::string(row.pressed) != "BtnSetup"));
    }
}

TEST_F(FormTest, ProgramPageChangesReloadNothing) {
    ShowActive();
    // The list ends on the easy page again, so the last program change returns to a page already
    // left.
    for (QWidget* page : {ui().TabSheetEasy, ui().TabSheetDetail, ui().TabSheetMode, ui().TabSheetEasy}) {
        form_->SetActivePageByProgram(page);
        EXPECT_EQ(ui().PageControl1->currentWidget(), page);
    }
    EXPECT_TRUE(operations_.empty());
    // The mark is gone afterwards: the user's next change reloads again.
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(operations_, std::vector<std::string>{"LoadDetailPage"});
}

TEST_F(FormTest, SwitchingBackToTheModePageDropsAnUnappliedChoice) {
    // An empty registry store: the mode page reads the normal mode.
    ShowActive();
    form_->SetActivePageByProgram(ui().TabSheetEasy);
    ui().PageControl1->tabBar()->setFocus();
    // Ctrl+Shift+Tab from the first page wraps to the last, the mode page, and loads it from the
    // store.
    Key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetMode);
    EXPECT_TRUE(ui().RdNormalMode->isChecked());
    // A choice made on the page but never applied with Setup.
    ui().RdNativeMode->setChecked(true);
    // Away to the easy page and back (the detail page would fail to load from an empty
    // store).
    ui().PageControl1->tabBar()->setFocus();
    // Ctrl+Tab from the last page wraps to the easy page.
    Key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetEasy);
    // Coming back is a user change, so the mode page reloads from the store and the unapplied
    // choice is lost.
    Key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(ui().RdNormalMode->isChecked());
    EXPECT_FALSE(ui().RdNativeMode->isChecked());
    EXPECT_TRUE(failures_.empty());
}

TEST_F(FormTest, SetupAppliesTheActivePageOnly) {
    const char* const applies[] = {"ApplyEasyPage", "ApplyDetailPage", "ApplyModePage"};
    ShowActive();
    for (int page = 0; page < 3; ++page) {
        // Cleared per page so each expectation sees only the operation from its own click.
        operations_.clear();
        form_->SetActivePageByProgram(ui().PageControl1->widget(page));
        QTest::mouseClick(ui().BtnSetup, Qt::LeftButton);
        EXPECT_EQ(operations_, std::vector<std::string>{applies[page]});
    }
}

TEST_F(FormTest, AltSPressesSetupExceptWhereTheCheckBoxHasIt) {
    TForm1& form = *form_;
    ShowActive();
    // One spy serves all rows and is cleared before each use.
    QSignalSpy setup(Controls(form).BtnSetup, &QAbstractButton::clicked);
    struct Row {
        QWidget* page;
        const char* apply;
    };
    // Twice round, the second time after the start-up texts were put on the buttons.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The start-up texts put the same "(&S)" mnemonic on Setup, so the second round checks
        // Alt+S still works after them.
        if (round == 1) shell::TForm1TestAccess::SetCaptions(form);
        for (const Row& row : {Row{Controls(form).TabSheetEasy, "ApplyEasyPage"}, Row{Controls(form).TabSheetMode, "ApplyModePage"}}) {
            operations_.clear();
            setup.clear();
            form.SetActivePageByProgram(row.page);
            // The easy and mode pages hold no other control with an S mnemonic, so Alt+S reaches
            // Setup.
            Key(Qt::Key_S, Qt::AltModifier);
            // A mnemonic press animates the click, so clicked arrives later; the test waits up to
            // two seconds.
            EXPECT_TRUE(QTest::qWaitFor([&] { return setup.count() == 1; }, 2000));
            EXPECT_EQ(operations_, std::vector<std::string>{row.apply});
        }

        operations_.clear();
        setup.clear();
        form.SetActivePageByProgram(Controls(form).TabSheetDetail);
        Controls(form).ComboPerformanceClass->setFocus();
        // The state is read first, so the check sees a toggle whichever way the box started.
        const bool wasChecked = Controls(form).CheckIgnoreDownscalingCaps->isChecked();
        Key(Qt::Key_S, Qt::AltModifier);
        // On the detail page the check box shares the S mnemonic. Alt+S toggles it and moves the
        // focus to it instead of pressing Setup.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Controls(form).CheckIgnoreDownscalingCaps->isChecked() != wasChecked; }, 2000));
        EXPECT_EQ(QApplication::focusWidget(), Controls(form).CheckIgnoreDownscalingCaps);
        QTest::qWait(250);  // longer than a mnemonic click takes
        EXPECT_EQ(setup.count(), 0);
        EXPECT_TRUE(operations_.empty());
    }
}

TEST_F(FormTest, AltRPressesResetOnEveryPage) {
    // A usable backup, so that each Reset only hands it to the registry editor (recorded
    // here) and the window stays open for the next key.
    testing_support::FakeExecutable exe("Quill", "quilltool");
    testing_support::WriteFileBytes(exe.file("quilltool.reg"),
                                    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0]\r\n");
    std::vector<std::string> started;
    // Code page UTF-8, the fake executable's path, and a program starter that records "file
    // parameters" and reports success.
    TestEnv env({platform::CodePage::Utf8, exe.path(), [&](const std::string& file, const std::string& parameters) {
                     started.push_back(file + " " + parameters);
                     return true;
                 }});
    // Replaces the fixture's window with one built on this environment and the fixture's host.
    form_ = std::make_unique<TForm1>(env.env(), host_);
    host_.Clear();
    ShowActive();
    QSignalSpy reset(ui().BtnReset, &QAbstractButton::clicked);
    for (QWidget* page : {ui().TabSheetEasy, ui().TabSheetDetail, ui().TabSheetMode}) {
        reset.clear();
        form_->SetActivePageByProgram(page);
        // Each page gets one Alt+R. The delayed mnemonic click is waited for before moving on.
        Key(Qt::Key_R, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reset.count() == 1; }, 2000)) << page->objectName().toStdString();
    }
    // One start per page, each opening Regedit.exe with the backup file's path.
    EXPECT_EQ(started, std::vector<std::string>(3, "Regedit.exe " + exe.file("quilltool.reg")));
    // None of the three Resets recorded a message box.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTest, LabelAcceleratorsLeadNowhere) {
    ShowActive();
    form_->SetActivePageByProgram(ui().TabSheetDetail);
    ui().CheckTimeSource->setFocus();
    QApplication::processEvents();
    // The accelerators of the detail page's four labels. With no buddy, none of them may move the
    // focus.
    for (Qt::Key key : {Qt::Key_D, Qt::Key_W, Qt::Key_B, Qt::Key_F}) {
        Key(key, Qt::AltModifier);
        QTest::qWait(20);
        EXPECT_EQ(QApplication::focusWidget(), ui().CheckTimeSource);
    }
    // None of these keys toggled the focused box, whose own mnemonic is N.
    EXPECT_FALSE(ui().CheckTimeSource->isChecked());
    EXPECT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetDetail);
    EXPECT_TRUE(operations_.empty());
}

TEST_F(FormTest, CancelCloseButtonAndAltF4CloseTheWindow) {
    // Three ways to close: the Cancel button, a close request on the native window, and Alt+F4
    // typed to the window.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Cancel", [this] { QTest::mouseClick(ui().BtnCancel, Qt::LeftButton); }},
        {"close button", [this] { form_->windowHandle()->close(); }},
        {"Alt+F4", [this] { Key(Qt::Key_F4, Qt::AltModifier); }},
    };
    for (const auto& [what, close] : ways) {
        SCOPED_TRACE(what);
        // A fresh window each time, because the previous way closed the last one.
        form_ = NewForm();
        ShowActive();
        close();
        QApplication::processEvents();
        EXPECT_FALSE(form_->isVisible());
        EXPECT_TRUE(boxes_.empty());
        // Closing applies nothing and asks nothing.
        EXPECT_TRUE(operations_.empty());
    }
}

TEST_F(FormTest, FailureInAHandlerIsShownAndTheWindowGoesOn) {
    struct Row {
        const char* what;
        platform::CodePage acp;
        std::string message;
        std::string shown;
    };
    const std::string utf8Message = "'MORVALENEXCLUSIVE' の設定に失敗しました";
    // "'%s' の設定に失敗しました" in Shift_JIS, the last character a double-byte one.
    const std::string sjisMessage = "'MORVALENEXCLUSIVE' \x82\xcc\x90\xdd\x92\xe8\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
    // The rows expect a full stop appended to messages that end without one, including the
    // Shift_JIS one whose last character is double-byte. Messages ending in '.' or '!' are shown
    // unchanged. An empty message stays empty.
    const Row rows[] = {
        {"UTF-8 Japanese", platform::CodePage::Utf8, utf8Message, utf8Message + "."},
        {"Shift_JIS Japanese", platform::CodePage::ShiftJis, sjisMessage, sjisMessage + "."},
        {"ends in a full stop", platform::CodePage::Utf8, "already done.", "already done."},
        {"ends below the full stop", platform::CodePage::ShiftJis, "stopped!", "stopped!"},
        {"empty", platform::CodePage::Utf8, "", ""},
    };
    ShowActive();
    form_->SetActivePageByProgram(ui().TabSheetMode);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The box's rule follows the code page of the window's platform.
        TestEnv env(row.acp);
        // Each row has its own host and window, so its records stay apart from the fixture's.
        RecordingHost host;
        TForm1 form(env.env(), host);
        host.Clear();
        form.SetActivePageByProgram(Controls(form).TabSheetMode);
        int runs = 0;
        // Every dispatch counts itself and then throws the row's registry exception.
        host.onDispatch = [&](const std::string&) {
            ++runs;
            throw storage::ERegistryException(row.message);
        };
        // Setup on the mode page triggers the mode page's apply.
        QTest::mouseClick(Controls(form).BtnSetup, Qt::LeftButton);
        EXPECT_EQ(host.failures, std::vector<std::string>{row.shown});
        // The failure ended the handler before the page operation.
        EXPECT_EQ(runs, 1);
        // The single dispatch is recorded under the mode page's apply operation.
        EXPECT_EQ(host.operations, std::vector<std::string>{"ApplyModePage"});
        // The failure goes only to the failure box, not to a message box.
        EXPECT_TRUE(host.boxes.empty());
    }

    // The window is still there and answers the next actions.
    host_.onDispatch = [](const std::string&) { throw storage::ERegistryException("'TimeSource' の設定に失敗しました"); };
    QTest::mouseClick(ui().BtnSetup, Qt::LeftButton);
    // The fixture's window shows the same message with a full stop added.
    EXPECT_EQ(failures_, std::vector<std::string>{"'TimeSource' の設定に失敗しました."});
    failures_.clear();
    operations_.clear();
    // With the hook cleared, the next dispatch succeeds again.
    host_.onDispatch = nullptr;
    EXPECT_TRUE(form_->isVisible());
    ui().PageControl1->tabBar()->setFocus();
    // To the easy page, which loads from the empty store without a failure.
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(operations_, std::vector<std::string>{"LoadEasyPage"});
    // Cancel still closes the window after the failures.
    QTest::mouseClick(ui().BtnCancel, Qt::LeftButton);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(failures_.empty());
}

TEST_F(FormTest, FailureDuringAPageChangeKeepsTheNewPage) {
    ShowActive();
    form_->SetActivePageByProgram(ui().TabSheetEasy);
    // Every dispatch now throws a plain std::runtime_error.
    host_.onDispatch = [](const std::string&) { throw std::runtime_error("load failed"); };
    ui().PageControl1->tabBar()->setFocus();
    // Right on the tab row goes from the easy page to the detail page, whose load then fails.
    Key(Qt::Key_Right);
    // The failed load does not move the tab back; the new page stays active.
    EXPECT_EQ(ui().PageControl1->currentWidget(), ui().TabSheetDetail);
    // The exception's text is shown with a full stop added.
    EXPECT_EQ(failures_, std::vector<std::string>{"load failed."});
}

TEST_F(FormTest, GuardShowsEveryKindOfFailure) {
    // A conversion error's message is shown with a full stop added.
    form_->Guarded([] { throw storage::EConvertError("'x' は整数ではありません"); });
    // A thrown int carries no message, yet it still produces a failure box.
    form_->Guarded([] { throw 42; });
    // A body that throws nothing shows no failure box.
    form_->Guarded([] {});
    // Two failure boxes in all, one for each throwing body.
    ASSERT_EQ(failures_.size(), 2u);
    EXPECT_EQ(failures_[0], "'x' は整数ではありません.");
    // Something that is no exception object still gets a message of the tool's own.
    EXPECT_FALSE(failures_[1].empty());
    // Even the tool's own text for an unknown throw ends with a full stop.
    EXPECT_EQ(failures_[1].back(), '.');
}
