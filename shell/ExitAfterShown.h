#pragma once
// For the start-up benchmark only: once the watched window's first paint is done, the
// monotonic clock in nanoseconds goes to stdout as one line and the program ends. The tool
// (under QUILL_EXIT_AFTER_SHOWN) and bench/MinimalWindow.cpp use this same code, so both
// are measured alike.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <cstdio>
#include <ctime>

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
