#include "shell/MainForm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSignalBlocker>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "resources/StringTable.h"
#include "shell/Application.h"
#include "shell/ComboItems.h"
#include "shell/TiledFrameStyle.h"

namespace shell {

using pages::kIdCancel;
using pages::kIdNo;
using pages::kIdOk;
using pages::kIdYes;
using pages::TCheckId;
using pages::TListId;
using resources::StrId;

namespace {

QString Str(StrId id) { return QString::fromUtf8(resources::LoadStrUtf8(id)); }

// A title bar with the close button alone, for the window and every box.
constexpr Qt::WindowFlags kFrameFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// The tool's texts break lines with CR and indent with a tab. A line break is CR LF, a
// lone CR or a lone LF; a tab becomes an indent of eight average characters.
QString BreaksAndTabs(const QString& text, const QFontMetrics& fm) {
    const QChar nbsp(0xA0);
    const int nbspWidth = std::max(1, fm.horizontalAdvance(nbsp));
    const int tabSpaces = std::max(1, static_cast<int>(std::lround(8.0 * fm.averageCharWidth() / nbspWidth)));
    const QString indent(tabSpaces, nbsp);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else if (c == u'\t') {
            out += indent;
        } else {
            out += c;
        }
    }
    return out;
}

// Rich text for a label. With mnemonics, "&x" underlines x (a label without a buddy has
// no shortcut, so this only draws it) and "&&" is a literal "&".
QString LabelHtml(const QString& text, bool mnemonics) {
    QString html;
    bool underline = false;
    QChar previous = u'\n';
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString piece(text[i]);
        if (mnemonics && text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                ++i;
            } else {
                underline = true;
                continue;
            }
        }
        if (text[i].isHighSurrogate() && i + 1 < text.size()) piece += text[++i];
        const QChar c = piece[0];
        if (c == u'\n') {
            piece = QStringLiteral("<br>");
            underline = false;
        } else if (c == u' ' && (previous == u' ' || previous == u'\n')) {
            piece = QStringLiteral("&nbsp;");  // keep runs of blanks and leading blanks
        } else {
            piece = piece.toHtmlEscaped();
        }
        if (underline) piece = QStringLiteral("<u>") + piece + QStringLiteral("</u>");
        underline = false;
        html += piece;
        previous = c;
    }
    return html;
}

// The lists show the profile file's names: a list keeps the window's own-text font while
// that font holds every character of them, and takes the one with fallbacks otherwise.
void KeepShowable(QWidget* list, const QString& text) {
    if (!(list->font().styleStrategy() & QFont::NoFontMerging)) return;
    const QFontMetrics metrics(list->font());
    for (const char32_t c : text.toUcs4()) {
        if (!metrics.inFontUcs4(c)) {
            list->setFont(WindowFont());
            return;
        }
    }
}

// The tab page control lies on, or nullptr.
QWidget* TabPageOf(QWidget* control) {
    for (QWidget* w = control; w && !w->isWindow(); w = w->parentWidget()) {
        QWidget* stack = w->parentWidget();
        if (stack && qobject_cast<QTabWidget*>(stack->parentWidget()) && qobject_cast<QStackedWidget*>(stack))
            return w;
    }
    return nullptr;
}

constexpr char kLayoutPending[] = "quillLayoutPending";

// Lays out a control's text as it is shown. A label underlines its accelerator through rich
// text; plain text is laid out far more cheaply and shows line breaks and blanks as they
// are. An auto-sized label takes its text's size. The layout's widths were made for another
// font's metrics; a check box or radio button grows to its text rather than cut it off.
void LayOutText(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // Until now a label with an accelerator held its text as plain text.
        if (label->textFormat() == Qt::PlainText && label->text().contains(u'&')) {
            const QString shown = label->text();
            label->setTextFormat(Qt::RichText);
            label->setText(LabelHtml(shown, true));
        }
        if (label->property("autoSize").toBool()) label->adjustSize();
    } else if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control)) {
        const int needed = control->sizeHint().width();
        if (needed > control->width()) control->resize(needed, control->height());
    }
}

