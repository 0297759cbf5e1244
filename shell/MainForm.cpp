#include "shell/MainForm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/CodePage.h"
#include "resources/StringTable.h"
#include "shell/Application.h"

TForm1* Form1 = nullptr;

namespace {

TForm1::MessageBoxHook gMessageBoxHook;
TForm1::FailureBoxHook gFailureBoxHook;
TForm1::DispatchHook gDispatchHook;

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
        label->setTextFormat(Qt::RichText);
        label->setText(LabelHtml(shown, true));
        if (label->property("autoSize").toBool()) label->adjustSize();
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(shown);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(shown);
        // The layout's widths were made for another font's metrics; a check box or radio
        // button grows to its text rather than cut it off.
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
            const int needed = button->sizeHint().width();
            if (needed > button->width()) button->resize(needed, button->height());
        }
    }
}

class TMessageBoxDialog final : public QDialog {
public:
    TMessageBoxDialog(QWidget* parent, int enterAnswer, int escapeAnswer)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          enterAnswer_(enterAnswer),
          escapeAnswer_(escapeAnswer) {}

    // The title-bar close button (and Alt+F4) end here.
    void reject() override { done(IDCANCEL); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
                done(enterAnswer_);
                return;
            }
            if (e->key() == Qt::Key_Escape) {
                done(escapeAnswer_);
                return;
            }
        }
        QDialog::keyPressEvent(e);
    }

private:
    int enterAnswer_;
    int escapeAnswer_;
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    // The font before the controls: they are made in it, and no text is ever measured in
    // the application's default font (which would load that font and its fallbacks too).
    QFont font(WindowFontFamily());
    font.setPixelSize(12);
    setFont(font);
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(472, 376);
    // Before the native window exists, move() places the outer frame, not the client area.
    move(192, 107);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    // The layout's texts go through the same display rules as every later text.
    for (QLabel* label : findChildren<QLabel*>())
        if (label->objectName().startsWith(QLatin1String("Lbl"))) PutText(label, label->text());
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) PutText(button, button->text());

    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::OnTabChanged);
    connect(BtnSetup, &QAbstractButton::clicked, this, [this] { BtnSetupClick(); });
    connect(BtnCancel, &QAbstractButton::clicked, this, [this] { BtnCancelClick(); });
    connect(BtnReset, &QAbstractButton::clicked, this, [this] { Guarded([this] { BtnResetClick(); }); });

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

    // Alt+F4 closes the window also where no window manager does it for us.
    auto* closeKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);

    CheckIgnoreDownscalingCaps->installEventFilter(this);
    UpdateSetupShortcut();

    Form1 = this;
    Guarded([this] { FormCreate(); });
}

TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
}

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
    for (const auto& [control, id] : captions) SetControlText(control, LoadStr(id));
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

void TForm1::PageControl1Change() {
    Guarded([this] {
        QWidget* page = PageControl1->currentWidget();
        if (page == TabSheetEasy) {
            Dispatch("LoadEasyPage");
            LoadEasyPage();
        } else if (page == TabSheetDetail) {
            Dispatch("LoadDetailPage");
            LoadDetailPage();
        } else if (page == TabSheetMode) {
            Dispatch("LoadModePage");
            LoadModePage();
        }
    });
}

void TForm1::BtnSetupClick() {
    Guarded([this] {
        QWidget* page = PageControl1->currentWidget();
        if (page == TabSheetEasy) {
            Dispatch("ApplyEasyPage");
            ApplyEasyPage();
        } else if (page == TabSheetDetail) {
            Dispatch("ApplyDetailPage");
            ApplyDetailPage();
        } else if (page == TabSheetMode) {
            Dispatch("ApplyModePage");
            ApplyModePage();
        }
    });
}

void TForm1::BtnCancelClick() {
    Guarded([this] { close(); });
}

