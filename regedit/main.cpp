// quill-regedit: exports and imports .reg files over the registry store.
//
//   quill-regedit /E FILE "HKEY_LOCAL_MACHINE\path"   export the key with its subkeys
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
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "regedit/RegFile.h"

namespace {

enum Exit { kDone = 0, kFailed = 1, kDeclined = 2, kUsage = 3 };

const char kTitle[] = "レジストリ エディタ";

// Messages are UTF-8; the terminal takes the locale's code set.
void PrintLine(std::FILE* stream, const std::string& utf8) {
    std::string text = platform::Utf8ToAcp(utf8) + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int Usage() {
    PrintLine(stderr,
              "使い方:\n"
              "  quill-regedit /E ファイル \"HKEY_LOCAL_MACHINE\\キー\"   キーを書き出します\n"
              "  quill-regedit /S ファイル                           確認せずに取り込みます\n"
              "  quill-regedit ファイル                              確認してから取り込みます");
    return kUsage;
}

bool IsSwitch(const std::string& arg, char letter) {
    return arg.size() == 2 && arg[0] == '/' && (arg[1] == letter || arg[1] == letter - 'A' + 'a');
}

QString FromAcp(const std::string& acp) { return QString::fromStdString(platform::AcpToUtf8(acp)); }

std::string ImportFailedText(const std::string& file, const regedit::RegError& error) {
    return "ファイル " + platform::AcpToUtf8(file) + " をレジストリに取り込めませんでした。\n" +
           regedit::Describe(error) + "\nレジストリは変更されていません。";
}

int AskAndImport(char* program, const std::string& file) {
    // Qt sees no arguments of ours: a file name must never be taken for a Qt option.
    int qtArgc = 1;
    char* qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);
    const QString title = QString::fromUtf8(kTitle);

    const char* answer = std::getenv("QUILL_REGEDIT_ANSWER");
    const bool scripted = answer && (std::string(answer) == "yes" || std::string(answer) == "no");
    bool yes;
    if (scripted) {
        yes = std::string(answer) == "yes";
    } else {
        QMessageBox box(QMessageBox::Question, title,
                        FromAcp(file) + QString::fromUtf8(" の内容をレジストリに追加しますか？"));
        QPushButton* yesButton = box.addButton(QString::fromUtf8("はい(&Y)"), QMessageBox::YesRole);
        QPushButton* noButton = box.addButton(QString::fromUtf8("いいえ(&N)"), QMessageBox::NoRole);
        box.setDefaultButton(noButton);
        box.setEscapeButton(noButton);
        box.exec();
        yes = box.clickedButton() == yesButton;
    }
    if (!yes) return kDeclined;

    regedit::RegError error;
    if (regedit::ImportFile(file, &error)) {
        const std::string text = "ファイル " + platform::AcpToUtf8(file) + " の内容をレジストリに追加しました。";
        if (scripted) PrintLine(stdout, text);
        else QMessageBox::information(nullptr, title, QString::fromStdString(text));
        return kDone;
    }
    const std::string text = ImportFailedText(file, error);
    if (scripted) PrintLine(stderr, text);
    else QMessageBox::critical(nullptr, title, QString::fromStdString(text));
    return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();

    if (IsSwitch(args[0], 'E')) {
        if (args.size() != 3 || args[1].empty()) return Usage();
        regedit::RegError error;
        if (!regedit::ExportKeyToFile(args[1], args[2], &error)) {
            PrintLine(stderr, "quill-regedit: " + regedit::Describe(error));
            return kFailed;
        }
        return kDone;
    }
    if (IsSwitch(args[0], 'S')) {
        if (args.size() != 2 || args[1].empty()) return Usage();
        regedit::RegError error;
        if (!regedit::ImportFile(args[1], &error)) {
            PrintLine(stderr, "quill-regedit: " + ImportFailedText(args[1], error));
            return kFailed;
        }
        return kDone;
    }
    if (args.size() != 1 || args[0].empty()) return Usage();
    return AskAndImport(argv[0], args[0]);
}
