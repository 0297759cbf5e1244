// Which Qt platform a program would open, and what is wrong when none can be: decided from
// the environment before Qt could abort.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>

#include <set>
#include <string>
#include <vector>

#include "platform/DisplayCheck.h"

using platform::DisplayCheck;
using platform::DisplayEnvironment;
using platform::DisplayFault;

namespace {

// A machine: which plugins it has, which X displays answer, which Wayland sockets listen.
struct Machine {
    // Each machine starts with the xcb and offscreen plugins; a case gets the wayland plugin only
    // by inserting it, and lookups match the name exactly, case included.
    std::set<std::string> plugins{"xcb", "offscreen"};
    std::set<std::string> xDisplays;
    std::set<std::string> waylandSockets;
    std::vector<std::string> tried;  // what the check connected to, in order

    // The probes capture this, so the Machine must outlive them; each connect probe records its
    // target in tried before answering from the sets.
    platform::DisplayProbes Probes() {
        platform::DisplayProbes p;
        p.hasPlugin = [this](const std::string& name) { return plugins.count(name) > 0; };
        p.connectX = [this](const std::string& d) {
            tried.push_back("x " + d);
            return xDisplays.count(d) > 0;
        };
        p.connectWayland = [this](const std::string& s) {
            tried.push_back("wayland " + s);
            return waylandSockets.count(s) > 0;
        };
        return p;
    }
};

// Each case gives the environment and command-line arguments, and the expected list of platforms
// in the order they would be tried.
TEST(DisplayCheck, FollowsQtsChoiceOfPlatform) {
    struct Case {
        const char* name;
        DisplayEnvironment env;
        std::vector<std::string> args;
        std::vector<std::string> candidates;
    };
    DisplayEnvironment wayland;
    wayland.sessionType = "wayland";
    DisplayEnvironment gnome = wayland;
    gnome.currentDesktop = "ubuntu:GNOME";
    DisplayEnvironment forced = wayland;
    forced.qtPlatform = "offscreen:size=100x100;xcb";
    // As these cases show, text after ":" in QT_QPA_PLATFORM is dropped and ";" separates
    // candidates, so "offscreen:size=100x100;xcb" yields offscreen then xcb; a GNOME desktop drops
    // wayland even when the session asks for it.
    const std::vector<Case> cases = {
        {"default", {}, {}, {"xcb"}},
        {"wayland session falls back to X", wayland, {}, {"wayland", "xcb"}},
        {"GNOME's wayland session is ignored", gnome, {}, {"xcb"}},
        {"QT_QPA_PLATFORM replaces the session's choice", forced, {}, {"offscreen", "xcb"}},
        {"-platform replaces both", forced, {"-platform", "minimal"}, {"minimal"}},
        {"--platform too", {}, {"x.reg", "--platform", "vnc"}, {"vnc"}},
        {"-platform without a name is no choice", {}, {"-platform"}, {"xcb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::QtPlatformCandidates(c.env, c.args), c.candidates);
    }
}

TEST(DisplayCheck, NamesTheFaultOfThePlatformTheSessionAskedFor) {
    struct Case {
        const char* name;
        DisplayEnvironment env;
        bool waylandPlugin;
        DisplayFault fault;
        std::string platform;
        std::string display;
    };
    DisplayEnvironment none;
    DisplayEnvironment badX;
    badX.display = ":55";
    DisplayEnvironment goodX;
    goodX.display = ":1";
    DisplayEnvironment waylandOnly;
    waylandOnly.sessionType = "wayland";
    waylandOnly.waylandDisplay = "wayland-1";
    waylandOnly.runtimeDir = "/run/user/1000";
    DisplayEnvironment waylandWithX = waylandOnly;
    waylandWithX.display = ":1";
    DisplayEnvironment waylandForced = waylandOnly;
    waylandForced.qtPlatform = "wayland";
    // wayland-9 is not among the machine's listening sockets, so the probe of
    // /run/user/1000/wayland-9 fails.
    DisplayEnvironment deadCompositor = waylandForced;
    deadCompositor.waylandDisplay = "wayland-9";
    // With a socket number handed over, the check expects no display path and no connection fault,
    // even though wayland-9 would not answer.
    DisplayEnvironment handedSocket = deadCompositor;
    handedSocket.waylandSocket = "5";
    // Without a runtime folder the display stays the bare name "wayland-1", which no socket in the
    // machine matches, so the connection fails.
    DisplayEnvironment noRuntimeDir = waylandForced;
    noRuntimeDir.runtimeDir.clear();
    // An absolute WAYLAND_DISPLAY needs no runtime folder: it is used as the socket path as it
    // stands.
    DisplayEnvironment absoluteSocket = waylandForced;
    absoluteSocket.runtimeDir.clear();
    absoluteSocket.waylandDisplay = "/run/user/1000/wayland-1";
    DisplayEnvironment offscreen;
    offscreen.qtPlatform = "offscreen";
    DisplayEnvironment typo;
    typo.qtPlatform = "xbc";

    // For Wayland the expected display is the runtime folder joined to the socket name, for
    // example "/run/user/1000" and "wayland-1" give "/run/user/1000/wayland-1"; for X it is
    // DISPLAY itself.
    const std::vector<Case> cases = {
        {"nothing set", none, false, DisplayFault::NoDisplay, "xcb", ""},
        {"no X server at DISPLAY", badX, false, DisplayFault::XCannotConnect, "xcb", ":55"},
        {"X answers", goodX, false, DisplayFault::None, "xcb", ":1"},
        {"wayland-only session without the plugin", waylandOnly, false, DisplayFault::PluginMissing, "wayland", ""},
        {"wayland-only session with the plugin", waylandOnly, true, DisplayFault::None, "wayland",
         "/run/user/1000/wayland-1"},
        {"no plugin, but Xwayland answers", waylandWithX, false, DisplayFault::None, "xcb", ":1"},
        {"compositor gone", deadCompositor, true, DisplayFault::WaylandCannotConnect, "wayland",
         "/run/user/1000/wayland-9"},
        {"a socket handed over is not probed", handedSocket, true, DisplayFault::None, "wayland", ""},
        {"no runtime folder", noRuntimeDir, true, DisplayFault::WaylandCannotConnect, "wayland", "wayland-1"},
        {"absolute socket path", absoluteSocket, true, DisplayFault::None, "wayland", "/run/user/1000/wayland-1"},
        {"offscreen needs no display", offscreen, false, DisplayFault::None, "offscreen", ""},
        {"a misspelt platform", typo, false, DisplayFault::PluginMissing, "xbc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Machine per case keeps plugins and recorded attempts from carrying over; X
        // answers only at ":1" and Wayland only at /run/user/1000/wayland-1.
        Machine m;
        m.xDisplays = {":1"};
        m.waylandSockets = {"/run/user/1000/wayland-1"};
        if (c.waylandPlugin) m.plugins.insert("wayland");
        // No arguments are passed, so the platform is chosen from the environment alone.
        const DisplayCheck check = platform::CheckDisplay(c.env, {}, m.Probes());
        EXPECT_EQ(check.fault, c.fault);
        EXPECT_EQ(check.platform, c.platform);
        EXPECT_EQ(check.display, c.display);
    }
}

TEST(DisplayCheck, TellsWhichPackageHoldsAMissingPlugin) {
    // The plugin name is matched without regard to case, as "XCB" shows, and an unknown name gives
    // the empty string.
    EXPECT_EQ(platform::QtPluginPackage("wayland"), "qt6-wayland");
    EXPECT_EQ(platform::QtPluginPackage("wayland-egl"), "qt6-wayland");
    EXPECT_EQ(platform::QtPluginPackage("XCB"), "libqt6gui6");
    EXPECT_EQ(platform::QtPluginPackage("xbc"), "");
}

// The real probes on this machine: the offscreen plugin comes with Qt, a made-up one does
// not, and nobody listens on a socket path in an empty folder.
TEST(DisplayCheck, RealProbesSeeThisMachine) {
    const platform::DisplayProbes probes = platform::RealDisplayProbes();
    EXPECT_TRUE(probes.hasPlugin("offscreen"));
    // Plugin names are matched without regard to case by the real probe as well.
    EXPECT_TRUE(probes.hasPlugin("OFFSCREEN"));
    EXPECT_FALSE(probes.hasPlugin("no-such-platform"));
    // Both connect probes must answer false, not fail hard, when the socket path does not exist.
    EXPECT_FALSE(probes.connectWayland("/nonexistent-folder/wayland-0"));
    EXPECT_FALSE(probes.connectX("/nonexistent-folder/x:0"));
}

// While Qt opens its platform, its warnings wait: when it fails, the program's one line is
// all that is printed; when it does not, they come after, as they were.
TEST(DisplayCheck, FatalGuardHoldsWarningsUntilItEnds) {
    // The vector is static because qInstallMessageHandler takes a plain function pointer, so the
    // handler lambda cannot capture.
    static std::vector<std::string> seen;
    seen.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { seen.push_back(text.toStdString()); });
    {
        // While the guard lives, warnings and info messages are held back; the empty callback is
        // never expected to run here, since nothing fatal is raised.
        const platform::QtFatalGuard guard([] {});
        qWarning("plugin warning");
        qInfo("plugin info");
        EXPECT_TRUE(seen.empty());
    }
    // Once the guard is destroyed, the held messages reach the handler in the order they were
    // sent.
    EXPECT_EQ(seen, (std::vector<std::string>{"plugin warning", "plugin info"}));
    // After the guard, messages go straight to the handler again.
    qWarning("after");
    EXPECT_EQ(seen.back(), "after");
    // Restoring the earlier handler keeps this test's handler out of later tests.
    qInstallMessageHandler(before);
}

// A plugin is known by the keys in its file, whatever the file is called.
TEST(DisplayCheck, RealPluginProbeReadsTheKeysNotTheName) {
    // The test needs the offscreen plugin from Qt's own plugin folder and stops if it is absent.
    const QString offscreen = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqoffscreen.so";
    ASSERT_TRUE(QFileInfo::exists(offscreen));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/platforms"));
    // The offscreen plugin under another name, and under the xcb plugin's name.
    ASSERT_TRUE(QFile::link(offscreen, dir.path() + "/platforms/renamed.so"));
    ASSERT_TRUE(QFile::link(offscreen, dir.path() + "/platforms/libqxcb.so"));
    const QStringList saved = QCoreApplication::libraryPaths();
    // Only the temporary folder is searched, so the real xcb plugin cannot be found; the saved
    // paths are restored before any expectation is checked.
    QCoreApplication::setLibraryPaths({dir.path()});
    const platform::DisplayProbes probes = platform::RealDisplayProbes();
    const bool offscreenFound = probes.hasPlugin("offscreen");
    const bool xcbFound = probes.hasPlugin("xcb");
    QCoreApplication::setLibraryPaths(saved);
    EXPECT_TRUE(offscreenFound);
    // The file named like the xcb plugin carries offscreen's keys, so xcb counts as missing.
    EXPECT_FALSE(xcbFound);
}

}  // namespace