void TForm1::Dispatch(const char* operation) {
    if (gDispatchHook) gDispatchHook(operation);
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
    if (watched == CheckIgnoreDownscalingCaps && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
        UpdateSetupShortcut();
    return QWidget::eventFilter(watched, e);
}

void TForm1::closeEvent(QCloseEvent* e) {
    // Nothing to ask and nothing to save.
    e->accept();
}

int TForm1::ShowMessageBox(const std::string& text, TMsgKind kind, TMsgButtons buttons) {
    if (gMessageBoxHook) return gMessageBoxHook(TMessageBoxRecord{text, kind, buttons});

    const bool yesNo = buttons == TMsgButtons::YesNo;
    TMessageBoxDialog box(this, yesNo ? IDYES : IDOK, yesNo ? IDNO : IDOK);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(QApplication::font("QMessageBox"));

    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    switch (kind) {
    case TMsgKind::Warning:
        box.setWindowTitle(QStringLiteral(u"警告"));
        icon = QStyle::SP_MessageBoxWarning;
        break;
    case TMsgKind::Error:
        box.setWindowTitle(QStringLiteral(u"エラー"));
        icon = QStyle::SP_MessageBoxCritical;
        break;
    case TMsgKind::Information:
        box.setWindowTitle(QStringLiteral(u"情報"));
        icon = QStyle::SP_MessageBoxInformation;
        break;
    }
    auto* iconLabel = new QLabel(&box);
    iconLabel->setObjectName(QStringLiteral("Icon"));
    const int iconSize = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    iconLabel->setPixmap(box.style()->standardIcon(icon, nullptr, &box).pixmap(iconSize, iconSize));

    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    auto* textLabel = new QLabel(&box);
    textLabel->setObjectName(QStringLiteral("Text"));
    textLabel->setTextFormat(Qt::RichText);
    textLabel->setText(LabelHtml(BreaksAndTabs(AcpToQString(text), textLabel->fontMetrics()), false));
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
    auto addButton = [&](const char* name, const char16_t* caption, int answer) {
        auto* button = new QPushButton(QString::fromUtf16(caption), &box);
        button->setObjectName(QLatin1String(name));
        button->setAutoDefault(false);
        button->setMinimumSize(75, 25);
        connect(button, &QAbstractButton::clicked, &box, [&box, answer] { box.done(answer); });
        row->addWidget(button);
        if (!defaultButton) defaultButton = button;
    };
    if (yesNo) {
        addButton("Yes", u"はい(&Y)", IDYES);
        addButton("No", u"いいえ(&N)", IDNO);
    } else {
        addButton("OK", u"OK", IDOK);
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
    connect(closeKey, &QShortcut::activated, &box, &QWidget::close);

    box.adjustSize();
    box.move(screen->availableGeometry().center() - QPoint(box.width() / 2, box.height() / 2));
    defaultButton->setFocus();
    return box.exec();
}

void TForm1::SetMessageBoxHook(MessageBoxHook hook) { gMessageBoxHook = std::move(hook); }
void TForm1::SetFailureBoxHook(FailureBoxHook hook) { gFailureBoxHook = std::move(hook); }
void TForm1::SetDispatchHook(DispatchHook hook) { gDispatchHook = std::move(hook); }

void TForm1::Guarded(const std::function<void()>& body) {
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
        ShowFailureBox(known ? message : platform::Utf8ToAcp("予期しないエラーが発生しました"));
    } catch (...) {
    }
}

void TForm1::ShowFailureBox(const std::string& acpText) {
    const std::string text = platform::AppendFullStop(acpText, platform::Acp());
    if (gFailureBoxHook) {
        gFailureBoxHook(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), QString(), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("FailureBox"));
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setText(BreaksAndTabs(AcpToQString(text), box.fontMetrics()));
    box.exec();
}

void SetControlText(QWidget* control, const std::string& acpText) { PutText(control, AcpToQString(acpText)); }

QString AcpToQString(const std::string& acp) { return QString::fromStdString(platform::AcpToUtf8(acp)); }

std::string QStringToAcp(const QString& text) { return platform::Utf8ToAcp(text.toStdString()); }
