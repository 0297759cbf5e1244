// The floors of the tool's start: a Qt program that shows one window of the tool's size,
// with one label of Japanese text in the tool's font (the floor the start is held to) or
// empty (a second floor). Ends after the window's first paint exactly as the tool does under
// QUILL_EXIT_AFTER_SHOWN (shell/Application.cpp), writing the monotonic clock in
// nanoseconds to stdout.
//
//   quill_minimal_window --label    one label of Japanese text in the tool's font: what
//                                   any window drawing a text of the tool costs
//   quill_minimal_window            the empty window
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMetaObject>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "shell/ExitAfterShown.h"


int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ExitAfterShown exitAfterShown;
    QWidget window;
    window.setFixedSize(472, 376);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
        // As shell/Application.cpp and shell/MainForm.cpp set the tool's font.
        QFont::insertSubstitution(QStringLiteral(u"ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
        QFont font(QStringLiteral(u"ＭＳ Ｐゴシック"));
        font.setPixelSize(12);
        window.setFont(font);
        auto* label = new QLabel(QStringLiteral(u"設定を変更してもよろしいですか？"), &window);
        label->move(8, 8);
    }
    window.installEventFilter(&exitAfterShown);
    window.show();
    return app.exec();
}
