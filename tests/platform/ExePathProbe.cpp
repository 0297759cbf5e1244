// Test helper: prints the executable path that the shell layer reports from inside a
// program, then, given a file name, starts "Regedit.exe" with it the way the tool's
// platform does: resolved against that path, the parameters split by the command-line rules.
#include <cstdio>
#include <string>

#include "platform/Shell.h"

int main(int argc, char** argv) {
    const std::string self = platform::RealExecutablePath();
    std::printf("%s\n", self.c_str());
    std::fflush(stdout);
    if (argc < 2) return 0;
    const std::string parameters = "\"" + std::string(argv[1]) + "\"";
    return platform::SpawnDetached(platform::ResolveProgram("Regedit.exe", self),
                                   platform::SplitCommandLine(parameters))
               ? 0
               : 3;
}
