#include "shell/Application.h"

#include <QEvent>
#include <QFont>
#include <cstdlib>
#include <utility>

#include "shell/ExitAfterShown.h"
#include "shell/MainForm.h"

namespace {
std::function<void()> gEndHook;

}  // namespace

QString WindowFontFamily() { return QStringLiteral(u"ＭＳ Ｐゴシック"); }

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    TForm1::Guarded([&] { result = QApplication::notify(receiver, event); });
    return result;
}

void InitApplication(QApplication& app) {
    // The application name, not the display name: on X11 Qt appends a display name to
    // every window title ("QuillTool Ver.2 — QuillTool 2"). Without one,
    // applicationDisplayName() falls back to this name, and the window manager groups
    // the windows under it (WM_CLASS).
    app.setApplicationName(QString::fromUtf8(kApplicationTitle));
    // The layout names a font that is not installed here; IPAPGothic is the nearest one.
    QFont::insertSubstitution(WindowFontFamily(), QStringLiteral("IPAPGothic"));
}

int RunMainForm(QApplication& app) {
    // The constructor stores the window in Form1 and runs FormCreate while the window is
    // still hidden. A failed check has queued the end: the loop stops as soon as it runs.
    ExitAfterShown exitAfterShown;
    TForm1 form;
    const char* exitWhenShown = std::getenv("QUILL_EXIT_AFTER_SHOWN");
    if (exitWhenShown && *exitWhenShown) form.installEventFilter(&exitAfterShown);
    form.show();
    return app.exec();
}

void RequestApplicationEnd() {
    if (gEndHook) {
        gEndHook();
        return;
    }
    // quit() outside a running loop is lost; as a queued call it waits for the loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void SetApplicationEndHook(std::function<void()> hook) { gEndHook = std::move(hook); }
