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
#include "platform/DisplayCheck.h"
#include "shell/Application.h"
#include "shell/MainForm.h"
#include "storage/Errors.h"
#include "support/FormHarness.h"
#include "support/TestSupport.h"

using namespace shell;
using testing_support::RecordingHost;

namespace {

// The application's host: failure boxes that escaped every handler are recorded here.
RecordingHost& AppHost() {
    static RecordingHost host;
    return host;
}

TApplication& App() {
    static int argc = 1;
    static char name[] = "test_application";
    static char* argv[] = {name, nullptr};
    static TApplication* app = [] {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new TApplication(argc, argv, platform::CodePage::Utf8, AppHost());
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
            throw storage::ERegistryException("'EasySetting' の取得に失敗しました");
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
    // The window's own icon, also where no icon theme is installed.
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(48, 48))) << sizes.size();
    // Each size is a picture of its own (what an X window's icon property gets).
    for (const QSize& size : sizes) {
        const QImage image = QApplication::windowIcon().pixmap(size).toImage();
        EXPECT_EQ(image.size(), size);
        EXPECT_EQ(image.pixelColor(size.width() / 2, size.height() - 1).alpha(), 0) << size.width();
        EXPECT_GT(image.pixelColor(size.width() / 10, size.height() / 2).alpha(), 0) << size.width();
    }
    EXPECT_EQ(WindowFontFamily(), QString::fromUtf8("ＭＳ Ｐゴシック"));
}

TEST(Application, FailureOutsideEveryHandlerIsShownAndTheProgramGoesOn) {
    App();
    std::vector<std::string>& shown = AppHost().failures;
    shown.clear();

    Thrower thrower;
    QEvent direct(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &direct);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();

    EXPECT_EQ(thrower.seen, 2);
    const std::string expected = "'EasySetting' の取得に失敗しました.";
    EXPECT_EQ(shown, (std::vector<std::string>{expected, expected}));
}

TEST(Application, EndRequestedBeforeTheLoopEndsItAtOnce) {
    TApplication& app = App();
    QWidget window;
    TFormHost().RequestEnd();  // as FormCreate does while the window is still hidden
    window.show();
    // Without the queued request the loop would run on until this ends it with 99.
    QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0);
}

TEST(Application, FailedStartUpCheckEndsTheLoopWithStatusZero) {
    TApplication& app = App();
    testing_support::TestEnv emptyStore;  // no player key: the first check fails
    // Boxes answered here, the end requested for real.
    struct : RecordingHost {
        void RequestEnd() override { TFormHost::RequestEnd(); }
    } host;
    QTimer watchdog;  // ends a loop that the failed check did not end
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    const int status = RunMainForm(app, emptyStore.env(), host);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "QuillPlayerがインストールされていないか、バージョンが違います");
    // The window went with the loop.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TForm1*>(w), nullptr);
}

// Without a Qt platform that can be opened the program says in one line what is wrong and
// what to do, and ends with status 1 instead of Qt's abort.
TEST(Application, ProgramWithoutADisplaySaysWhatIsWrongInOneLine) {
    App();
    const bool waylandPlugin = platform::RealDisplayProbes().hasPlugin("wayland");
    const testing_support::TempDir emptyRuntimeDir;  // no compositor listens there
    const QString runtimeDir = QString::fromStdString(emptyRuntimeDir.path());
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> set;  // after DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM,
                                                        // XDG_SESSION_TYPE are removed
        QString line;
    };
    const std::vector<Case> cases = {
        {"nothing set", {},
         "quilltool: 画面がありません (DISPLAY も WAYLAND_DISPLAY も設定されていません)。"
         "デスクトップから起動するか、画面なしで動かすには xvfb-run -a PROGRAM で起動してください"},
        {"no X server there", {{"DISPLAY", ":55"}},
         "quilltool: X ディスプレイ :55 に接続できません。DISPLAY の値と X サーバーを確かめてください"
         " (画面なしで動かすには xvfb-run -a PROGRAM)"},
        {"a Wayland-only session", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-q"},
                                    {"XDG_RUNTIME_DIR", runtimeDir}},
         waylandPlugin ? "quilltool: Wayland ディスプレイ " + runtimeDir + "/wayland-q に接続できません。"
                         "WAYLAND_DISPLAY の値とコンポジターを確かめてください (X で動かすには QT_QPA_PLATFORM=xcb)"
                       : QString("quilltool: Qt の wayland プラグインがないため画面を開けません。"
                                 "sudo apt-get install qt6-wayland でインストールしてください")},
        {"a misspelt platform", {{"QT_QPA_PLATFORM", "xbc"}},
         "quilltool: Qt に xbc という表示プラットフォームはありません。QT_QPA_PLATFORM を確かめてください"},
    };
    // The tests are built into the folder of the programs.
    const std::string binDir = testing_support::BinDir();
    const QString dir = binDir.empty() ? QCoreApplication::applicationDirPath() : QString::fromStdString(binDir);
    const QString programPath = dir + "/quilltool";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) env.remove(name);
        env.insert("LC_ALL", "C.UTF-8");
        for (const auto& [name, value] : c.set) env.insert(name, value);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(programPath, {});
        ASSERT_TRUE(program.waitForFinished(30000)) << program.errorString().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QString expected = c.line;
        expected.replace("PROGRAM", programPath);
        EXPECT_EQ(err.toStdString(), (expected + "\n").toStdString());
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}
