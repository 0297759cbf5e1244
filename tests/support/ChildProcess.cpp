/*
 * Starts test programs as child processes and waits for them with a time limit, using POSIX spawn
 * and waitpid. ChildEnvironment builds a full "NAME=value" list from the test's own environment
 * plus overrides. StartChild passes that list to the child as its whole environment and opens its
 * standard streams on files. WaitChild then takes the pid, polls until the child ends or the limit
 * passes, kills it if still running, and turns how it ended into one int.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
    // The name keeps its '=', so "PATH=/bin" gives "PATH=" and does not match "PATHX=". An entry
    // with no '=' gives "", because npos + 1 wraps to 0.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> all = overrides;
    bool platformGiven = false;
    for (const std::string& x : overrides) platformGiven = platformGiven || nameOf(x) == "QT_QPA_PLATFORM=";
    if (!platformGiven) all.emplace_back("QT_QPA_PLATFORM=offscreen");
    // Added only when the test's own environment lacks ASAN_OPTIONS, so an existing setting passes
    // through unchanged.
    if (!std::getenv("ASAN_OPTIONS")) all.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // An inherited entry is dropped when any override or added default has the same name.
        for (const std::string& x : all) replaced = replaced || nameOf(entry) == nameOf(x);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), all.begin(), all.end());
    return env;
}

pid_t StartChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& outFile, const std::string& errFile) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn takes non-const char pointers; the copy holds the strings until the call
    // returns.
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in order, so fd 1 is already the output file when it is duplicated onto fd 2.
    if (errFile.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno. It does not search PATH, so
    // program must be a path.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // Freed before the throw, so it is released whether the spawn fails or not.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

int WaitChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        // With WNOHANG, 0 means the child is still running.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The blocking wait reaps the killed child.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a child ended by signal 11 gives 139.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace testing_support
