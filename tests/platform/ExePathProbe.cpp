// Test helper: prints the executable path that the shell layer reports from inside a
// program, then, given a file name, starts "Regedit.exe" with it the way the tool does.
#include <cstdio>
#include <string>

#include "platform/Shell.h"

int main(int argc, char** argv) {
    std::printf("%s\n", platform::ExecutablePath().c_str());
    if (argc < 2) return 0;
    return platform::StartProgram("Regedit.exe", "\"" + std::string(argv[1]) + "\"") ? 0 : 3;
}
