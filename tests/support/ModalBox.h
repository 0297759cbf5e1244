#pragma once
// Driving real modal boxes in-process: a test opens them as the user would meet them and
// answers each with keys or clicks once it is up and active.
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace testing_support {

// Runs show(), which opens modal boxes one after the other, and acts[i](box) on the i-th
// box once it is up and active. A watchdog closes a box that is left open (one acted on, or
// one more than acts has), so that a fault fails instead of hanging.
inline int WithModalBoxes(const std::function<int()>& show, const std::vector<std::function<void(QWidget* box)>>& acts) {
    std::size_t acted = 0;
    QPointer<QWidget> last;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (acted == acts.size() || !box || !box->isVisible()) return;
        // The box acted on last may still be on its way out.
        if (last && last->isVisible()) return;
        last = box;
        if (++acted == acts.size()) poll.stop();
        EXPECT_TRUE(QTest::qWaitForWindowActive(box));
        acts[acted - 1](box);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "a box was still open after its keys";
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    poll.start();
    watchdog.start(5000);
    const int answer = show();
    EXPECT_EQ(acted, acts.size()) << "fewer modal boxes appeared than expected";
    return answer;
}

// The same for show() that opens one box.
inline int WithModalBox(const std::function<int()>& show, const std::function<void(QWidget* box)>& act) {
    return WithModalBoxes(show, {act});
}

}  // namespace testing_support
