// The quill-regedit program itself, started as a child process on a private store.
#include <gtest/gtest.h>


#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "regedit/RegExport.h"
#include "regedit/RegImport.h"
#include "support/ChildProcess.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"


namespace reg = platform::reg;
using namespace testing_support;

namespace {

const reg::HKey HKLM = reg::kLocalMachine;

struct RunResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Starts quill-regedit on the store of env with args and the test's environment plus
// extraEnv ("NAME=value", replacing a variable of that name), waits at most 60 s.
RunResult RunRegedit(const TestEnv& env, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv = {}) {
    TempDir io;
    RunResult run;
    std::vector<std::string> childEnv = extraEnv;
    childEnv.push_back("QUILL_REGISTRY_DIR=" + env.dir());
    const pid_t pid = StartChild(BinDir() + "/quill-regedit", args, ChildEnvironment(childEnv), io.file("out"),
                                 io.file("err"));
    const int status = WaitChild(pid);
    if (status < 0) {
        ADD_FAILURE() << "quill-regedit did not end (waiting for a box?)";
        return run;
    }
    if (status < 128) run.status = status;
    run.out = ReadFileBytes(io.file("out"));
    run.err = ReadFileBytes(io.file("err"));
    return run;
}

// Starts quill-regedit FILE with its windows on x, answers the question with key (an xdotool
// key name) and, when the answer imports, closes the box that reports it with Return. The
// exit status, or -1 when a window did not come or the program did not end.
int RunAsked(const XDisplay& x, const TestEnv& env, const std::string& file, const std::string& key, bool reported) {
    TempDir io;
    std::vector<std::string> childEnv = x.ChildEnv();
    childEnv.push_back("QUILL_REGISTRY_DIR=" + env.dir());
    ChildGuard child(StartChild(BinDir() + "/quill-regedit", {file}, ChildEnvironment(childEnv), io.file("out")));
    const std::string title = "^レジストリ エディタ$";  // the question and the report alike
    const std::string question = x.WaitForWindow(title);
    if (question.empty()) {
        ADD_FAILURE() << "no question appeared: " << ReadFileBytes(io.file("out"));
        return -1;
    }
    EXPECT_TRUE(x.PressKey(question, key));
    if (reported) {
        const std::string report = x.WaitForWindow(title, {question});
        EXPECT_FALSE(report.empty()) << "no box reported the import";
        if (!report.empty()) {
            EXPECT_TRUE(x.PressKey(report, "Return"));
        }
    }
    const int status = child.Wait(std::chrono::seconds(30));
    EXPECT_NE(status, -1) << "quill-regedit did not end: " << ReadFileBytes(io.file("out"));
    return status;
}

const std::string kBadFile = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\P]\r\n\"a\"=dword:1\r\n\"b\"=hex:zz\r\n";
const std::string kGoodFile = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\P]\r\n\"a\"=dword:00000001\r\n\"s\"=\"値\"\r\n";

