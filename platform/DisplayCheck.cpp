/*
 * Predicts whether a Qt window can open before any QApplication exists. It rebuilds the list of
 * platforms Qt would try from the environment and the arguments, then tests each one with the
 * probes it is given: whether a plugin exists, and whether the X or Wayland display answers. The
 * first platform that passes wins; otherwise the first failure is reported. The real probes read
 * plugin metadata, connect through libxcb loaded at run time, or connect to the Wayland socket.
 * QtFatalGuard installs a process-wide Qt message handler, keeping its state in file-level
 * pointers that its constructor sets and its destructor clears.
 */
#include "platform/DisplayCheck.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// An unset variable and an empty one both give "", so callers treat them the same.
std::string Var(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Splits at ';', cuts each item at its first ':' and drops empty items, so "wayland:opt;;xcb"
// gives {"wayland", "xcb"}. The loop runs while start <= size so that the item after the last ';'
// is read; start = end + 1 then passes size and ends the loop.
std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        item = item.substr(0, item.find(':'));
        if (!item.empty()) names.push_back(item);
        start = end + 1;
    }
    return names;
}

// A name that starts with '/' is already a path. Any other name is taken relative to runtimeDir:
// WAYLAND_DISPLAY unset and XDG_RUNTIME_DIR=/run/user/1000 give "/run/user/1000/wayland-0". With
// no runtimeDir the result is "", meaning there is no socket to try.
std::string WaylandSocketPath(const DisplayEnvironment& env) {
    const std::string name = env.waylandDisplay.empty() ? "wayland-0" : env.waylandDisplay;
    if (name[0] == '/') return name;
    if (env.runtimeDir.empty()) return std::string();
    return env.runtimeDir + "/" + name;
}

}  // namespace

DisplayEnvironment DisplayEnvironmentFromProcess() {
    DisplayEnvironment env;
    env.qtPlatform = Var("QT_QPA_PLATFORM");
    env.sessionType = Var("XDG_SESSION_TYPE");
    env.currentDesktop = Var("XDG_CURRENT_DESKTOP");
    env.sessionDesktop = Var("XDG_SESSION_DESKTOP");
    env.display = Var("DISPLAY");
    env.waylandDisplay = Var("WAYLAND_DISPLAY");
    env.waylandSocket = Var("WAYLAND_SOCKET");
    env.runtimeDir = Var("XDG_RUNTIME_DIR");
    return env;
}

std::vector<std::string> QtPlatformCandidates(const DisplayEnvironment& env, const std::vector<std::string>& args) {
    // Qt's own order: its default (xcb), changed by the session type, with the default
    // kept as a fallback; then QT_QPA_PLATFORM; then the command line.
    std::string chosen = "xcb";
    // Any session type other than "wayland" keeps "xcb". A Wayland session keeps "xcb" too when
    // either desktop variable contains "gnome" in any case.
    if (env.sessionType == "x11") {
        chosen = "xcb";
    } else if (env.sessionType == "wayland") {
        const bool gnome = Lower(env.currentDesktop).find("gnome") != std::string::npos ||
                           Lower(env.sessionDesktop).find("gnome") != std::string::npos;
        if (!gnome) chosen = "wayland;xcb";
    }
    // QT_QPA_PLATFORM replaces the whole choice, and each "-platform NAME" pair replaces it again,
    // so the last pair wins. A trailing "-platform" with no name after it is ignored.
    if (!env.qtPlatform.empty()) chosen = env.qtPlatform;
    for (std::size_t i = 0; i < args.size(); ++i)
        if ((args[i] == "-platform" || args[i] == "--platform") && i + 1 < args.size()) chosen = args[++i];
    return SplitNames(chosen);
}

DisplayCheck CheckDisplay(const DisplayEnvironment& env, const std::vector<std::string>& args,
                          const DisplayProbes& probes) {
    DisplayCheck first;
    bool haveFirst = false;
    for (const std::string& name : QtPlatformCandidates(env, args)) {
        // The probes get the lowercased name, but check.platform keeps the name as written, for
        // the program's message.
        const std::string platform = Lower(name);
        DisplayCheck check;
        check.platform = name;
        if (!probes.hasPlugin(platform)) {
            check.fault = DisplayFault::PluginMissing;
        } else if (platform == "xcb") {
            check.display = env.display;
            // An empty DISPLAY fails at once; no connection is tried.
            if (env.display.empty())
                check.fault = DisplayFault::NoDisplay;
            else if (!probes.connectX(env.display))
                check.fault = DisplayFault::XCannotConnect;
        } else if (platform.rfind("wayland", 0) == 0 && env.waylandSocket.empty()) {
            // WAYLAND_SOCKET hands over a connection that is already open.
            check.display = WaylandSocketPath(env);
            // With no socket path (no runtime directory) the fault is set without probing. The
            // next line then fills in the display name so the message still has one to show.
            // Platforms other than xcb and wayland pass once their plugin is found.
            if (check.display.empty() || !probes.connectWayland(check.display))
                check.fault = DisplayFault::WaylandCannotConnect;
            if (check.display.empty()) check.display = env.waylandDisplay.empty() ? "wayland-0" : env.waylandDisplay;
        }
        // Only the first failing candidate is kept, so a failed "wayland" in "wayland;xcb" is
        // reported only if xcb fails as well.
        if (check.fault == DisplayFault::None) return check;
        if (!haveFirst) {
            first = check;
            haveFirst = true;
        }
    }
    if (!haveFirst) first.fault = DisplayFault::PluginMissing;  // an empty list: Qt has nothing to try
    return first;
}

