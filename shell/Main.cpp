// Program entry: the platform, the application, the one main window, the message loop.
// For benchmarks only: QUILL_EXIT_AFTER_SHOWN=1 ends the program right after the window's
// first paint (see RunMainForm).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/DisplayCheck.h"
#include "platform/Env.h"
#include "resources/StringTable.h"
#include "shell/Application.h"
#include "shell/MainForm.h"

namespace {

// Exit status when no window can be opened.
constexpr int kNoDisplay = 1;

void PrintLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// What is wrong and what to do, in one line.
std::string DisplayFaultText(const platform::DisplayCheck& check, const std::string& program, platform::CodePage cp) {
    using resources::StrId;
    switch (check.fault) {
    case platform::DisplayFault::NoDisplay: return resources::FmtLoadStr(StrId::NoDisplay, cp, {program});
    case platform::DisplayFault::XCannotConnect:
        return resources::FmtLoadStr(StrId::DisplayXCannotConnect, cp, {check.display, program});
    case platform::DisplayFault::WaylandCannotConnect:
        return resources::FmtLoadStr(StrId::DisplayWaylandCannotConnect, cp, {check.display});
    case platform::DisplayFault::PluginMissing: {
        const std::string package = platform::QtPluginPackage(check.platform);
        if (package.empty()) return resources::FmtLoadStr(StrId::DisplayUnknownPlatform, cp, {check.platform});
        return resources::FmtLoadStr(StrId::DisplayPluginMissing, cp, {check.platform, package});
    }
    case platform::DisplayFault::None: break;
    }
    return resources::FmtLoadStr(StrId::DisplayQtFailed, cp, {check.platform});
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit then fails a write with the tool's message ("... に書き込めません"),
    // instead of killing the tool between the registry part and the profile file.
    platform::IgnoreFileSizeLimitSignal();
    // Read once: the registry folder, the code page, the executable's path.
    platform::EnvOptions options = platform::EnvOptionsFromEnvironment();
    const platform::CodePage cp = options.acp.value_or(platform::LocaleCodePage());
    options.acp = cp;

    const std::vector<std::string> args(argv + 1, argv + argc);
    // Before Qt: the Wine backend's helper starts while Qt loads.
    const std::unique_ptr<platform::Env> env = platform::NewPosixEnv(std::move(options));
    shell::TFormHost host;
    std::unique_ptr<shell::TApplication> app;
    {
        // Qt opens its platform itself and would abort with a generic text when it cannot.
        // Only then is the reason looked for (no display set, a plugin missing, a display
        // that does not answer) and said in one line of ours: a normal start opens the
        // display once and reads no plugin.
        const platform::QtFatalGuard guard([&] {
            const platform::DisplayCheck check =
                platform::CheckDisplay(platform::DisplayEnvironmentFromProcess(), args, platform::RealDisplayProbes());
            PrintLine(DisplayFaultText(check, argv[0], cp));
            std::_Exit(kNoDisplay);
        });
        app = std::make_unique<shell::TApplication>(argc, argv, env->Acp(), host);
    }
    shell::InitApplication(*app);
    return shell::RunMainForm(*app, *env, host);
}
