#pragma once
// Programs started as child processes by tests: headless, bounded in time.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// The test's own environment, headless (unless an override names QT_QPA_PLATFORM) and
// without leak checks, with each override
// ("NAME=value") replacing a variable of that name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides = {});

// Starts program (a path) with args and env. Standard input is /dev/null; standard output
// goes to outFile, standard error to errFile (empty: to outFile too). Throws when the
// program cannot be started.
pid_t StartChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& outFile,
                 const std::string& errFile = "");

// Waits for the child: its exit status, 128 + the signal that ended it, or -1 when it was
// still running at the limit (it is then killed).
int WaitChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace testing_support