std::string QtPluginPackage(const std::string& platform) {
    const std::string name = Lower(platform);
    // Every name that begins with "wayland", such as "wayland-egl", maps to the one Wayland
    // package.
    if (name.rfind("wayland", 0) == 0) return "qt6-wayland";
    for (const char* builtIn : {"xcb", "offscreen", "minimal", "minimalegl", "eglfs", "linuxfb", "vnc", "vkkhrdisplay"})
        if (name == builtIn) return "libqt6gui6";
    return std::string();
}

DisplayProbes RealDisplayProbes() {
    DisplayProbes probes;
    // Every file in every folder is checked, and keys are compared without regard to case. The
    // search stops at the first match.
    probes.hasPlugin = [](const std::string& platform) {
        // Where Qt looks: the library paths' "platforms" folders and QT_QPA_PLATFORM_PLUGIN_PATH.
        // A plugin's keys are read from its file without loading it.
        QStringList dirs;
        for (const QString& path : QCoreApplication::libraryPaths()) dirs << path + QStringLiteral("/platforms");
        const QString extra = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
        if (!extra.isEmpty()) dirs << extra;
        const QString wanted = QString::fromStdString(platform);
        const auto hasKey = [&](const QString& file) {
            const QPluginLoader loader(file);
            const QJsonArray keys =
                loader.metaData().value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
            for (const auto& key : keys)
                if (key.toString().compare(wanted, Qt::CaseInsensitive) == 0) return true;
            return false;
        };
        for (const QString& dir : dirs) {
            const QDir d(dir);
            for (const QString& file : d.entryList(QDir::Files))
                if (hasKey(d.absoluteFilePath(file))) return true;
        }
        return false;
    };
    probes.connectX = [](const std::string& display) {
        // libxcb, as Qt's X plugin uses it; without the library that plugin cannot load either.
        void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        // When libxcb.so.1 cannot be loaded, the display counts as unreachable.
        if (!xcb) return false;
        using Connect = void* (*)(const char*, int*);
        using HasError = int (*)(void*);
        using Disconnect = void (*)(void*);
        auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
        auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
        auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
        bool ok = false;
        if (connect && hasError && disconnect) {
            int screen = 0;
            // The screen number written back is not used.
            void* c = connect(display.c_str(), &screen);
            ok = c && hasError(c) == 0;
            // The static keeps the connection from the first success; the library stays loaded on
            // this path.
            if (ok) {
                // Kept open while the program runs: an X server whose last client leaves resets
                // itself and refuses the connection Qt makes right after.
                static void* const kept = c;
                static_cast<void>(kept);
                return true;
            }
            if (c) disconnect(c);
        }
        ::dlclose(xcb);
        return ok;
    };
    probes.connectWayland = [](const std::string& socketPath) {
        sockaddr_un addr{};
        // sun_path must also hold the terminating NUL, which addr{} has already zeroed. A path
        // that is too long counts as no compositor.
        if (socketPath.size() >= sizeof addr.sun_path) return false;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // A successful connect shows that something is listening; the socket is closed at once.
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    };
    return probes;
}

namespace {

std::function<void()>* gOnFatal = nullptr;
QtMessageHandler gPrevious = nullptr;

// A message held while the guard lives. The context's strings are Qt's literals.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};
// Null whenever no guard is alive, so messages then pass straight through.
std::vector<HeldMessage>* gHeld = nullptr;

// Goes to the handler that was installed before the guard or, if there was none, prints Qt's
// formatted line to stderr.
void Pass(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gPrevious) {
        gPrevious(type, context, message);
    } else {
        const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
    }
}

// onFatal runs first. Should it return, the fatal message still goes on to Pass and is never held.
void GuardHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && gOnFatal) (*gOnFatal)();
    if (type != QtFatalMsg && gHeld) {
        gHeld->push_back({type, context.file, context.line, context.function, context.category, message});
        return;
    }
    Pass(type, context, message);
}

}  // namespace

QtFatalGuard::QtFatalGuard(std::function<void()> onFatal) {
    gOnFatal = new std::function<void()>(std::move(onFatal));
    gHeld = new std::vector<HeldMessage>;
    // The previous handler may be null, which Pass treats as Qt's default.
    gPrevious = qInstallMessageHandler(GuardHandler);
}

QtFatalGuard::~QtFatalGuard() {
    // The old handler is restored and gHeld is cleared before the replay. Messages raised while
    // replaying then go straight to the old handler and cannot be appended to the vector being
    // iterated.
    qInstallMessageHandler(gPrevious);
    std::vector<HeldMessage>* held = gHeld;
    gHeld = nullptr;
    // The saved context pointers come from Qt's literals, so they are still valid here.
    for (const HeldMessage& m : *held) Pass(m.type, QMessageLogContext(m.file, m.line, m.function, m.category), m.text);
    delete held;
    gPrevious = nullptr;
    delete gOnFatal;
    gOnFatal = nullptr;
}

}  // namespace platform
