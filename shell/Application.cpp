#include "shell/Application.h"

#include <QEvent>
#include <QFont>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "shell/MainForm.h"

namespace {
std::function<void()> gEndHook;

// For the start-up benchmark only (QUILL_EXIT_AFTER_SHOWN set and not empty): once the
// window's first paint is done, the monotonic clock in nanoseconds goes to stdout as one
// line and the program ends. bench/MinimalWindow.cpp does the same.
class ExitAfterShown : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued: by then the children are painted too.
            QMetaObject::invokeMethod(
                this,
                [] {
                    timespec now{};
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};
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
