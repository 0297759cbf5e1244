// The application object: its failure backstop, its start-up settings, ending from
// FormCreate, and the program's refusal to start without a display.
#include <QFont>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "shell/Application.h"
#include "shell/MainForm.h"
#include "storage/Errors.h"
#include "support/TestSupport.h"

namespace {

TApplication& App() {
    static int argc = 1;
    static char name[] = "test_application";
    static char* argv[] = {name, nullptr};
    static TApplication* app = [] {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new TApplication(argc, argv);
        InitApplication(*a);
        return a;
    }();
    return *app;
}

class Thrower : public QObject {
public:
    int seen = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++seen;
            throw ERegistryException("'EasySetting' の取得に失敗しました");
        }
        return QObject::event(e);
    }
};

}  // namespace

TEST(Application, TitleAndFontSubstitution) {
    App();
    EXPECT_EQ(QCoreApplication::applicationName(), "QuillTool 2");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "QuillTool 2");
    EXPECT_EQ(QFont::substitute(WindowFontFamily()).compare("IPAPGothic", Qt::CaseInsensitive), 0);
    EXPECT_EQ(WindowFontFamily(), QString::fromUtf8("ＭＳ Ｐゴシック"));
}

TEST(Application, FailureOutsideEveryHandlerIsShownAndTheProgramGoesOn) {
    App();
    const platform::CodePage machineAcp = platform::Acp();
    platform::SetAcpForTests(platform::CodePage::Utf8);
    std::vector<std::string> shown;
    TForm1::SetFailureBoxHook([&](const std::string& text) { shown.push_back(text); });

    Thrower thrower;
    QEvent direct(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &direct);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();

    TForm1::SetFailureBoxHook(nullptr);
    platform::SetAcpForTests(machineAcp);
    EXPECT_EQ(thrower.seen, 2);
    const std::string expected = "'EasySetting' の取得に失敗しました.";
    EXPECT_EQ(shown, (std::vector<std::string>{expected, expected}));
}

TEST(Application, EndRequestedBeforeTheLoopEndsItAtOnce) {
    TApplication& app = App();
    int hooked = 0;
    SetApplicationEndHook([&] { ++hooked; });
    RequestApplicationEnd();
    SetApplicationEndHook(nullptr);
    EXPECT_EQ(hooked, 1);

    QWidget window;
    RequestApplicationEnd();  // as FormCreate does while the window is still hidden
    window.show();
    // Without the queued request the loop would run on until this ends it with 99.
    QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0);
}

TEST(Application, FailedStartUpCheckEndsTheLoopWithStatusZero) {
    TApplication& app = App();
    testing_support::ScopedRegistry emptyStore;  // no player key: the first check fails
    std::vector<std::string> boxes;
    TForm1::SetMessageBoxHook([&](const TMessageBoxRecord& box) {
        boxes.push_back(box.text);
        return int(IDOK);
    });
    QTimer watchdog;  // ends a loop that the failed check did not end
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    const int status = RunMainForm(app);
    TForm1::SetMessageBoxHook(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(boxes, std::vector<std::string>{platform::Utf8ToAcp("QuillPlayerがインストールされていないか、バージョンが違います")});
    EXPECT_EQ(Form1, nullptr);
}

TEST(Application, ProgramWithoutADisplaySaysHowToRunIt) {
    App();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    QProcess program;
    program.setProcessEnvironment(env);
    // The tests are built into the folder of the programs.
    const std::string binDir = testing_support::BinDir();
    const QString dir = binDir.empty() ? QCoreApplication::applicationDirPath() : QString::fromStdString(binDir);
    program.start(dir + "/quilltool", {});
    ASSERT_TRUE(program.waitForFinished(30000)) << program.program().toStdString() << ": " << program.errorString().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(program.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError()).trimmed();
    EXPECT_EQ(err.count(u'\n'), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("xvfb-run -a")) << err.toStdString();
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}
