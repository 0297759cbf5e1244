#pragma once
// The shared window fixture: a platform of the test's own, a host that answers and records
// the boxes the window shows, the window's controls as a user's hands and eyes reach them,
// and helpers for what a label shows and for driving modal boxes.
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

#include "shell/Application.h"
#include "shell/MainForm.h"
#include "support/FormAccess.h"
#include "support/ModalBox.h"
#include "support/TestSupport.h"

namespace testing_support {

using pages::kIdCancel;
using pages::kIdNo;
using pages::kIdOk;
using pages::kIdYes;
using shell::TMessageBoxRecord;
using shell::TMsgButtons;
using shell::TMsgKind;

// Answers and records every box instead of showing it (or shows it for real, for the tests
// of the box itself), and records the end requests and the page operations run.
class RecordingHost : public shell::TFormHost {
public:
    std::vector<TMessageBoxRecord> boxes;
    std::vector<std::string> failures;  // ACP text of each failure box
    std::vector<std::string> operations;
    int endRequests = 0;
    // A Yes/No box answers this; an OK box answers kIdOk. answerWith, when set, decides.
    int answer = kIdNo;
    std::function<int(const TMessageBoxRecord&)> answerWith;
    std::function<void(const TMessageBoxRecord&)> onBox;  // sees each box before it is answered
    std::function<void(const std::string&)> onDispatch;    // sees each page operation's name
    bool realBoxes = false;                                // show them for real instead
    bool realFailureBoxes = false;

    int ShowMessageBox(QWidget* owner, const TMessageBoxRecord& box, platform::CodePage cp) override {
        boxes.push_back(box);
        if (realBoxes) return TFormHost::ShowMessageBox(owner, box, cp);
        if (onBox) onBox(box);
        if (answerWith) return answerWith(box);
        return box.buttons == TMsgButtons::YesNo ? answer : kIdOk;
    }
    void ShowFailureBox(const std::string& text, platform::CodePage cp) override {
        failures.push_back(text);
        if (realFailureBoxes) TFormHost::ShowFailureBox(text, cp);
    }
    void RequestEnd() override { ++endRequests; }
    void Dispatching(const char* operation) override {
        operations.emplace_back(operation);
        if (onDispatch) onDispatch(operation);
    }
    void Clear() {
        boxes.clear();
        failures.clear();
        operations.clear();
        endRequests = 0;
    }
};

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

// A fresh main window per test on a store of its own, with every box, failure box, end
// request, page operation and program start recorded instead of shown or done.
class FormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shell::InitApplication(*qApp); }

    void SetUp() override { form_ = NewForm(); }
    void TearDown() override { form_.reset(); }

    // A window as the layout makes it: the store is empty, so start-up stops at its first
    // check and changes nothing. That check's box and end request are not kept.
    std::unique_ptr<shell::TForm1> NewForm() {
        auto form = std::make_unique<shell::TForm1>(env_.env(), host_);
        EXPECT_EQ(host_.boxes.size(), 1u);
        EXPECT_EQ(host_.endRequests, 1);
        host_.Clear();
        return form;
    }
    Ui::TForm1& ui() { return Controls(*form_); }

    void ShowActive() {
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    // Shows the window and turns to each page once, ending on the one it started on:
    // a control takes its text's size when its page is first shown.
    void ShowEveryPage() {
        ShowActive();
        QWidget* start = ui().PageControl1->currentWidget();
        for (int i = 0; i < ui().PageControl1->count(); ++i) {
            form_->SetActivePageByProgram(ui().PageControl1->widget(i));
            QApplication::processEvents();
        }
        form_->SetActivePageByProgram(start);
        QApplication::processEvents();
    }

    // A key as the user types it: to the active window, which hands it to the focus.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(form_->windowHandle(), key, modifiers);
        QApplication::processEvents();
    }

    ProgramRecorder programs_;
    TestEnv env_{TestEnvOptions{platform::CodePage::Utf8, "", programs_.Starter()}};
    RecordingHost host_;
    std::unique_ptr<shell::TForm1> form_;
    std::vector<TMessageBoxRecord>& boxes_ = host_.boxes;
    std::vector<std::string>& failures_ = host_.failures;
    std::vector<std::string>& operations_ = host_.operations;
    int& endRequests_ = host_.endRequests;
};

}  // namespace testing_support
