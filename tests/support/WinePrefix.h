#pragma once
// One Wine prefix per test program, made at first use in a temp folder (never ~/.wine) and
// removed, with its wineserver stopped, when the program ends.
#include <string>
#include <vector>

namespace testing_support {

// The prefix's folder, or "" when Wine or the helper is not there (see WineSkipReason).
const std::string& SharedWinePrefix();
// Why SharedWinePrefix() is empty.
std::string WineSkipReason();
// The helper program the build made (it may be missing: a build without mingw-w64).
std::string WineHelperPath();
// Runs a Wine command line in prefix (the words are quoted for the shell); its exit status.
int RunInPrefix(const std::string& prefix, const std::string& commandLine);
// The same, keeping what the command wrote to its standard output.
int RunInPrefix(const std::string& prefix, const std::string& commandLine, std::string* output);
// The environment entries that point a child process at prefix ("WINEPREFIX=...", ...),
// for ChildEnvironment().
std::vector<std::string> PrefixEnvironment(const std::string& prefix);

}  // namespace testing_support
