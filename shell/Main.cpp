// Program entry: the application, the one main window, the message loop.
// For benchmarks only: QUILL_EXIT_AFTER_SHOWN=1 ends the program right after the window's
// first paint (see RunMainForm).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/Application.h"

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
        std::fprintf(stderr,
                     "quilltool: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
                     "to run without a screen, start it under Xvfb: xvfb-run -a %s\n",
                     argv[0]);
        return 1;
    }
    TApplication app(argc, argv);
    InitApplication(app);
    return RunMainForm(app);
}
