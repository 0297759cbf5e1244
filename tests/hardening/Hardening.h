#pragma once
// Helpers of the hardening tests: the writes of an easy apply through the storage layer,
// and the real quill-regedit started as a child process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"
#include "support/TestSupport.h"

extern char** environ;

namespace hardening {

using Clock = std::chrono::steady_clock;

// A card as the easy page applies it: the name and the twelve values in the order of
// kProfileSettings.
struct Card {
    std::string name;
    std::array<std::int32_t, 12> values{};
};

// Where an apply writes: a settings key with its device, display and scheduler keys, and
// the profile file with its last-applied section.
struct ApplyTarget {
    std::string settingsKey;  // absolute, "\..."
    std::string iniPath;
    std::string section = "Entry99";
    std::string DeviceKey() const { return settingsKey + "\\DevDB"; }
    std::string DisplayKey() const { return settingsKey + "\\DevDB\\Display"; }
    std::string SchedulerKey() const { return settingsKey + "\\Scheduler"; }
};

inline bool IsTimeSource(const char* name) { return std::string(name) == "TimeSource"; }

// The easy page's writes, in its order: each registry value, then its key in the
// profile file; "TimeSource" last, registry only.
inline void ApplyLikeEasyPage(const ApplyTarget& t, const Card& card) {
    TMyRegistry reg;
    reg.SetRoot(HKEY_LOCAL_MACHINE);
    TIniFile ini(t.iniPath);
    reg.DeleteKeyTree(t.DisplayKey());
    reg.EnsureKey(t.DeviceKey());
    reg.OpenExistingKey(t.DeviceKey());
    reg.WriteStringValue("DriverDesc", card.name);
    ini.WriteKeyText(t.section, "DriverDesc$", card.name);
    for (std::size_t i = 0; i < kProfileSettings.size(); ++i) {
        if (IsTimeSource(kProfileSettings[i].Name)) continue;
        reg.WriteIntegerIfValid(kProfileSettings[i].Name, card.values[i]);
        ini.WriteKeyInteger(t.section, kProfileSettings[i].Name, card.values[i]);
    }
    reg.CloseCurrentKey();
    reg.OpenExistingKey(t.SchedulerKey());
    for (std::size_t i = 0; i < kProfileSettings.size(); ++i)
        if (IsTimeSource(kProfileSettings[i].Name)) reg.WriteIntegerIfValid("TimeSource", card.values[i]);
    reg.CloseCurrentKey();
}

// The environment of a child program: the test's own, headless, without leak checks.
inline std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    if (!std::getenv("ASAN_OPTIONS")) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

// Starts quill-regedit with args; its standard output and error go to outFile.
inline pid_t StartRegedit(const std::vector<std::string>& args, const std::string& outFile) {
    const std::string program = testing_support::BinDir() + "/quill-regedit";
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

// Waits for the child: its exit status, 128 + the signal that ended it, or -1 when it was
// still running at the limit (it is then killed).
inline int WaitChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return -1;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace hardening