void PutText(QWidget* control, const QString& text) {
    if (control->isWindow()) {
        control->setWindowTitle(text);
        return;
    }
    // A tab page's text is its tab's text (the page lies in the tab widget's stack).
    QWidget* stack = control->parentWidget();
    if (auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr) {
        if (const int index = tabs->indexOf(control); index >= 0) {
            tabs->setTabText(index, text);
            return;
        }
    }
    const QString shown = BreaksAndTabs(text, control->fontMetrics());
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(shown);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(shown);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(shown);
    }
    // Laying a text out goes glyph by glyph, and rich text builds a document: on a page not
    // shown yet, that waits until the page is first shown.
    if (QWidget* page = TabPageOf(control); page && page->isHidden())
        control->setProperty(kLayoutPending, true);
    else
        LayOutText(control);
}

// Lays out the texts the controls of page got while it was hidden.
void LayOutPendingTexts(QWidget* page) {
    for (QWidget* control : page->findChildren<QWidget*>()) {
        if (!control->property(kLayoutPending).toBool()) continue;
        control->setProperty(kLayoutPending, QVariant());
        LayOutText(control);
    }
}

class TMessageBoxDialog final : public QDialog {
public:
    TMessageBoxDialog(QWidget* parent, int enterAnswer, int escapeAnswer)
        : QDialog(parent, kFrameFlags),
          enterAnswer_(enterAnswer),
          escapeAnswer_(escapeAnswer) {}

    // A plain letter (or Shift with it) that presses button, as the platform's boxes take
    // their buttons' letters without Alt.
    void AddLetter(Qt::Key letter, QAbstractButton* button) { letters_.push_back({letter, button}); }

    // The title-bar close button (and Alt+F4) end here.
    void reject() override { done(kIdCancel); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        const Qt::KeyboardModifiers modifiers = e->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier) {
            if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
                // Enter presses the push button that has the focus; the box's own answer
                // only when none has it.
                auto* focused = qobject_cast<QPushButton*>(focusWidget());
                if (focused && isAncestorOf(focused) && focused->isEnabled()) {
                    focused->click();
                } else {
                    done(enterAnswer_);
                }
                return;
            }
            if (e->key() == Qt::Key_Escape) {
                done(escapeAnswer_);
                return;
            }
        }
        if ((modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
            for (const auto& [letter, button] : letters_) {
                if (e->key() == letter) {
                    button->click();
                    return;
                }
            }
        }
        QDialog::keyPressEvent(e);
    }

private:
    int enterAnswer_;
    int escapeAnswer_;
    std::vector<std::pair<Qt::Key, QAbstractButton*>> letters_;
};

}  // namespace