TEST(RegeditProgram, ExportWritesTheKeyAndFailsLoudlyForAMissingOne) {
    TestEnv env;
    TempDir dir;
    Put(env.registry(), HKLM, "Software\\Morvalen\\Software Quillarion\\2.0", "EasySetting", reg::kRegSz, Sz("Card"));
    Put(env.registry(), HKLM, "Software\\Morvalen\\Software Quillarion\\2.0\\DevDB", "x", reg::kRegDword, Dword(1));
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0";
    std::string unicode, ansi;
    regedit::RegError error;
    ASSERT_TRUE(regedit::ExportKey(env.registry(), key, &unicode, &error, env.acp(), regedit::RegFormat::Unicode));
    ASSERT_TRUE(regedit::ExportKey(env.registry(), key, &ansi, &error, env.acp(), regedit::RegFormat::Ansi));
    ASSERT_EQ(unicode.substr(0, 2), "\xFF\xFE");
    ASSERT_EQ(ansi.substr(0, 10), "REGEDIT4\r\n");

    // /E alone writes the platform's Unicode format; /A with it (in either order) or alone
    // keeps REGEDIT4 in the code page.
    const std::vector<std::pair<std::vector<std::string>, const std::string*>> switches = {
        {{"/E"}, &unicode}, {{"/e"}, &unicode}, {{"/E", "/A"}, &ansi},
        {{"/a", "/e"}, &ansi}, {{"/A"}, &ansi},
    };
    int n = 0;
    for (const auto& [sw, expected] : switches) {
        const std::string file = dir.file("backup " + std::to_string(++n) + ".reg");
        std::vector<std::string> args = sw;
        args.push_back(file);
        args.push_back(key);
        RunResult r = RunRegedit(env, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(file), *expected) << sw.size() << sw[0];
    }

    const std::string missing = dir.file("missing.reg");
    RunResult r = RunRegedit(env, {"/E", missing, "HKEY_LOCAL_MACHINE\\Software\\Nothing"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("HKEY_LOCAL_MACHINE\\Software\\Nothing"), std::string::npos) << r.err;
    EXPECT_EQ(access(missing.c_str(), F_OK), -1) << "no file is left behind";
}

TEST(RegeditProgram, SilentImportReportsThroughItsExitStatus) {
    TestEnv env;
    TempDir dir;
    WriteFileBytes(dir.file("good.reg"), kGoodFile);
    WriteFileBytes(dir.file("bad.reg"), kBadFile);

    RunResult bad = RunRegedit(env, {"/s", dir.file("bad.reg")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("5 行目"), std::string::npos) << bad.err;
    EXPECT_FALSE(KeyExists(env.registry(), HKLM, "Software\\P"));

    RunResult good = RunRegedit(env, {"/S", dir.file("good.reg")});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\P", "a").data, Dword(1));
    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\P", "s").data, Sz("値"));

    RunResult missing = RunRegedit(env, {"/S", dir.file("nope.reg")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nope.reg"), std::string::npos) << missing.err;
}

// The real question on a real X display, answered from the keyboard: Return takes the
// default はい and imports, Escape declines and leaves the store alone.
TEST(RegeditProgram, AskingModeImportsOnlyOnYes) {
    const XDisplay x;
    if (!x.ok()) GTEST_SKIP() << x.why();
    TestEnv env;
    TempDir dir;
    WriteFileBytes(dir.file("good.reg"), kGoodFile);

    EXPECT_EQ(RunAsked(x, env, dir.file("good.reg"), "Escape", false), 2);
    EXPECT_FALSE(KeyExists(env.registry(), HKLM, "Software\\P"));

    EXPECT_EQ(RunAsked(x, env, dir.file("good.reg"), "Return", true), 0);
    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\P", "a").data, Dword(1));
    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\P", "s").data, Sz("値"));
}

TEST(RegeditProgram, ExportThenAskingImportRestoresADeletedKey) {
    const XDisplay x;
    if (!x.ok()) GTEST_SKIP() << x.why();
    TestEnv env;
    TempDir dir;
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0";
    Put(env.registry(), HKLM, "Software\\Morvalen\\Software Quillarion\\2.0", "EasySetting", reg::kRegSz, Sz("カード"));
    Put(env.registry(), HKLM, "Software\\Morvalen\\Software Quillarion\\2.0\\Scheduler", "TimeSource", reg::kRegDword,
        Dword(0));
    const Snapshot before = Take(env.registry(), HKLM, "Software\\Morvalen");
    const std::string backup = dir.file("QUILLT~1.reg");
    ASSERT_EQ(RunRegedit(env, {"/E", backup, key}).status, 0);
    EXPECT_TRUE(regedit::IsExportOfKey(backup, key, env.acp()));

    ASSERT_EQ(env.registry().DeleteKey(HKLM, "Software\\Morvalen\\Software Quillarion\\2.0\\Scheduler"),
              reg::Status::Success);
    ASSERT_EQ(env.registry().DeleteKey(HKLM, "Software\\Morvalen\\Software Quillarion\\2.0"), reg::Status::Success);
    EXPECT_EQ(RunAsked(x, env, backup, "Return", true), 0);
    EXPECT_EQ(Dump(Take(env.registry(), HKLM, "Software\\Morvalen")), Dump(before));
}

// What the program reports for each command line, word for word: people read it and
// scripts match the exit status. No row needs a window: arguments and files are checked
// before Qt is started, and without a display the asking mode says so. None imports.
TEST(RegeditProgram, CommandLinesTable) {
    TestEnv env;
    TempDir dir;
    const std::string good = dir.file("good.reg"), bad = dir.file("bad.reg"), missing = dir.file("missing.reg");
    const std::string blank = dir.file("with blank.reg");
    WriteFileBytes(good, kGoodFile);
    WriteFileBytes(bad, kBadFile);
    WriteFileBytes(blank, kGoodFile);
    WriteFileBytes(dir.file("-dash.reg"), kGoodFile);
    Put(env.registry(), HKLM, "Software\\Q", "q", reg::kRegDword, Dword(7));
    const std::string usage =
        "使い方:\n"
        "  quill-regedit /E ファイル \"HKEY_LOCAL_MACHINE\\キー\"   キーを書き出します (Unicode)\n"
        "  quill-regedit /E /A ファイル \"HKEY_LOCAL_MACHINE\\キー\"  REGEDIT4 の形式で書き出します\n"
        "  quill-regedit /S ファイル                           確認せずに取り込みます\n"
        "  quill-regedit ファイル                              確認してから取り込みます\n"
        "  quill-regedit --help (-h, /?)                       この説明を表示します\n"
        "  quill-regedit --version                             版を表示します\n"
        "スイッチの大文字と小文字は区別しません。\"-\" で始まるファイル名は ./-名前 のように書きます。\n"
        "終了ステータス: 0 成功、1 失敗、2 取り込みを取りやめた、3 コマンド行の誤り、\n"
        "  4 画面を開けないため取り込みを確認できない (/S なら確認せずに取り込めます)\n";
    const std::string seeHelp = "使い方は quill-regedit --help で表示します。\n";
    const auto notImported = [](const std::string& file, const std::string& why) {
        return "quill-regedit: ファイル " + file + " をレジストリに取り込めませんでした。\n" + why +
               "\nレジストリは変更されていません。\n";
    };
    const auto cannotAsk = [](const std::string& why, const std::string& file) {
        return "quill-regedit: " + why + "ため、取り込みの確認を表示できません。確認せずに取り込むには: quill-regedit /S " +
               file + "\n";
    };
    // The asking mode with no display of any kind, and with an X display nobody serves.
    const std::vector<std::string> noDisplay = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="};
    const std::vector<std::string> deadX = {"QT_QPA_PLATFORM=", "DISPLAY=:55", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="};
    const std::vector<std::string> noPlugin = {"QT_QPA_PLATFORM=no-such-platform"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> extraEnv;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        // Help and version, wherever they stand
        {{"--help"}, {}, 0, usage, ""},
        {{"-h"}, {}, 0, usage, ""},
        {{"/?"}, {}, 0, usage, ""},
        {{"/S", good, "--help"}, {}, 0, usage, ""},
        {{"--version"}, {}, 0, "quill-regedit (QuillTool 2) 2.0\n", ""},
        // Wrong command lines: status 3, nothing touched
        {{}, {}, 3, "", usage},
        {{"--helpme"}, {}, 3, "", "quill-regedit: --helpme というオプションはありません\n" + seeHelp},
        {{"-x", good}, {}, 3, "", "quill-regedit: -x というオプションはありません\n" + seeHelp},
        {{"/X", good}, {}, 3, "", "quill-regedit: /X というオプションはありません\n" + seeHelp},
        {{"/E"}, {}, 3, "", "quill-regedit: /E にはファイル名とキー名を 1 つずつ指定します\n" + seeHelp},
        {{"/e", dir.file("x.reg")}, {}, 3, "", "quill-regedit: /E にはファイル名とキー名を 1 つずつ指定します\n" + seeHelp},
        {{"/E", dir.file("x.reg"), "HKEY_LOCAL_MACHINE\\a", "extra"}, {}, 3, "",
         "quill-regedit: /E にはファイル名とキー名を 1 つずつ指定します\n" + seeHelp},
        {{"/E", "", "HKEY_LOCAL_MACHINE\\a"}, {}, 3, "", "quill-regedit: ファイル名が空です\n" + seeHelp},
        {{"/s"}, {}, 3, "", "quill-regedit: /s にはファイル名を 1 つ指定します\n" + seeHelp},
        {{"/S", good, bad}, {}, 3, "", "quill-regedit: /S にはファイル名を 1 つ指定します\n" + seeHelp},
        {{good, bad}, {}, 3, "", "quill-regedit: 取り込むファイルは 1 つだけ指定できます\n" + seeHelp},
        {{""}, {}, 3, "", "quill-regedit: ファイル名が空です\n" + seeHelp},
        // File errors: status 1 on stderr, before any question
        {{"/S", missing}, {}, 1, "", notImported(missing, "ファイル " + missing + " を開けません: ファイルまたはフォルダがありません")},
        {{missing}, noDisplay, 1, "", notImported(missing, "ファイル " + missing + " を開けません: ファイルまたはフォルダがありません")},
        {{dir.path()}, noDisplay, 1, "", notImported(dir.path(), dir.path() + " はファイルではありません")},
        {{bad}, noDisplay, 1, "", notImported(bad, "5 行目: 16 進データが不正です")},
        {{"/S", bad}, {}, 1, "", notImported(bad, "5 行目: 16 進データが不正です")},
        {{"/E", dir.file("no folder/x.reg"), "HKEY_LOCAL_MACHINE\\Software\\Q"}, {}, 1, "",
         "quill-regedit: ファイル " + dir.file("no folder/x.reg") + " を作成できません: ファイルまたはフォルダがありません\n"},
        {{"/E", dir.file("x.reg"), "HKEY_USERS\\x"}, {}, 1, "", "quill-regedit: キー名 HKEY_USERS\\x のルート キーが不正です\n"},
        {{"/E", dir.file("x.reg"), "HKLM\\Software\\Nothing"}, {}, 1, "",
         "quill-regedit: キー HKEY_LOCAL_MACHINE\\Software\\Nothing を開けません: キーが見つかりません\n"},
        // The asking mode cannot ask: status 4, the silent alternative named
        {{good}, noDisplay, 4, "", cannotAsk("画面がない (DISPLAY も WAYLAND_DISPLAY も設定されていない)", good)},
        {{good}, deadX, 4, "", cannotAsk("X ディスプレイ :55 に接続できない", good)},
        {{blank}, noPlugin, 4, "", cannotAsk("Qt に no-such-platform という表示プラットフォームがない", "\"" + blank + "\"")},
        // A file named with a leading "-" is taken for an option, unless written as a path
        {{"-dash.reg"}, {}, 3, "", "quill-regedit: -dash.reg というオプションはありません\n" + seeHelp},
        {{dir.file("-dash.reg")}, noDisplay, 4, "",
         cannotAsk("画面がない (DISPLAY も WAYLAND_DISPLAY も設定されていない)", dir.file("-dash.reg"))},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE("quill-regedit" + shown);
        std::vector<std::string> extraEnv = c.extraEnv;
        extraEnv.push_back("LC_ALL=C.UTF-8");
        RunResult r = RunRegedit(env, c.args, extraEnv);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(access(dir.file("x.reg").c_str(), F_OK), -1) << "no refused command wrote a file";
    EXPECT_FALSE(KeyExists(env.registry(), HKLM, "Software\\P")) << "no row imported";
}

}  // namespace
