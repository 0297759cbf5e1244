/*
 * Finds the running program's path, picks the program to run for a file name the tool asks to
 * start, starts programs detached, and splits a parameter string into arguments the Windows way.
 * The functions share no state, and none depends on another having been called first.
 */
#include "platform/Shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <thread>

// Handed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace platform {

namespace {

}  // namespace

std::string RealExecutablePath() {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

namespace {

std::string FolderOf(const std::string& path) {
    // "/usr/bin/quill" gives "/usr/bin", "quill" gives ".", and "/quill" gives "", which still
    // makes the path "/quill-regedit".
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string ResolveProgram(const std::string& file, const std::string& executablePath) {
    std::string lower;
    // Lowercases ASCII letters only ('R' is 82, and 82 + 32 = 114, 'r').
    for (char c : file) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    if (lower == "regedit.exe" || lower == "regedit") {
        std::string beside = FolderOf(executablePath) + "/quill-regedit";
        if (access(beside.c_str(), X_OK) == 0) return beside;
        return "quill-regedit";  // looked up on the PATH
    }
    return file;
}

bool SpawnDetached(const std::string& program, std::vector<std::string> args) {
    // The program name becomes argv[0]; args is a copy, so the pointers taken next stay valid
    // until the spawn.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a Ctrl+C meant for the tool's terminal does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    // A name containing '/' is run as that exact path; a bare name is searched on the PATH.
    int rc = program.find('/') != std::string::npos
                 ? posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ)
                 : posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Not waited for by the caller; reaped here so that no zombie stays.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

std::vector<std::string> SplitCommandLine(const std::string& parameters) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = parameters.size();
    while (true) {
        while (i < n && (parameters[i] == ' ' || parameters[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = parameters[i];
            if (c == '\\') {
                std::size_t slashes = 0;
                // Three backslashes before a quote give one backslash and a literal quote; two
                // give one backslash, and the quote then toggles quoting.
                while (i < n && parameters[i] == '\\') { ++slashes; ++i; }
                if (i < n && parameters[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) { arg += '"'; ++i; }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, "" stands for one literal quote.
                if (quoted && i + 1 < n && parameters[i + 1] == '"') { arg += '"'; i += 2; continue; }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t')) break;
            arg += c;
            ++i;
        }
        // A lone "" still pushes an empty argument.
        out.push_back(std::move(arg));
    }
    return out;
}

}  // namespace platform
