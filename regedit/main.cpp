// quill-regedit: exports and imports .reg files over the registry store.
//
//   quill-regedit /E FILE "HKEY_LOCAL_MACHINE\path"   export the key with its subkeys
//                                                     (Windows Registry Editor 5.00, UTF-16LE)
//   quill-regedit /E /A FILE "HKEY_LOCAL_MACHINE\path" the same as REGEDIT4 in the code page
//   quill-regedit /S FILE                              import without asking
//   quill-regedit FILE                                 ask, import, report in a box
//
// Switches are case-insensitive. Exit status: 0 done, 1 failed, 2 the user declined the
// import (or closed the question), 3 wrong command line.
//
// For tests only: QUILL_REGEDIT_ANSWER=yes or no answers the question of the asking mode
// without showing it; the boxes that would follow are then not shown either, and their
// text goes to stdout (done) or stderr (failed) instead.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Env.h"
#include "regedit/Messages.h"
#include "regedit/RegError.h"
#include "regedit/RegExport.h"
#include "regedit/RegImport.h"

namespace {

using platform::CodePage;
using regedit::Format;
using regedit::Msg;

enum Exit { kDone = 0, kFailed = 1, kDeclined = 2, kUsage = 3 };

// Messages are UTF-8; the terminal takes the locale's code set.
void PrintLine(std::FILE* stream, const std::string& utf8, CodePage acp) {
    std::string text = platform::Utf8ToAcp(utf8, acp) + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int Usage(CodePage acp) {
    PrintLine(stderr, regedit::Text(Msg::Usage), acp);
    return kUsage;
}

bool IsSwitch(const std::string& arg, char letter) {
    return arg.size() == 2 && arg[0] == '/' && (arg[1] == letter || arg[1] == letter - 'A' + 'a');
}

QString Qs(Msg id) { return QString::fromUtf8(regedit::Text(id)); }

std::string ImportFailedText(const std::string& file, const regedit::RegError& error, CodePage acp) {
    return Format(Msg::ImportFailed, {platform::AcpToUtf8(file, acp), regedit::Describe(error)});
}

int AskAndImport(char* program, const std::string& file, platform::Env& env) {
    // Qt sees no arguments of ours: a file name must never be taken for a Qt option.
    int qtArgc = 1;
    char* qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);
    const QString title = Qs(Msg::Title);
    const CodePage acp = env.Acp();

    const char* answer = std::getenv("QUILL_REGEDIT_ANSWER");
    const bool scripted = answer && (std::string(answer) == "yes" || std::string(answer) == "no");
    bool yes;
    if (scripted) {
        yes = std::string(answer) == "yes";
    } else {
        QMessageBox box(QMessageBox::Question, title,
                        QString::fromStdString(Format(Msg::AskImport, {platform::AcpToUtf8(file, acp)})));
        QPushButton* yesButton = box.addButton(Qs(Msg::Yes), QMessageBox::YesRole);
        QPushButton* noButton = box.addButton(Qs(Msg::No), QMessageBox::NoRole);
        // Yes by default, as the platform's editor has it: Reset has already deleted the key
        // the file brings back when this is asked. Esc still declines.
        box.setDefaultButton(yesButton);
        box.setEscapeButton(noButton);
        box.exec();
        yes = box.clickedButton() == yesButton;
    }
    if (!yes) return kDeclined;

    regedit::RegError error;
    if (regedit::ImportFile(env.Registry(), file, &error, acp)) {
        const std::string text = Format(Msg::Imported, {platform::AcpToUtf8(file, acp)});
        if (scripted) PrintLine(stdout, text, acp);
        else QMessageBox::information(nullptr, title, QString::fromStdString(text));
        return kDone;
    }
    const std::string text = ImportFailedText(file, error, acp);
    if (scripted) PrintLine(stderr, text, acp);
    else QMessageBox::critical(nullptr, title, QString::fromStdString(text));
    return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // The environment is read here, once; everything below gets what it needs handed down.
    const std::unique_ptr<platform::Env> env = platform::NewPosixEnv(platform::EnvOptionsFromEnvironment());
    const CodePage acp = env->Acp();

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage(acp);

    if (IsSwitch(args[0], 'E') || IsSwitch(args[0], 'A')) {
        // /E alone writes the Unicode format; /A with it (either order, or /A alone, as the
        // platform's editor takes it) writes REGEDIT4 in the code page.
        bool ansi = IsSwitch(args[0], 'A');
        if (args.size() > 1 && (IsSwitch(args[1], 'E') || IsSwitch(args[1], 'A'))) {
            ansi = ansi || IsSwitch(args[1], 'A');
            args.erase(args.begin());
        }
        if (args.size() != 3 || args[1].empty()) return Usage(acp);
        regedit::RegError error;
        if (!regedit::ExportKeyToFile(env->Registry(), args[1], args[2], &error, acp,
                                      ansi ? regedit::RegFormat::Ansi : regedit::RegFormat::Unicode)) {
            PrintLine(stderr, Format(Msg::ProgramError, {regedit::Describe(error)}), acp);
            return kFailed;
        }
        return kDone;
    }
    if (IsSwitch(args[0], 'S')) {
        if (args.size() != 2 || args[1].empty()) return Usage(acp);
        regedit::RegError error;
        if (!regedit::ImportFile(env->Registry(), args[1], &error, acp)) {
            PrintLine(stderr, Format(Msg::ProgramError, {ImportFailedText(args[1], error, acp)}), acp);
            return kFailed;
        }
        return kDone;
    }
    if (args.size() != 1 || args[0].empty()) return Usage(acp);
    return AskAndImport(argv[0], args[0], *env);
}
