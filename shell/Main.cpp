// Program entry: the platform, the application, the one main window, the message loop.
// For benchmarks only: QUILL_EXIT_AFTER_SHOWN=1 ends the program right after the window's
// first paint (see RunMainForm).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/Env.h"
#include "resources/StringTable.h"
#include "shell/Application.h"
#include "shell/MainForm.h"

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Without a display Qt would only say that no platform plugin could be loaded.
bool DisplayAvailable(int argc, char** argv) {
    if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!DisplayAvailable(argc, argv)) {
        const std::string text = resources::FormatStr(
            std::string(resources::LoadStrUtf8(resources::StrId::NoDisplay)), {argv[0]});
        std::fprintf(stderr, "%s\n", text.c_str());
        return 1;
    }
    // A file-size limit then fails a write with the tool's message ("... に書き込めません"),
    // instead of killing the tool between the registry part and the profile file.
    platform::IgnoreFileSizeLimitSignal();
    // Read once: the registry folder, the code page, the executable's path.
    const std::unique_ptr<platform::Env> env = platform::NewPosixEnv(platform::EnvOptionsFromEnvironment());
    shell::TFormHost host;
    shell::TApplication app(argc, argv, env->Acp(), host);
    shell::InitApplication(app);
    return shell::RunMainForm(app, *env, host);
}
