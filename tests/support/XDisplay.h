#pragma once
// A private X server for tests that drive a real program's window end to end: Xvfb on a
// display it picks itself, windows found and keys typed with xdotool. Every wait is bounded.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/TestSupport.h"

namespace testing_support {

class XDisplay {
public:
    // Starts the server. When Xvfb or xdotool is missing, or the server does not come up,
    // ok() is false and why() says why (tests then skip).
    XDisplay();
    // Ends the server: a program still showing a window on it loses its display and ends.
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& why() const { return why_; }

    // The environment entries ("NAME=value") that put a child's windows on this display.
    std::vector<std::string> ChildEnv() const;

    // The id of a visible window whose title matches titleRegex (xdotool's regular
    // expressions) and is none of except; empty when none appears within limit.
    std::string WaitForWindow(const std::string& titleRegex, const std::vector<std::string>& except = {},
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Whether every visible window whose title matches titleRegex is gone within limit.
    bool WaitForNoWindow(const std::string& titleRegex, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Gives window the keyboard focus (there is no window manager) and types key, an
    // xdotool key name such as Return or Escape, as the keyboard would.
    bool PressKey(const std::string& window, const std::string& key) const;

private:
    // Runs xdotool with args on this display for at most 10 s: its output; *ok says
    // whether it ended with status 0.
    std::string Xdotool(const std::vector<std::string>& args, bool* ok) const;
    std::vector<std::string> VisibleWindows(const std::string& titleRegex) const;

    TempDir dir_;
    std::string xdotool_;
    pid_t server_ = -1;
    std::string display_;  // ":N"
    std::string why_;
};

// Sets the entries ("NAME=value"; an empty value unsets) in this process's environment and
// puts the old values back on destruction: for programs that the code under test starts,
// which inherit the environment.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::string>& entries);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A started child process that is killed and reaped should the test leave before it ended.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ~ChildGuard();
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    // As WaitChild: its exit status, 128 + a signal, or -1 when it ran past limit (killed).
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    pid_t pid_;
};

}  // namespace testing_support
