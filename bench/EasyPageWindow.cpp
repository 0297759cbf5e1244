// A floor of the tool's start between the one-label window and the tool: the window with
// the easy page's controls as the tool shows them at start (the tab control and its three
// tabs, the card list showing one name, the caution panel, the three buttons), set up as
// the tool sets them up (its application settings, fonts, frame style, colours and texts),
// but with no registry, no profile file and no controls on the other two pages. The tool's
// start over this one is its own work; this one over the one-label window is what drawing
// that page costs in Qt. Ends after the first paint as quill_minimal_window does.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "platform/CodePage.h"
#include "resources/StringTable.h"
#include "shell/Application.h"
#include "shell/ExitAfterShown.h"
#include "shell/MainForm.h"
#include "shell/TiledFrameStyle.h"

namespace {

using resources::StrId;

constexpr platform::CodePage kCodePage = platform::CodePage::Utf8;

void PutText(QWidget* control, StrId id) {
    shell::SetControlText(control, resources::LoadStr(id, kCodePage), kCodePage);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    shell::InitApplication(app);
    ExitAfterShown exitAfterShown;

    // The geometry is resources/MainForm.ui's.
    QWidget window(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window.setFont(shell::OwnTextFont());
    window.setFixedSize(472, 376);
    window.move(192, 107);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window.setPalette(palette);
    window.setAutoFillBackground(true);

    auto* tabs = new QTabWidget(&window);
    tabs->setGeometry(0, 0, 472, 337);
    if (shell::TTiledFrameStyle* style = shell::NewTiledFrameStyle()) {
        style->setParent(&window);
        tabs->setStyle(style);
    }
    QWidget* easy = nullptr;
    for (StrId tab : {StrId::TabSheetEasy, StrId::TabSheetDetail, StrId::TabSheetMode}) {
        auto* page = new QWidget;
        page->setAutoFillBackground(true);
        tabs->addTab(page, QString());
        PutText(page, tab);
        if (!easy) easy = page;
    }

    auto* cardLabel = new QLabel(easy);
    cardLabel->setGeometry(8, 48, 39, 12);
    cardLabel->setProperty("autoSize", true);
    PutText(cardLabel, StrId::LblVGA);
    auto* cards = new QComboBox(easy);
    cards->setGeometry(16, 64, 432, 20);
    cards->addItem(QStringLiteral("Standard Display (VGA)"));  // as long as the demo's card
    auto* panel = new QFrame(easy);
    panel->setGeometry(8, 96, 449, 201);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    auto* caution = new QLabel(panel);
    caution->setGeometry(8, 8, 66, 12);
    caution->setProperty("autoSize", true);
    PutText(caution, StrId::LblCaution98);

    const std::pair<StrId, int> buttons[] = {{StrId::BtnSetup, 232}, {StrId::BtnCancel, 312}, {StrId::BtnReset, 392}};
    for (const auto& [text, x] : buttons) {
        auto* button = new QPushButton(&window);
        button->setGeometry(x, 344, 75, 25);
        PutText(button, text);
    }
    PutText(&window, StrId::FormCaption);

    window.installEventFilter(&exitAfterShown);
    window.show();
    return app.exec();
}
