// The quill-regedit program itself, started as a child process on a private store.
#include <gtest/gtest.h>


#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "regedit/RegFile.h"
#include "support/ChildProcess.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"


namespace reg = platform::reg;
using namespace testing_support;

namespace {

const reg::HKey HKLM = reg::HKEY_LOCAL_MACHINE_;

struct RunResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Starts quill-regedit with args and the test's environment plus extraEnv ("NAME=value",
// replacing a variable of that name), waits at most 60 s.
RunResult RunRegedit(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    TempDir io;
    RunResult run;
    const pid_t pid = StartChild(BinDir() + "/quill-regedit", args, ChildEnvironment(extraEnv), io.file("out"),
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
    ScopedRegistry registry;
    TempDir dir;
    Put(HKLM, "Software\\Morvalen\\Software Quillarion\\2.0", "EasySetting", reg::REG_SZ, Sz("Card"));
    Put(HKLM, "Software\\Morvalen\\Software Quillarion\\2.0\\DevDB", "x", reg::REG_DWORD, Dword(1));
    std::string expected;
    regedit::RegError error;
    ASSERT_TRUE(regedit::ExportKey("HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0", &expected, &error));

    for (const char* sw : {"/E", "/e"}) {
        const std::string file = dir.file(std::string("backup ") + (sw[1] == 'E' ? "upper" : "lower") + ".reg");
        RunResult r = RunRegedit({sw, file, "HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(file), expected);
    }

    const std::string missing = dir.file("missing.reg");
    RunResult r = RunRegedit({"/E", missing, "HKEY_LOCAL_MACHINE\\Software\\Nothing"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("HKEY_LOCAL_MACHINE\\Software\\Nothing"), std::string::npos) << r.err;
    EXPECT_EQ(access(missing.c_str(), F_OK), -1) << "no file is left behind";
}

TEST(RegeditProgram, SilentImportReportsThroughItsExitStatus) {
    ScopedRegistry registry;
    TempDir dir;
    WriteFileBytes(dir.file("good.reg"), kGoodFile);
    WriteFileBytes(dir.file("bad.reg"), kBadFile);

    RunResult bad = RunRegedit({"/s", dir.file("bad.reg")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("5 行目"), std::string::npos) << bad.err;
    EXPECT_FALSE(KeyExists(HKLM, "Software\\P"));

    RunResult good = RunRegedit({"/S", dir.file("good.reg")});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(Get(HKLM, "Software\\P", "a").data, Dword(1));
    EXPECT_EQ(Get(HKLM, "Software\\P", "s").data, Sz("値"));

    RunResult missing = RunRegedit({"/S", dir.file("nope.reg")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nope.reg"), std::string::npos) << missing.err;
}

TEST(RegeditProgram, AskingModeImportsOnlyOnYes) {
    ScopedRegistry registry;
    TempDir dir;
    WriteFileBytes(dir.file("good.reg"), kGoodFile);
    WriteFileBytes(dir.file("bad.reg"), kBadFile);

    RunResult no = RunRegedit({dir.file("good.reg")}, {"QUILL_REGEDIT_ANSWER=no"});
    EXPECT_EQ(no.status, 2) << no.err;
    EXPECT_FALSE(KeyExists(HKLM, "Software\\P"));

    RunResult failed = RunRegedit({dir.file("bad.reg")}, {"QUILL_REGEDIT_ANSWER=yes"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("5 行目"), std::string::npos) << failed.err;
    EXPECT_FALSE(KeyExists(HKLM, "Software\\P"));

    RunResult yes = RunRegedit({dir.file("good.reg")}, {"QUILL_REGEDIT_ANSWER=yes"});
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_NE(yes.out.find("追加しました"), std::string::npos) << yes.out;
    EXPECT_EQ(Get(HKLM, "Software\\P", "a").data, Dword(1));
}

TEST(RegeditProgram, ExportThenAskingImportRestoresADeletedKey) {
    ScopedRegistry registry;
    TempDir dir;
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Morvalen\\Software Quillarion\\2.0";
    Put(HKLM, "Software\\Morvalen\\Software Quillarion\\2.0", "EasySetting", reg::REG_SZ, Sz("カード"));
    Put(HKLM, "Software\\Morvalen\\Software Quillarion\\2.0\\Scheduler", "TimeSource", reg::REG_DWORD, Dword(0));
    const Snapshot before = Take(HKLM, "Software\\Morvalen");
    const std::string backup = dir.file("QUILLT~1.reg");
    ASSERT_EQ(RunRegedit({"/E", backup, key}).status, 0);
    EXPECT_TRUE(regedit::IsExportOfKey(backup, key));

    ASSERT_EQ(reg::DeleteKey(HKLM, "Software\\Morvalen\\Software Quillarion\\2.0\\Scheduler"), reg::Status::Success);
    ASSERT_EQ(reg::DeleteKey(HKLM, "Software\\Morvalen\\Software Quillarion\\2.0"), reg::Status::Success);
    RunResult r = RunRegedit({backup}, {"QUILL_REGEDIT_ANSWER=yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Dump(Take(HKLM, "Software\\Morvalen")), Dump(before));
}

TEST(RegeditProgram, WrongCommandLinesAreRefusedWithUsage) {
    ScopedRegistry registry;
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
        RunResult r = RunRegedit(args, {"QUILL_REGEDIT_ANSWER=yes"});
        EXPECT_EQ(r.status, 3) << args.size();
        EXPECT_NE(r.err.find("quill-regedit /E"), std::string::npos) << r.err;
    }
    EXPECT_EQ(access(dir.file("x.reg").c_str(), F_OK), -1);
}

}  // namespace
