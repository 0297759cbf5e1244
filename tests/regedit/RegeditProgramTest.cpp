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

TEST(RegeditProgram, AskingModeImportsOnlyOnYes) {
    TestEnv env;
    TempDir dir;
    WriteFileBytes(dir.file("good.reg"), kGoodFile);
    WriteFileBytes(dir.file("bad.reg"), kBadFile);

    RunResult no = RunRegedit(env, {dir.file("good.reg")}, {"QUILL_REGEDIT_ANSWER=no"});
    EXPECT_EQ(no.status, 2) << no.err;
    EXPECT_FALSE(KeyExists(env.registry(), HKLM, "Software\\P"));

    RunResult failed = RunRegedit(env, {dir.file("bad.reg")}, {"QUILL_REGEDIT_ANSWER=yes"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("5 行目"), std::string::npos) << failed.err;
    EXPECT_FALSE(KeyExists(env.registry(), HKLM, "Software\\P"));

    RunResult yes = RunRegedit(env, {dir.file("good.reg")}, {"QUILL_REGEDIT_ANSWER=yes"});
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_NE(yes.out.find("追加しました"), std::string::npos) << yes.out;
    EXPECT_EQ(Get(env.registry(), HKLM, "Software\\P", "a").data, Dword(1));
}

TEST(RegeditProgram, ExportThenAskingImportRestoresADeletedKey) {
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
    RunResult r = RunRegedit(env, {backup}, {"QUILL_REGEDIT_ANSWER=yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Dump(Take(env.registry(), HKLM, "Software\\Morvalen")), Dump(before));
}

// What the program reports, word for word: people read it and scripts match it.
TEST(RegeditProgram, ReportsAreWordForWord) {
    TestEnv env;
    TempDir dir;
    const std::string good = dir.file("good.reg"), bad = dir.file("bad.reg");
    WriteFileBytes(good, kGoodFile);
    WriteFileBytes(bad, kBadFile);
    const std::string notImported = "ファイル " + bad +
                                    " をレジストリに取り込めませんでした。\n5 行目: 16 進データが不正です\n"
                                    "レジストリは変更されていません。\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> extraEnv;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"/S", bad}, {}, 1, "", "quill-regedit: " + notImported},
        {{bad}, {"QUILL_REGEDIT_ANSWER=yes"}, 1, "", notImported},
        {{"/E", dir.file("x.reg"), "HKEY_USERS\\x"}, {}, 1, "", "quill-regedit: キー名 HKEY_USERS\\x のルート キーが不正です\n"},
        {{"/E", dir.file("x.reg"), "HKLM\\Software\\Nothing"}, {}, 1, "",
         "quill-regedit: キー HKEY_LOCAL_MACHINE\\Software\\Nothing を開けません: キーが見つかりません\n"},
        {{},
         {},
         3,
         "",
         "使い方:\n"
         "  quill-regedit /E ファイル \"HKEY_LOCAL_MACHINE\\キー\"   キーを書き出します (Unicode)\n"
         "  quill-regedit /E /A ファイル \"HKEY_LOCAL_MACHINE\\キー\"  REGEDIT4 の形式で書き出します\n"
         "  quill-regedit /S ファイル                           確認せずに取り込みます\n"
         "  quill-regedit ファイル                              確認してから取り込みます\n"},
        {{good}, {"QUILL_REGEDIT_ANSWER=yes"}, 0, "ファイル " + good + " の内容をレジストリに追加しました。\n", ""},
    };
    for (const Case& c : cases) {
        RunResult r = RunRegedit(env, c.args, c.extraEnv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        // In the asking mode Qt may warn on stderr before our text.
        if (c.extraEnv.empty()) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_TRUE(r.err.size() >= c.err.size() && r.err.substr(r.err.size() - c.err.size()) == c.err)
                << r.err << "\ndoes not end in\n" << c.err;
        }
    }
}

TEST(RegeditProgram, WrongCommandLinesAreRefusedWithUsage) {
    TestEnv env;
    TempDir dir;
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"/E"},
        {"/E", dir.file("x.reg")},
        {"/E", dir.file("x.reg"), "HKEY_LOCAL_MACHINE\\a", "extra"},
        {"/S"},
        {"/S", dir.file("a.reg"), dir.file("b.reg")},
        {dir.file("a.reg"), dir.file("b.reg")},
    };
    for (const auto& args : lines) {
        RunResult r = RunRegedit(env, args, {"QUILL_REGEDIT_ANSWER=yes"});
        EXPECT_EQ(r.status, 3) << args.size();
        EXPECT_NE(r.err.find("quill-regedit /E"), std::string::npos) << r.err;
    }
    EXPECT_EQ(access(dir.file("x.reg").c_str(), F_OK), -1);
}

}  // namespace
