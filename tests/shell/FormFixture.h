#pragma once
// A fresh main window per test, with message boxes, failure boxes and page operations
// recorded instead of shown; helpers for what a label shows and for driving modal boxes.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/Shell.h"
#include "shell/Application.h"
#include "shell/MainForm.h"
#include "support/TestSupport.h"

struct TForm1TestAccess {
    static void SetCaptions(TForm1& form) { form.SetCaptions(); }
};

namespace shell_test {

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// What a label draws: its text without markup (line breaks as "\n", no-break spaces as
// blanks) and the characters drawn underlined.
struct Shown {
    QString text;
    QString underlined;
};
inline Shown ShownText(const QLabel* label) {
    QTextDocument doc;
    if (label->textFormat() == Qt::PlainText)
        doc.setPlainText(label->text());
    else
        doc.setHtml(label->text());
    Shown out;
    out.text = doc.toPlainText();
    out.text.replace(QChar(QChar::LineSeparator), u'\n');
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().fontUnderline()) out.underlined += it.fragment().text();
    return out;
}

// Runs show(), which opens a modal box, and act(box) once the box is up and active.
// A watchdog closes a box that act() left open, so that a fault fails instead of hanging.
inline int WithModalBox(const std::function<int()>& show, const std::function<void(QWidget* box)>& act) {
    bool acted = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (acted || !box || !box->isVisible()) return;
        acted = true;
        poll.stop();
        EXPECT_TRUE(QTest::qWaitForWindowActive(box));
        act(box);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "the box was still open after its keys";
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    poll.start();
    watchdog.start(5000);
    const int answer = show();
    EXPECT_TRUE(acted) << "no modal box appeared";
    return answer;
}

// Every hook a window test may set, back to the real behaviour.
inline void ClearFormHooks() {
    TForm1::SetMessageBoxHook(nullptr);
    TForm1::SetFailureBoxHook(nullptr);
    TForm1::SetDispatchHook(nullptr);
    SetApplicationEndHook(nullptr);
    platform::SetProgramStarterForTests(nullptr);
}

class FormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitApplication(*qApp); }

    void SetUp() override {
        TForm1::SetMessageBoxHook([this](const TMessageBoxRecord& box) {
            boxes_.push_back(box);
            return int(IDNO);
        });
        TForm1::SetFailureBoxHook([this](const std::string& text) { failures_.push_back(text); });
        TForm1::SetDispatchHook([this](const std::string& operation) { operations_.push_back(operation); });
        SetApplicationEndHook([this] { ++endRequests_; });
        form_ = NewForm();
    }

    void TearDown() override {
        form_.reset();
        ClearFormHooks();
    }

    // A window as the layout makes it: the store is empty, so start-up stops at its first
    // check and changes nothing. That check's box and end request are not kept.
    std::unique_ptr<TForm1> NewForm() {
        auto form = std::make_unique<TForm1>();
        EXPECT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(endRequests_, 1);
        boxes_.clear();
        endRequests_ = 0;
        return form;
    }

    void ShowActive() {
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    // A key as the user types it: to the active window, which hands it to the focus.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(form_->windowHandle(), key, modifiers);
        QApplication::processEvents();
    }

    testing_support::ScopedRegistry registry_;
    std::unique_ptr<TForm1> form_;
    std::vector<TMessageBoxRecord> boxes_;
    std::vector<std::string> failures_;
    std::vector<std::string> operations_;
    int endRequests_ = 0;
};

}  // namespace shell_test