TForm1::TForm1(platform::Env& env, TFormHost& host, QWidget* parent)
    : QWidget(parent), FEnv(env), FHost(host), FPages(env, *this), FProfiles(FPages.FProfiles),
      FIniFileName(FPages.FIniFileName) {
    // The font before the controls: they are made in it, and no text is ever measured in
    // the application's default font (which would load that font and its fallbacks too).
    setFont(OwnTextFont());
    setupUi(this);
    if (TTiledFrameStyle* style = NewTiledFrameStyle()) {
        style->setParent(this);
        PageControl1->setStyle(style);
    }
    setWindowFlags(kFrameFlags);
    setFixedSize(472, 376);
    // Before the native window exists, move() places the outer frame, not the client area.
    move(192, 107);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    // The tab pages too: some styles draw a page's pane lighter than the window.
    for (QWidget* page : {TabSheetEasy, TabSheetDetail, TabSheetMode}) {
        page->setAutoFillBackground(true);
        page->installEventFilter(this);
    }

    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::OnTabChanged);
    connect(BtnSetup, &QAbstractButton::clicked, this, [this] { BtnSetupClick(); });
    connect(BtnCancel, &QAbstractButton::clicked, this, [this] { BtnCancelClick(); });
    connect(BtnReset, &QAbstractButton::clicked, this, [this] { BtnResetClick(); });

    // Ctrl+Tab and Ctrl+Shift+Tab turn the pages cyclically from anywhere on the page
    // control; as shortcuts, since a focused drop-down list would keep the key for itself.
    const std::pair<QKeySequence, int> pageKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
    };
    for (const auto& [keys, step] : pageKeys) {
        auto* shortcut = new QShortcut(keys, PageControl1);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] { CyclePage(step); });
    }

    // The tab row as the platform's tab control: a click on a tab leaves the focus there
    // (so that Left and Right turn the pages next), the wheel turns nothing (each turn
    // would reload a page and drop unapplied choices), Home and End reach the first and
    // the last page.
    PageControl1->tabBar()->setFocusPolicy(Qt::StrongFocus);
    PageControl1->tabBar()->installEventFilter(this);

    // Alt+F4 closes the window also where no window manager does it for us.
    auto* closeKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);

    CheckIgnoreDownscalingCaps->installEventFilter(this);
    UpdateSetupShortcut();
    // Enter presses the focused push button; the window has no default button, so Enter
    // anywhere else does nothing.
    for (QPushButton* button : {BtnSetup, BtnCancel, BtnReset}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->installEventFilter(this);
    }

    Guarded([this] { FormCreate(); });
    // A start-up that ended before its texts keeps the layout's, shown by the same rules;
    // otherwise every text was put once, by SetCaptions.
    if (!FCaptionsSet) PutLayoutTexts();
}

void TForm1::PutLayoutTexts() {
    for (QLabel* label : findChildren<QLabel*>())
        if (label->objectName().startsWith(QLatin1String("Lbl"))) PutText(label, label->text());
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) PutText(button, button->text());
}

TForm1::~TForm1() = default;

void TForm1::SetCaptions() {
    const std::pair<QWidget*, StrId> captions[] = {
        {this, StrId::FormCaption},
        {TabSheetEasy, StrId::TabSheetEasy},
        {LblVGA, StrId::LblVGA},
        {LblCaution98, StrId::LblCaution98},
        {TabSheetDetail, StrId::TabSheetDetail},
        {TabSheetMode, StrId::TabSheetMode},
        {BtnSetup, StrId::BtnSetup},
        {BtnCancel, StrId::BtnCancel},
        {BtnReset, StrId::BtnReset},
        {GbMode, StrId::GbMode},
        {LblPerformanceClass, StrId::LblPerformanceClass},
        {LblBobWeave, StrId::LblBobWeave},
        {LblSurfaceFlipMode, StrId::LblSurfaceFlipMode},
        {LblSurfaceFlipPosition, StrId::LblSurfaceFlipPosition},
        {CheckDSUseDisplayThread, StrId::CheckDSUseDisplayThread},
        {CheckIgnoreDownscalingCaps, StrId::CheckIgnoreDownscalingCaps},
        {CheckAlwaysNeedsColorKey, StrId::CheckAlwaysNeedsColorKey},
        {CheckInvertFlipOddEven, StrId::CheckInvertFlipOddEven},
        {CheckDVDMax, StrId::CheckDVDMax},
        {CheckSynchronizeFieldFlips, StrId::CheckSynchronizeFieldFlips},
        {CheckUseIgnoreDirectBob, StrId::CheckUseIgnoreDirectBob},
        {CheckTimeSource, StrId::CheckTimeSource},
        {RdNormalMode, StrId::RdNormalMode},
        {LblNormalMode, StrId::LblNormalMode},
        {RdNativeMode, StrId::RdNativeMode},
        {LblNativeMode, StrId::LblNativeMode},
    };
    FCaptionsSet = true;
    for (const auto& [control, id] : captions) SetControlText(control, resources::LoadStr(id, FEnv.Acp()), FEnv.Acp());
    // Setting the button's text grabbed its mnemonic again.
    UpdateSetupShortcut();
}

