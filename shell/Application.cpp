#include "shell/Application.h"

#include <QEvent>
#include <QFont>
#include <QIcon>
#include <cstdlib>

#include "resources/StringTable.h"
#include "shell/ExitAfterShown.h"
#include "shell/MainForm.h"

namespace shell {

QString WindowFontFamily() { return QStringLiteral(u"ＭＳ Ｐゴシック"); }

QFont WindowFont() {
    QFont font(WindowFontFamily());
    font.setPixelSize(12);
    return font;
}

TApplication::TApplication(int& argc, char** argv, platform::CodePage cp, TFormHost& host)
    : QApplication(argc, argv), cp_(cp), host_(host) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    RunGuarded([&] { result = QApplication::notify(receiver, event); }, cp_,
               [this](const std::string& text) { host_.ShowFailureBox(platform::AppendFullStop(text, cp_), cp_); });
    return result;
}

void InitApplication(QApplication& app) {
    // The application name, not the display name: on X11 Qt appends a display name to
    // every window title ("QuillTool Ver.2 — QuillTool 2"). Without one,
    // applicationDisplayName() falls back to this name, and the window manager groups
    // the windows under it (WM_CLASS).
    app.setApplicationName(QString::fromUtf8(resources::LoadStrUtf8(resources::StrId::AppTitle)));
    // The layout names a font that is not installed here; IPAPGothic is the nearest one.
    QFont::insertSubstitution(WindowFontFamily(), QStringLiteral("IPAPGothic"));
    // The window's icon comes with the program, so it shows also where the icon theme
    // lacks it (the demo, a cmake --install elsewhere). The menu entry names the same icon.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/quilltool.png").arg(size), QSize(size, size));
    app.setWindowIcon(icon);
    app.setDesktopFileName(QStringLiteral("quilltool"));
}

int RunMainForm(QApplication& app, platform::Env& env, TFormHost& host) {
    // The constructor runs FormCreate while the window is still hidden. A failed check has
    // queued the end: the loop stops as soon as it runs.
    ExitAfterShown exitAfterShown;
    TForm1 form(env, host);
    const char* exitWhenShown = std::getenv("QUILL_EXIT_AFTER_SHOWN");
    if (exitWhenShown && *exitWhenShown) form.installEventFilter(&exitAfterShown);
    form.show();
    return app.exec();
}

void RequestApplicationEnd() {
    // quit() outside a running loop is lost; as a queued call it waits for the loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

}  // namespace shell
