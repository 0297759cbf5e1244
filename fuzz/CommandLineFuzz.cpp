// Fuzzes the command-line rules: an argument list made into a parameter string with
// CommandLineArgument splits back into the same list with SplitCommandLine, and any
// string's split, quoted again, splits the same. The input is the argument list, NUL
// between arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

namespace {

std::string Joined(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        line += platform::CommandLineArgument(a);
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i)
        if (i == input.size() || input[i] == '\0') {
            args.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    if (input.empty()) args.clear();
    FUZZ_CHECK(platform::SplitCommandLine(Joined(args)) == args, "a quoted argument list splits differently");

    // The input as a parameter string of its own (NULs are no part of one).
    std::string line = input;
    for (char& c : line)
        if (c == '\0') c = ' ';
    const std::vector<std::string> split = platform::SplitCommandLine(line);
    FUZZ_CHECK(platform::SplitCommandLine(Joined(split)) == split, "a split, quoted again, splits differently");
    return 0;
}
