#pragma once
// The shell stand-in: executable path, short path, file test, starting a program.
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Full path of the running program's file (/proc/self/exe, links resolved).
std::string ExecutablePath();
// For tests: make ExecutablePath() report this path (empty: the real one again).
void SetExecutablePathForTests(const std::string& path);

// Short (8.3) form of a path. There are no 8.3 names here: the path itself.
std::string ShortPathName(const std::string& path);

// True only for an existing regular file (a folder does not count).
bool FileExists(const std::string& path);

// True when the user may change the file: a file with no write bit at all counts as
// read-only also for root, like the read-only attribute on the original platform.
bool IsWritableByUser(const std::string& path);

// Starts file with the parameter string split by the Windows command-line rules, detached,
// not waited for. "Regedit.exe" means the quill-regedit beside our executable.
// Returns false when the program could not be started.
bool StartProgram(const std::string& file, const std::string& parameters);
// For tests: record instead of starting (nullptr: start for real again).
using ProgramStarter = std::function<bool(const std::string& file, const std::string& parameters)>;
void SetProgramStarterForTests(ProgramStarter starter);

// Splits a parameter string by the Windows command-line rules (blanks separate, double
// quotes group, backslashes before a quote escape it).
std::vector<std::string> SplitCommandLine(const std::string& parameters);

}  // namespace platform
