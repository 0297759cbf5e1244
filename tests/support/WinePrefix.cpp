/*
 * Each test program gets one Wine prefix. SharedWinePrefix builds a Prefix as a function-local
 * static at its first call, so Wine's setup runs at most once, and the destructor stops the
 * wineserver and deletes the folder when the program exits. Every command goes through InPrefix,
 * which points it at the prefix with Wine's debug output off and two DLL overrides set.
 * RunInPrefix turns the shell's result into an exit status. WineSkipReason checks the same
 * conditions as the constructor to name the one that failed.
 */
#include "support/WinePrefix.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/FileTests.h"
#include "support/TestSupport.h"

namespace testing_support {

namespace {

// command -v only looks the programs up on PATH; neither one is started.
bool HaveWine() { return std::system("command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1") == 0; }

class Prefix {
public:
    Prefix() {
        // Any failed step leaves path_ empty, which SharedWinePrefix returns as the sign to skip.
        // root_ is set as soon as the folder exists, so the destructor still removes it.
        if (!HaveWine() || !platform::FileExists(WineHelperPath())) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quill-wine-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        root_ = pattern;
        // Wine's first start makes the prefix; no Mono or Gecko installers asked for.
        // (Its exit status says nothing: without 32-bit Wine it complains and goes on.)
        // The registry files appear when the wineserver saves them at its end.
        RunInPrefix(root_ + "/prefix", "wineboot -i");
        // wineserver -w returns when the server has ended, and the registry files are saved at
        // that point, so the system.reg check below sees them.
        RunInPrefix(root_ + "/prefix", "wineserver -w");
        if (platform::FileExists(root_ + "/prefix/system.reg"))
            path_ = root_ + "/prefix";
    }
    ~Prefix() {
        if (root_.empty()) return;
        // The server is stopped first so that it writes nothing more into the folder while the
        // folder is being removed.
        RunInPrefix(root_ + "/prefix", "wineserver -k");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string root_, path_;
};

}  // namespace

namespace {
std::string InPrefix(const std::string& prefix, const std::string& commandLine) {
    // The prefix is quoted so a path with spaces reaches Wine as one word. Unsetting DISPLAY keeps
    // Wine from opening windows on the tester's screen.
    return "env -u DISPLAY WINEPREFIX='" + prefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' " +
           commandLine;
}
}  // namespace

int RunInPrefix(const std::string& prefix, const std::string& commandLine) {
    const std::string cmd = InPrefix(prefix, commandLine) + " </dev/null >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    // A command killed by a signal gives -1 rather than a status.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

int RunInPrefix(const std::string& prefix, const std::string& commandLine, std::string* output) {
    output->clear();
    // Standard error is thrown away while standard output is read until end of file; pclose then
    // waits for the command and gives its status.
    FILE* pipe = popen((InPrefix(prefix, commandLine) + " </dev/null 2>/dev/null").c_str(), "r");
    if (!pipe) return -1;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) output->append(buf, n);
    const int rc = pclose(pipe);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::vector<std::string> PrefixEnvironment(const std::string& prefix) {
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
}

const std::string& SharedWinePrefix() {
    static Prefix prefix;
    return prefix.path();
}

std::string WineSkipReason() {
    if (!HaveWine()) return "wine is not installed (Debian wine64); the Wine registry backend is not tested";
    if (!platform::FileExists(WineHelperPath()))
        return "the Wine helper was not built (Debian mingw-w64 missing at configure time)";
    return "a Wine prefix could not be made";
}

std::string WineHelperPath() { return BinDir() + "/quill-reghelper.exe"; }

}  // namespace testing_support
