#pragma once
// The shell of this platform: the executable's path, starting programs, command lines.
#include <string>
#include <vector>

namespace platform {

// Full path of the running program's file (/proc/self/exe, links resolved); empty when
// it cannot be read.
std::string RealExecutablePath();

// The program to run for a file name the tool asks the shell to start: "Regedit.exe" (any
// case, with or without ".exe") is the quill-regedit beside executablePath, else the one on
// the PATH; any other name is itself.
std::string ResolveProgram(const std::string& file, const std::string& executablePath);

// Starts program (a path, or a name looked up on the PATH) with args, in a process group
// of its own, not waited for, reaped so that no zombie stays. False when it could not be
// started (posix_spawn's answer).
bool SpawnDetached(const std::string& program, std::vector<std::string> args);

// Splits a parameter string by the Windows command-line rules (blanks separate, double
// quotes group, backslashes before a quote escape it).
std::vector<std::string> SplitCommandLine(const std::string& parameters);

}  // namespace platform
