#include "shell/Application.h"

#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QImageReader>
#include <QPixmap>
#include <cstdlib>

#include "resources/StringTable.h"
#include "shell/ExitAfterShown.h"
#include "shell/MainForm.h"

namespace shell {

namespace {

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128};

// The window's icon from the PNGs that come with the program, read when a picture of it is
// first asked for: reading them all costs more than a label's first text, and a platform
// that shows no icon (offscreen) never asks.
class TProgramIconEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        Loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Loaded().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return Loaded().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Loaded().actualSize(size, mode, state);
    }
    // The sizes are known without reading a file: the pictures are there for the normal,
    // off state only.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        QList<QSize> sizes;
        if (mode == QIcon::Normal && state == QIcon::Off)
            for (int size : kIconSizes) sizes << QSize(size, size);
        return sizes;
    }
    QString key() const override { return QStringLiteral("quilltool-program-icon"); }
    QIconEngine* clone() const override { return new TProgramIconEngine(*this); }

private:
    QIcon& Loaded() {
        // As pixmaps read by Qt's own PNG reader: QIcon::addFile would look for an icon
        // engine plugin for the file's type, and a reader that detects the format asks every
        // image plugin first, loading each (together 1 ms on X, where the platform asks for
        // all the sizes as the window is made).
        if (icon_.isNull()) {
            for (int size : kIconSizes) {
                QImageReader reader(QStringLiteral(":/icons/%1x%1/apps/quilltool.png").arg(size), "png");
                reader.setAutoDetectImageFormat(false);
                icon_.addPixmap(QPixmap::fromImage(reader.read()));
            }
        }
        return icon_;
    }
    QIcon icon_;
};

}  // namespace

QString WindowFontFamily() { return QStringLiteral(u"ＭＳ Ｐゴシック"); }

namespace {
// The layout names a font that is not installed here; this is the nearest one.
QString InstalledFontFamily() { return QStringLiteral("IPAPGothic"); }
}  // namespace

QFont WindowFont() {
    QFont font(WindowFontFamily());
    font.setPixelSize(12);
    // Set, not inherited: under a parent in OwnTextFont() it keeps the fallbacks.
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

QFont OwnTextFont() {
    QFont font = WindowFont();
    font.setStyleStrategy(QFont::NoFontMerging);
    // The font found for the family is the one whose characters are known.
    return QFontInfo(font).family() == InstalledFontFamily() ? font : WindowFont();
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
    QFont::insertSubstitution(WindowFontFamily(), InstalledFontFamily());
    // Every window and box is drawn in the window's font: as the default too, no text is
    // ever measured in another (which would load that font and its fallbacks).
    QApplication::setFont(OwnTextFont());
    // The window's icon comes with the program, so it shows also where the icon theme
    // lacks it (the demo, a cmake --install elsewhere). The menu entry names the same icon.
    app.setWindowIcon(QIcon(new TProgramIconEngine));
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
