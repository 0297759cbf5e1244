/*
 * A private X server runs here, and windows on it are driven through xdotool. The constructor
 * finds Xvfb and xdotool on PATH, starts Xvfb with -displayfd so the server writes its display
 * number into a file, and polls that file. Polling ends on a full line, on the server's exit, or
 * after 20 s, and only a full line sets display_, which ok() tests. Each window query and key
 * press runs xdotool as a child with a time limit. ScopedEnvironment and ChildGuard undo
 * environment changes and end stray child processes at scope end.
 */
#include "support/XDisplay.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/ChildProcess.h"

namespace testing_support {

namespace {

// PATH is searched left to right, and an empty entry means the current folder: "/opt/x::/usr/bin"
// tries /opt/x, then ., then /usr/bin, and the first executable match wins.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Ends pid (SIGTERM, then SIGKILL after a grace period) and reaps it.
void EndProcess(pid_t pid) {
    kill(pid, SIGTERM);
    // WaitChild with a five-second limit is where the SIGKILL comes from, so ending a process
    // never blocks much longer than that.
    WaitChild(pid, std::chrono::seconds(5));
}

}  // namespace

XDisplay::XDisplay() {
    const std::string xvfb = FindProgram("Xvfb");
    xdotool_ = FindProgram("xdotool");
    if (xvfb.empty() || xdotool_.empty()) {
        why_ = std::string("no ") + (xvfb.empty() ? "Xvfb" : "xdotool") +
               " here (scripts/install-deps.sh test installs xvfb and xdotool)";
        return;
    }
    // Xvfb picks a free display and writes its number to standard output.
    const std::string numberFile = dir_.file("display"), logFile = dir_.file("xvfb.log");
    try {
        // -noreset: one program after another is started on this server; a reset between them,
        // when the last client leaves, would refuse the next one's connection.
        server_ = StartChild(xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                             ChildEnvironment(), numberFile, logFile);
    } catch (const std::exception& e) {
        why_ = e.what();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string number = ReadFileBytes(numberFile);
        // A number counts only once its newline is there, so a half-written file is simply read
        // again next round; "99\n" becomes ":99".
        if (!number.empty() && number.back() == '\n') {
            display_ = ":" + number.substr(0, number.size() - 1);
            return;
        }
        int status = 0;
        // WNOHANG checks for an early exit without blocking. server_ is cleared because that child
        // is already reaped and the destructor must not signal its pid.
        if (waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            why_ = "Xvfb ended at once: " + ReadFileBytes(logFile);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On a timeout server_ is still set, so the destructor still ends the server.
    why_ = "Xvfb named no display within 20 s: " + ReadFileBytes(logFile);
}

XDisplay::~XDisplay() {
    if (server_ > 0) EndProcess(server_);
}

std::vector<std::string> XDisplay::ChildEnv() const {
    // QT_QPA_PLATFORM makes a Qt child use its X11 backend; the two session variables are given
    // empty values.
    return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="};
}

std::string XDisplay::Xdotool(const std::vector<std::string>& args, bool* ok) const {
    const std::string out = dir_.file("xdotool.out");
    const pid_t pid = StartChild(xdotool_, args, ChildEnvironment({"DISPLAY=" + display_}), out, dir_.file("xdotool.err"));
    *ok = WaitChild(pid, std::chrono::seconds(10)) == 0;
    return ReadFileBytes(out);
}

std::vector<std::string> XDisplay::VisibleWindows(const std::string& titleRegex) const {
    bool found = false;
    // The ids come from the output alone, one per line with blank lines skipped; found is not
    // consulted.
    std::stringstream lines(Xdotool({"search", "--onlyvisible", "--name", titleRegex}, &found));
    std::vector<std::string> ids;
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

std::string XDisplay::WaitForWindow(const std::string& titleRegex, const std::vector<std::string>& except,
                                    std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& id : VisibleWindows(titleRegex))
            if (std::find(except.begin(), except.end(), id) == except.end()) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

bool XDisplay::WaitForNoWindow(const std::string& titleRegex, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (VisibleWindows(titleRegex).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool XDisplay::PressKey(const std::string& window, const std::string& key) const {
    bool focused = false, typed = false;
    // --sync waits until the focus has actually moved, and the key is sent only when focusing
    // succeeded. --clearmodifiers keeps a held modifier from changing the key, e.g. Return being
    // typed as Shift+Return.
    Xdotool({"windowfocus", "--sync", window}, &focused);
    if (focused) Xdotool({"key", "--clearmodifiers", key}, &typed);
    return focused && typed;
}

ScopedEnvironment::ScopedEnvironment(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        // Entries are split at the first '=', so "A=b=c" sets A to "b=c". The old value, or the
        // fact that there was none, is saved before the change.
        const std::string name = entry.substr(0, entry.find('='));
        const std::string value = entry.substr(name.size() + 1);
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value.empty()) unsetenv(name.c_str());
        else setenv(name.c_str(), value.c_str(), 1);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Undoing in reverse order means a name listed twice ends up with the value it had before the
    // first entry.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
}

ChildGuard::~ChildGuard() {
    if (pid_ > 0) EndProcess(pid_);
}

int ChildGuard::Wait(std::chrono::milliseconds limit) {
    const int status = WaitChild(pid_, limit);
    // pid_ is cleared whatever WaitChild returned, so the destructor never signals a pid that was
    // reaped or killed.
    pid_ = -1;
    return status;
}

}  // namespace testing_support
