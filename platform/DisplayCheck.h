#pragma once
// Whether a Qt window can be opened here, found out before any QApplication exists: Qt
// ends the process (SIGABRT, with a generic text) when its platform cannot be initialised.
// Each program says what is wrong in its own words from the result.
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What the check reads from the environment.
struct DisplayEnvironment {
    std::string qtPlatform;      // QT_QPA_PLATFORM
    std::string sessionType;     // XDG_SESSION_TYPE
    std::string currentDesktop;  // XDG_CURRENT_DESKTOP
    std::string sessionDesktop;  // XDG_SESSION_DESKTOP
    std::string display;         // DISPLAY
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string waylandSocket;   // WAYLAND_SOCKET
    std::string runtimeDir;      // XDG_RUNTIME_DIR
};
DisplayEnvironment DisplayEnvironmentFromProcess();

// The Qt platforms a QApplication would try, in order, given the environment and the
// program's arguments (Qt reads "-platform NAME" and "--platform NAME" from them). Names
// only: "xcb:opts" gives "xcb".
std::vector<std::string> QtPlatformCandidates(const DisplayEnvironment& env, const std::vector<std::string>& args);

enum class DisplayFault {
    None,
    NoDisplay,           // X chosen and DISPLAY unset (nor any Wayland display)
    XCannotConnect,      // the X server DISPLAY names does not answer or refuses us
    WaylandCannotConnect,  // no compositor at the Wayland socket
    PluginMissing,       // Qt has no plugin of that platform here
};

struct DisplayCheck {
    DisplayFault fault = DisplayFault::None;
    std::string platform;  // the platform the fault is about
    std::string display;   // DISPLAY, or the Wayland socket's path
};

// How the check looks at the machine; tests put their own.
struct DisplayProbes {
    std::function<bool(const std::string& platform)> hasPlugin;
    std::function<bool(const std::string& display)> connectX;
    std::function<bool(const std::string& socketPath)> connectWayland;
};
DisplayProbes RealDisplayProbes();

// The first candidate platform that can be opened gives None. When none can, the fault of
// the first candidate: the platform the user's session asked for.
DisplayCheck CheckDisplay(const DisplayEnvironment& env, const std::vector<std::string>& args,
                          const DisplayProbes& probes);

// The Debian package that holds the plugin of a platform ("qt6-wayland" for Wayland); empty
// for a name Qt has no plugin of.
std::string QtPluginPackage(const std::string& platform);

// While it lives, a fatal message from Qt (the platform failed after all) calls onFatal
// instead of aborting; onFatal must end the process. Other messages are held until it ends
// and then go on as before, so that a failing platform's warnings do not come before the
// one line onFatal prints.
class QtFatalGuard {
public:
    explicit QtFatalGuard(std::function<void()> onFatal);
    ~QtFatalGuard();
    QtFatalGuard(const QtFatalGuard&) = delete;
    QtFatalGuard& operator=(const QtFatalGuard&) = delete;
};

}  // namespace platform