void TForm1::OnTabChanged(int) {
    if (FProgramPageChange) return;
    PageControl1Change();
}

void TForm1::SetActivePageByProgram(QWidget* page) {
    QScopedValueRollback<bool> mark(FProgramPageChange, true);
    PageControl1->setCurrentWidget(page);
}

void TForm1::CyclePage(int step) {
    const int count = PageControl1->count();
    if (count > 0) PageControl1->setCurrentIndex((PageControl1->currentIndex() + step + count) % count);
}

const pages::TPageOperations* TForm1::CurrentPageOperations() const {
    const std::pair<QWidget*, pages::TPageId> pageIds[] = {
        {TabSheetEasy, pages::TPageId::Easy},
        {TabSheetDetail, pages::TPageId::Detail},
        {TabSheetMode, pages::TPageId::Mode},
    };
    QWidget* page = PageControl1->currentWidget();
    for (const auto& [sheet, id] : pageIds)
        if (sheet == page) return &pages::OperationsOf(id);
    return nullptr;
}

void TForm1::PageControl1Change() {
    Guarded([this] {
        if (const pages::TPageOperations* ops = CurrentPageOperations()) {
            FHost.Dispatching(ops->loadName);
            (FPages.*ops->load)();
        }
    });
}

void TForm1::BtnSetupClick() {
    Guarded([this] {
        if (const pages::TPageOperations* ops = CurrentPageOperations()) {
            FHost.Dispatching(ops->applyName);
            (FPages.*ops->apply)();
        }
    });
}

void TForm1::BtnCancelClick() {
    Guarded([this] { close(); });
}

void TForm1::BtnResetClick() {
    Guarded([this] { FPages.Reset(); });
}

void TForm1::UpdateSetupShortcut() {
    // Two visible controls with one mnemonic only pass the focus between them in Qt.
    // While the check box with Alt+S is in view, the key is the check box's alone.
    BtnSetup->setShortcut(CheckIgnoreDownscalingCaps->isVisible() ? QKeySequence()
                                                                   : QKeySequence::mnemonic(BtnSetup->text()));
}

