// quill-regedit: exports and imports .reg files over the registry store.
//
//   quill-regedit /E FILE "HKEY_LOCAL_MACHINE\path"   export the key with its subkeys
//                                                     (Windows Registry Editor 5.00, UTF-16LE)
//   quill-regedit /E /A FILE "HKEY_LOCAL_MACHINE\path" the same as REGEDIT4 in the code page
//   quill-regedit /S FILE                              import without asking
//   quill-regedit FILE                                 ask, import, report in a box
//   quill-regedit --help | -h | /?                     usage on stdout
//   quill-regedit --version                            the version on stdout
//
// Switches are case-insensitive. Exit status: 0 done, 1 failed, 2 the user declined the
// import (or closed the question), 3 wrong command line, 4 the question cannot be shown
// (no display). Errors of the command line and of the file go to stderr before anything
// needs a window: the asking mode reads and parses the file first and opens Qt only to ask.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/DisplayCheck.h"
#include "platform/Env.h"
#include "platform/Paths.h"
#include "regedit/Ask.h"
#include "regedit/Messages.h"
#include "regedit/RegError.h"
#include "regedit/RegExport.h"
#include "regedit/RegImport.h"
#include "regedit/RegText.h"

namespace {

using platform::CodePage;
using regedit::Format;
using regedit::Msg;

using regedit::ImportFailedText;

using regedit::kExitDone;
using regedit::kExitFailed;
using regedit::kExitNoDisplay;
using regedit::kExitUsage;

// Messages are UTF-8; the terminal takes the locale's code set.
void PrintLine(std::FILE* stream, const std::string& utf8, CodePage acp) {
    std::string text = platform::Utf8ToAcp(utf8, acp) + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int Usage(CodePage acp) {
    PrintLine(stderr, regedit::Text(Msg::Usage), acp);
    return kExitUsage;
}

// What is wrong with the command line, and where the usage is.
int WrongCommandLine(const std::string& what, CodePage acp) {
    PrintLine(stderr, what, acp);
    PrintLine(stderr, regedit::Text(Msg::SeeHelp), acp);
    return kExitUsage;
}

bool IsSwitch(const std::string& arg, char letter) {
    return arg.size() == 2 && arg[0] == '/' && (arg[1] == letter || arg[1] == letter - 'A' + 'a');
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

// An option of another program's style, or a switch this one does not have. Switches stand
// first (an export's /E and /A both); a file whose name starts with "-" is written "./-name".
bool IsUnknownOption(const std::string& arg, bool atSwitch) {
    if (arg.size() >= 2 && arg[0] == '-') return true;
    const bool letterSwitch = arg.size() == 2 && arg[0] == '/' &&
                              ((arg[1] >= 'A' && arg[1] <= 'Z') || (arg[1] >= 'a' && arg[1] <= 'z'));
    return atSwitch && letterSwitch && !IsSwitch(arg, 'E') && !IsSwitch(arg, 'S') && !IsSwitch(arg, 'A');
}

// Why no question can be shown, in this program's words.
std::string CannotAskReason(const platform::DisplayCheck& check) {
    switch (check.fault) {
    case platform::DisplayFault::NoDisplay: return regedit::Text(Msg::ReasonNoDisplay);
    case platform::DisplayFault::XCannotConnect: return Format(Msg::ReasonXCannotConnect, {check.display});
    case platform::DisplayFault::WaylandCannotConnect:
        return Format(Msg::ReasonWaylandCannotConnect, {check.display});
    case platform::DisplayFault::PluginMissing: {
        const std::string package = platform::QtPluginPackage(check.platform);
        if (package.empty()) return Format(Msg::ReasonUnknownPlatform, {check.platform});
        return Format(Msg::ReasonPluginMissing, {check.platform, package});
    }
    case platform::DisplayFault::None: break;
    }
    return regedit::Text(Msg::ReasonQtFailed);
}

int CannotAsk(const std::string& reason, const std::string& file, CodePage acp) {
    PrintLine(stderr, Format(Msg::CannotAsk, {reason, platform::AcpToUtf8(platform::CommandLineArgument(file), acp)}),
              acp);
    return kExitNoDisplay;
}

int ParseAndAsk(char* program, const std::string& file, platform::EnvOptions options) {
    const CodePage acp = *options.acp;
    // The file is read and parsed before anything is asked: what is wrong with it needs no
    // window, and what is imported is what the question was about (these bytes, not the
    // file read again).
    std::string bytes;
    {
        regedit::RegError error;
        const regedit::RegOpSink check = [](regedit::RegOp&) { return true; };
        if (!regedit::ReadRegFile(file, &bytes, &error, acp) || !regedit::ParseRegText(bytes, check, &error, acp)) {
            PrintLine(stderr, Format(Msg::ProgramError, {ImportFailedText(file, error, acp)}), acp);
            return kExitFailed;
        }
    }

    const platform::DisplayCheck check =
        platform::CheckDisplay(platform::DisplayEnvironmentFromProcess(), {}, platform::RealDisplayProbes());
    if (check.fault != platform::DisplayFault::None) return CannotAsk(CannotAskReason(check), file, acp);
    std::unique_ptr<QApplication> app;
    {
        // Qt sees no arguments of ours: a file name must never be taken for a Qt option.
        static int qtArgc = 1;
        static char* qtArgv[] = {program, nullptr};
        // Should Qt fail all the same, it says so in our words instead of aborting.
        const platform::QtFatalGuard guard([&] {
            CannotAsk(regedit::Text(Msg::ReasonQtFailed), file, acp);
            std::_Exit(kExitNoDisplay);
        });
        app = std::make_unique<QApplication>(qtArgc, qtArgv);
    }
    // The store is only opened by what the user's Yes does with it.
    const std::unique_ptr<platform::Env> env = platform::NewPosixEnv(std::move(options));
    return regedit::AskAndImport(env->Registry(), acp, file, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit then fails the export's write with its message, instead of killing
    // the program half-way.
    platform::IgnoreFileSizeLimitSignal();
    // The environment is read here, once; everything below gets what it needs handed down.
    // The store is opened only by a command that uses it.
    platform::EnvOptions options = platform::EnvOptionsFromEnvironment();
    const CodePage acp = options.acp.value_or(platform::LocaleCodePage());
    options.acp = acp;

    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (IsHelp(arg)) {
            PrintLine(stdout, regedit::Text(Msg::Usage), acp);
            return kExitDone;
        }
        if (arg == "--version") {
            PrintLine(stdout, Format(Msg::Version, {QUILL_VERSION}), acp);
            return kExitDone;
        }
    }
    if (args.empty()) return Usage(acp);
    const bool exporting = IsSwitch(args[0], 'E') || IsSwitch(args[0], 'A');
    for (std::size_t i = 0; i < args.size(); ++i)
        if (IsUnknownOption(args[i], i == 0 || (i == 1 && exporting)))
            return WrongCommandLine(Format(Msg::UnknownOption, {platform::AcpToUtf8(args[i], acp)}), acp);

    if (IsSwitch(args[0], 'E') || IsSwitch(args[0], 'A')) {
        // /E alone writes the Unicode format; /A with it (either order, or /A alone, as the
        // platform's editor takes it) writes REGEDIT4 in the code page.
        bool ansi = IsSwitch(args[0], 'A');
        if (args.size() > 1 && (IsSwitch(args[1], 'E') || IsSwitch(args[1], 'A'))) {
            ansi = ansi || IsSwitch(args[1], 'A');
            args.erase(args.begin());
        }
        if (args.size() != 3) return WrongCommandLine(regedit::Text(Msg::ExportArguments), acp);
        if (args[1].empty()) return WrongCommandLine(regedit::Text(Msg::EmptyFileName), acp);
        const std::unique_ptr<platform::Env> env = platform::NewPosixEnv(std::move(options));
        regedit::RegError error;
        if (!regedit::ExportKeyToFile(env->Registry(), args[1], args[2], &error, acp,
                                      ansi ? regedit::RegFormat::Ansi : regedit::RegFormat::Unicode)) {
            PrintLine(stderr, Format(Msg::ProgramError, {regedit::Describe(error)}), acp);
            return kExitFailed;
        }
        return kExitDone;
    }
    if (IsSwitch(args[0], 'S')) {
        if (args.size() != 2) return WrongCommandLine(Format(Msg::ImportArguments, {args[0]}), acp);
        if (args[1].empty()) return WrongCommandLine(regedit::Text(Msg::EmptyFileName), acp);
        const std::unique_ptr<platform::Env> env = platform::NewPosixEnv(std::move(options));
        regedit::RegError error;
        if (!regedit::ImportFile(env->Registry(), args[1], &error, acp)) {
            PrintLine(stderr, Format(Msg::ProgramError, {ImportFailedText(args[1], error, acp)}), acp);
            return kExitFailed;
        }
        return kExitDone;
    }
    if (args.size() != 1) return WrongCommandLine(regedit::Text(Msg::OneFileOnly), acp);
    if (args[0].empty()) return WrongCommandLine(regedit::Text(Msg::EmptyFileName), acp);
    return ParseAndAsk(argv[0], args[0], std::move(options));
}