bool TForm1::event(QEvent* e) {
    bool handled = false;
    Guarded([&] { handled = QWidget::event(e); });
    return handled;
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Show && (watched == TabSheetEasy || watched == TabSheetDetail || watched == TabSheetMode))
        LayOutPendingTexts(static_cast<QWidget*>(watched));
    if (watched == CheckIgnoreDownscalingCaps && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
        UpdateSetupShortcut();
    if (watched == PageControl1->tabBar()) {
        if (e->type() == QEvent::Wheel) return true;
        if (e->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(e);
            if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && key->modifiers() == Qt::NoModifier) {
                if (PageControl1->count() > 0)
                    PageControl1->setCurrentIndex(key->key() == Qt::Key_Home ? 0 : PageControl1->count() - 1);
                return true;
            }
        }
    }
    if (e->type() == QEvent::KeyPress && (watched == BtnSetup || watched == BtnCancel || watched == BtnReset)) {
        const auto* key = static_cast<QKeyEvent*>(e);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            static_cast<QPushButton*>(watched)->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::closeEvent(QCloseEvent* e) {
    // Nothing to ask and nothing to save.
    e->accept();
}

QComboBox* TForm1::List(TListId list) const {
    switch (list) {
    case TListId::ComboVGA: return ComboVGA;
    case TListId::ComboPerformanceClass: return ComboPerformanceClass;
    case TListId::ComboBobWeave: return ComboBobWeave;
    case TListId::ComboSurfaceFlipMode: return ComboSurfaceFlipMode;
    case TListId::ComboSurfaceFlipPosition: return ComboSurfaceFlipPosition;
    }
    return ComboVGA;
}

QAbstractButton* TForm1::Check(TCheckId check) const {
    switch (check) {
    case TCheckId::CheckDSUseDisplayThread: return CheckDSUseDisplayThread;
    case TCheckId::CheckIgnoreDownscalingCaps: return CheckIgnoreDownscalingCaps;
    case TCheckId::CheckAlwaysNeedsColorKey: return CheckAlwaysNeedsColorKey;
    case TCheckId::CheckInvertFlipOddEven: return CheckInvertFlipOddEven;
    case TCheckId::CheckDVDMax: return CheckDVDMax;
    case TCheckId::CheckSynchronizeFieldFlips: return CheckSynchronizeFieldFlips;
    case TCheckId::CheckUseIgnoreDirectBob: return CheckUseIgnoreDirectBob;
    case TCheckId::CheckTimeSource: return CheckTimeSource;
    case TCheckId::RdNormalMode: return RdNormalMode;
    case TCheckId::RdNativeMode: return RdNativeMode;
    }
    return CheckDSUseDisplayThread;
}

std::vector<std::string> TForm1::Items(TListId list) const { return ComboItems(List(list)); }

void TForm1::AppendItems(TListId list, const std::vector<std::string>& items) {
    QComboBox* combo = List(list);
    const int first = combo->count();
    AppendComboItems(combo, items, FEnv.Acp());
    for (int i = first; i < combo->count(); ++i) KeepShowable(combo, combo->itemText(i));
}

void TForm1::InsertItem(TListId list, int position, const std::string& item) {
    // The first item added becomes current and inserting before it re-emits index changes.
    const QSignalBlocker blocker(List(list));
    InsertComboItem(List(list), position, item, FEnv.Acp());
    KeepShowable(List(list), List(list)->itemText(position));
}

int TForm1::ItemIndex(TListId list) const { return List(list)->currentIndex(); }

void TForm1::SetItemIndex(TListId list, int index) { List(list)->setCurrentIndex(index); }

int TForm1::CompareNames(const std::string& a, const std::string& b) const {
    // The user's locale, case ignored. The default locale is the system's unless someone (a
    // test) sets another.
    if (!FCollator || FCollator->locale() != QLocale()) {
        FCollator = std::make_unique<QCollator>(QLocale());
        FCollator->setCaseSensitivity(Qt::CaseInsensitive);
    }
    return FCollator->compare(AcpToQString(a, FEnv.Acp()), AcpToQString(b, FEnv.Acp()));
}

bool TForm1::Checked(TCheckId check) const { return Check(check)->isChecked(); }

void TForm1::SetChecked(TCheckId check, bool checked) { Check(check)->setChecked(checked); }

int TForm1::ShowMessageBox(const std::string& text, TMsgKind kind, TMsgButtons buttons) {
    return FHost.ShowMessageBox(this, TMessageBoxRecord{text, kind, buttons}, FEnv.Acp());
}

int TFormHost::ShowMessageBox(QWidget* owner, const TMessageBoxRecord& record, platform::CodePage cp) {
    const std::string& text = record.text;
    const TMsgKind kind = record.kind;
    const TMsgButtons buttons = record.buttons;

    const bool yesNo = buttons == TMsgButtons::YesNo;
    TMessageBoxDialog box(owner, yesNo ? kIdYes : kIdOk, yesNo ? kIdNo : kIdOk);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(WindowFont());

    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    switch (kind) {
    case TMsgKind::Warning:
        box.setWindowTitle(Str(StrId::BoxTitleWarning));
        icon = QStyle::SP_MessageBoxWarning;
        break;
    case TMsgKind::Error:
        box.setWindowTitle(Str(StrId::BoxTitleError));
        icon = QStyle::SP_MessageBoxCritical;
        break;
    case TMsgKind::Information:
        box.setWindowTitle(Str(StrId::BoxTitleInformation));
        icon = QStyle::SP_MessageBoxInformation;
        break;
    }
    auto* iconLabel = new QLabel(&box);
    iconLabel->setObjectName(QStringLiteral("Icon"));
    const int iconSize = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    iconLabel->setPixmap(box.style()->standardIcon(icon, nullptr, &box).pixmap(iconSize, iconSize));

    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    auto* textLabel = new QLabel(&box);
    textLabel->setObjectName(QStringLiteral("Text"));
    textLabel->setTextFormat(Qt::RichText);
    textLabel->setText(LabelHtml(BreaksAndTabs(AcpToQString(text, cp), textLabel->fontMetrics()), false));
    const QSize natural = textLabel->sizeHint();
    const int limit = screen->geometry().width() / 2;
    if (natural.width() > limit) {
        textLabel->setWordWrap(true);
        textLabel->setFixedSize(limit, textLabel->heightForWidth(limit));
    } else {
        textLabel->setFixedSize(natural);
    }

    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* defaultButton = nullptr;
    auto addButton = [&](const char* name, StrId caption, int answer, Qt::Key letter) {
        auto* button = new QPushButton(Str(caption), &box);
        box.AddLetter(letter, button);
        button->setObjectName(QLatin1String(name));
        button->setAutoDefault(false);
        button->setMinimumSize(75, 25);
        QObject::connect(button, &QAbstractButton::clicked, &box, [&box, answer] { box.done(answer); });
        row->addWidget(button);
        if (!defaultButton) defaultButton = button;
    };
    if (yesNo) {
        addButton("Yes", StrId::BoxYes, kIdYes, Qt::Key_Y);
        addButton("No", StrId::BoxNo, kIdNo, Qt::Key_N);
    } else {
        addButton("OK", StrId::BoxOk, kIdOk, Qt::Key_O);
    }
    row->addStretch();

    auto* grid = new QGridLayout(&box);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->setContentsMargins(16, 16, 16, 12);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);
    grid->addWidget(iconLabel, 0, 0, Qt::AlignTop);
    grid->addWidget(textLabel, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addLayout(row, 1, 0, 1, 2);

    auto* closeKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), &box);
    QObject::connect(closeKey, &QShortcut::activated, &box, &QWidget::close);

    box.adjustSize();
    box.move(screen->availableGeometry().center() - QPoint(box.width() / 2, box.height() / 2));
    defaultButton->setFocus();
    return box.exec();
}

void TFormHost::RequestEnd() { RequestApplicationEnd(); }

void RunGuarded(const std::function<void()>& body, platform::CodePage cp,
                const std::function<void(const std::string& acpText)>& failed) {
    std::string message;
    bool known = false;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        try {
            message = e.what();
            known = true;
        } catch (...) {
        }
    } catch (...) {
    }
    // Shown outside the handler, so that a failure while showing cannot escape either.
    try {
        failed(known ? message : resources::LoadStr(StrId::ErrUnexpected, cp));
    } catch (...) {
    }
}

void TForm1::Guarded(const std::function<void()>& body) {
    RunGuarded(body, FEnv.Acp(), [this](const std::string& text) { ShowFailureBox(text); });
}

void TForm1::ShowFailureBox(const std::string& acpText) {
    FHost.ShowFailureBox(platform::AppendFullStop(acpText, FEnv.Acp()), FEnv.Acp());
}

void TFormHost::ShowFailureBox(const std::string& text, platform::CodePage cp) {
    QMessageBox box(QMessageBox::Critical, Str(StrId::AppTitle), QString(), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("FailureBox"));
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlags(kFrameFlags);  // after the modality, which resets them
    box.setFont(WindowFont());
    box.setTextFormat(Qt::PlainText);
    box.setText(BreaksAndTabs(AcpToQString(text, cp), box.fontMetrics()));
    // Some desktops' styles put icons on a box's standard buttons; the platform's have none.
    for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
    box.exec();
}

void SetControlText(QWidget* control, const std::string& acpText, platform::CodePage cp) {
    PutText(control, AcpToQString(acpText, cp));
}

}  // namespace shell
