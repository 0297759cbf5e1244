// Attacks on the files the tool and the registry editor write, on the editor's import and
// on Reset's backup check: planted links, pipes and devices at the target, set-id bits of
// an old file, a file-size limit, a killed export, a failed commit of one of two roots, a
// key deeper than the registry nests, an oversized backup. Each ends in a clear message and
// leaves on disk what was there before (or the whole new file).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pages/Pages.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "regedit/RegError.h"
#include "regedit/RegExport.h"
#include "regedit/RegImport.h"
#include "regedit/RegParse.h"
#include "regedit/RegText.h"
#include "storage/Errors.h"
#include "storage/IniFile.h"
#include "support/ChildProcess.h"
#include "support/Installation.h"
#include "support/ProductKeys.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using namespace testing_support;

namespace {

constexpr uid_t kOtherUser = 65534;  // "nobody": a user the attacker stands for
// A file-size limit above what opening the store takes (its 32 KiB shared-memory file) and
// below the size of the export of Attack's store.
constexpr rlim_t kFileLimit = 40000;

struct Lstat {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
};
Lstat LstatOf(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return {};
    return {true, st.st_mode, st.st_uid};
}

struct Ran {
    int status = -1;  // exit status, 128 + signal when a signal ended it
    std::string out;  // standard output (when it is no pipe) and standard error
};

// quill-regedit on the store in registryDir, as a child process: stdout to a pipe when
// stdoutPipe (its bytes are dropped), else to the same file as stderr. A fileLimit other
// than 0 is the child's RLIMIT_FSIZE; SIGXFSZ has its default action there, as it has for
// a program started from a shell.
Ran Regedit(const std::string& registryDir, const std::vector<std::string>& args, rlim_t fileLimit = 0,
            bool stdoutPipe = false) {
    TempDir io;
    const std::string outFile = io.file("out");
    const std::string program = BinDir() + "/quill-regedit";
    std::vector<std::string> envStrings =
        ChildEnvironment({"QUILL_REGISTRY_DIR=" + registryDir, "LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (stdoutPipe && pipe2(pipeFds, O_CLOEXEC) != 0) return {};

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) _exit(120);
        dup2(in, 0);
        dup2(stdoutPipe ? pipeFds[1] : out, 1);
        dup2(out, 2);
        signal(SIGXFSZ, SIG_DFL);
        if (fileLimit != 0) {
            rlimit lim{fileLimit, fileLimit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(121);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(122);
    }
    if (stdoutPipe) {
        close(pipeFds[1]);
        char buffer[4096];
        while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
        }
        close(pipeFds[0]);
    }
    Ran run;
    run.status = WaitChild(pid);
    run.out = ReadFileBytes(outFile);
    return run;
}

// A store holding the settings key with enough values for an export of some kilobytes.
class Attack : public ::testing::Test {
protected:
    void SetUp() override {
        Put(store.registry(), reg::kLocalMachine, kSettingsKeyPath, "EasySetting", reg::kRegSz, Sz("Card"));
        for (int i = 0; i < 60; ++i)
            Put(store.registry(), reg::kLocalMachine, kDeviceKeyPath, "Value" + std::to_string(i), reg::kRegSz,
                Sz(std::string(1000, 'v')));
        store.Reopen();
    }
    Ran Export(const std::string& file, rlim_t fileLimit = 0, bool stdoutPipe = false) {
        return Regedit(store.dir(), {"/E", file, kSettingsKeyFullName}, fileLimit, stdoutPipe);
    }
    std::string ExportText() {
        std::string text;
        regedit::RegError error;
        EXPECT_TRUE(regedit::ExportKey(store.registry(), kSettingsKeyFullName, &text, &error, store.acp(), regedit::RegFormat::Unicode))
            << error.message;
        return text;
    }

    TestEnv store;
    TempDir dir;
};

// ---- items 1 and 2: what lies at the path written -------------------------------------------

// quill-regedit /E FILE KEY with something planted at FILE: refused with a message naming
// FILE, and what was planted (and what a link points to) stays as it was.
TEST_F(Attack, ExportRefusesEveryTargetButARegularFileReachedThroughTrustedLinks) {
    const std::string victim = dir.file("victim");
    WriteFileBytes(victim, "victim's bytes");
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.reg").c_str(), 0644), 0);
    ASSERT_EQ(symlink(dir.file("pipe.reg").c_str(), dir.file("link-to-pipe.reg").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("link-to-device.reg").c_str()), 0);
    ASSERT_EQ(symlink("/dev/stdout", dir.file("link-to-stdout.reg").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), dir.file("foreign-link.reg").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("foreign-link.reg").c_str(), dir.file("link-to-foreign-link.reg").c_str()), 0);
    const bool root = geteuid() == 0;
    // Only root can give a link to another user; for others that row tests an own link.
    if (root) {
        ASSERT_EQ(lchown(dir.file("foreign-link.reg").c_str(), kOtherUser, kOtherUser), 0);
    }

    struct Row {
        const char* what;
        std::string file;
        std::string message;  // the text quill-regedit prints (without its "quill-regedit: ")
        bool stdoutPipe = false;
    };
    const std::string notAFile = " はファイルではありません";
    const std::string foreign = " は他のユーザーのリンクです。リンク先には書き込みません";
    std::vector<Row> rows = {
        {"a named pipe", dir.file("pipe.reg"), dir.file("pipe.reg") + notAFile},
        {"a link to a pipe", dir.file("link-to-pipe.reg"), dir.file("link-to-pipe.reg") + notAFile},
        {"a device", "/dev/null", "/dev/null" + notAFile},
        {"a link to a device", dir.file("link-to-device.reg"), dir.file("link-to-device.reg") + notAFile},
        {"/dev/stdout, a pipe", "/dev/stdout", "/dev/stdout" + notAFile, true},
        {"a link to /dev/stdout, a pipe", dir.file("link-to-stdout.reg"), dir.file("link-to-stdout.reg") + notAFile,
         true},
    };
    if (root) {
        rows.push_back({"another user's link", dir.file("foreign-link.reg"), dir.file("foreign-link.reg") + foreign});
        rows.push_back({"an own link to another user's link", dir.file("link-to-foreign-link.reg"),
                        dir.file("link-to-foreign-link.reg") + foreign});
    }
    const std::vector<std::string> entries = ListFolder(dir.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Lstat before = LstatOf(row.file);
        const Ran r = Export(row.file, 0, row.stdoutPipe);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "quill-regedit: " + row.message + "\n");
        const Lstat after = LstatOf(row.file);
        EXPECT_EQ(after.mode, before.mode) << "the planted " << row.what << " was replaced";
        EXPECT_EQ(after.uid, before.uid);
    }
    EXPECT_TRUE(S_ISLNK(LstatOf("/dev/stdout").mode));
    EXPECT_EQ(ReadFileBytes(victim), "victim's bytes");
    EXPECT_EQ(ListFolder(dir.path()), entries) << "a temp file stayed behind";

    // An own link (or root's) to a regular file is followed: the file is replaced, the link stays.
    const std::string own = dir.file("own-link.reg");
    ASSERT_EQ(symlink(victim.c_str(), own.c_str()), 0);
    const Ran r = Export(own);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(S_ISLNK(LstatOf(own).mode));
    EXPECT_EQ(ReadFileBytes(victim), ExportText());
}

// The old file's set-id and sticky bits are never taken over (root's backup over another
// user's planted 06777 file came out -rwsrwsrwx root); its other mode bits are. A new file
// gets 0666 less the umask.
TEST_F(Attack, ExportNeverTakesSetIdBitsAndMakesNewFilesByTheUmask) {
    const std::string planted = dir.file("quilltool.reg");
    WriteFileBytes(planted, "planted");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(planted.c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(chmod(planted.c_str(), 07777), 0);
    Ran r = Export(planted);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFileBytes(planted), ExportText());
    struct stat st{};
    ASSERT_EQ(stat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);

    const mode_t mask = umask(027);  // the child inherits it
    r = Export(dir.file("new.reg"));
    umask(mask);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(stat(dir.file("new.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Root applying the settings writes [Entry99] into the profile file; another user who may
// write the tool's folder planted quilltool.ini -> a root-only file. The write is refused
// with the tool's message, the root-only file keeps its bytes, the link stays.
TEST(ProfileAttack, RootDoesNotWriteThroughAnotherUsersLink) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: only root can give a link to another user";
    TestEnv store;
    TempDir dir;
    const std::string secret = dir.file("shadow");
    WriteFileBytes(secret, "root:secret\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string ini = dir.file("quilltool.ini");
    ASSERT_EQ(symlink(secret.c_str(), ini.c_str()), 0);
    ASSERT_EQ(lchown(ini.c_str(), kOtherUser, kOtherUser), 0);

    storage::TIniFile file(store.env(), ini);
    std::optional<std::string> message;
    try {
        file.WriteKeyText("Entry99", "DriverDesc$", "Card");
    } catch (const storage::Exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message, ini + " に書き込めません");
    EXPECT_EQ(ReadFileBytes(secret), "root:secret\n");
    EXPECT_TRUE(S_ISLNK(LstatOf(ini).mode));
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"quilltool.ini", "shadow"}));
}

// ---- items 3 and 4: a size limit, a killed export -------------------------------------------

// Under a file-size limit smaller than the export, quill-regedit ends with its message, not
// by SIGXFSZ; the old backup and nothing else is in the folder.
TEST_F(Attack, ExportUnderAFileSizeLimitFailsWithItsMessage) {
    const std::string backup = dir.file("quilltool.reg");
    WriteFileBytes(backup, "old backup");
    ASSERT_GT(ExportText().size(), kFileLimit);
    const Ran r = Export(backup, kFileLimit);
    EXPECT_EQ(r.status, 1) << "128 + " << SIGXFSZ << " is death by SIGXFSZ";
    EXPECT_EQ(r.out, "quill-regedit: ファイル " + backup + " に書き込めません: " + "ファイルが大きすぎます" + "\n");
    EXPECT_EQ(ReadFileBytes(backup), "old backup");
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"quilltool.reg"});
}

// The tool under the same limit: once the program has set up what Main sets up, an apply's
// profile write that does not fit is the tool's message, and the old file stays alone.
TEST(SizeLimit, ProfileWriteOverTheLimitIsTheToolsMessage) {
    TestEnv store;
    TempDir dir;
    const std::string ini = dir.file("quilltool.ini");
    const std::string before = "[Entry99]\r\nDriverDesc$=old\r\n" + std::string(3000, ';') + "\r\n";
    WriteFileBytes(ini, before);
    const std::string result = dir.file("result");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        platform::IgnoreFileSizeLimitSignal();
        rlimit lim{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
        storage::TIniFile file(store.env(), ini);
        std::string message = "(no exception)";
        try {
            file.WriteKeyText("Entry99", "DriverDesc$", std::string(2000, 'x'));
        } catch (const storage::Exception& e) {
            message = e.what();
        }
        WriteFileBytes(result, message);
        _exit(0);
    }
    EXPECT_EQ(WaitChild(pid), 0) << "128 + " << SIGXFSZ << " is death by SIGXFSZ";
    EXPECT_EQ(ReadFileBytes(result), ini + " に書き込めません");
    EXPECT_EQ(ReadFileBytes(ini), before);
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"quilltool.ini", "result"}));
}

// An export killed in the middle of writing (here by SIGXFSZ, as a kill or a crash would)
// leaves its temp file; the next export removes it.
TEST_F(Attack, NextExportRemovesTheTempFileOfAKilledOne) {
    const std::string backup = dir.file("quilltool.reg");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        rlimit lim{kFileLimit, kFileLimit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
        platform::EnvOptions options;
        options.registryDir = store.dir();
        options.acp = store.acp();
        const auto env = platform::NewPosixEnv(std::move(options));
        regedit::RegError error;
        (void)regedit::ExportKeyToFile(env->Registry(), backup, kSettingsKeyFullName, &error, env->Acp(), regedit::RegFormat::Ansi);
        _exit(0);
    }
    ASSERT_EQ(WaitChild(pid), 128 + SIGXFSZ);
    const std::vector<std::string> left = ListFolder(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".quilltool.reg.~", 0), 0u) << left[0];

    const Ran next = Export(backup);
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(ReadFileBytes(backup), ExportText());
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"quilltool.reg"});
}

// ---- item 6: an import across both roots ----------------------------------------------------

// The real store, with transactions of chosen roots failing at their commit: from the
// failFrom-th transaction of that root on, the changes are rolled back as a failed commit
// would leave them.
class FailingCommits : public reg::RegistryWrapper {
public:
    explicit FailingCommits(reg::Registry& real) : RegistryWrapper(real) {}
    std::map<reg::HKey, int> failFrom;  // root -> the first transaction to fail (1-based)

    reg::Status Transaction(reg::HKey base, const std::function<bool()>& fn) override {
        const int n = ++count_[base];
        const auto it = failFrom.find(base);
        if (it == failFrom.end() || n < it->second) return target().Transaction(base, fn);
        const reg::Status s = target().Transaction(base, [&] {
            (void)fn();
            return false;
        });
        return s == reg::Status::Success ? reg::Status::CantWrite : s;
    }

private:
    std::map<reg::HKey, int> count_;
};

// Every kind of change on the root that commits first (a new key below an existing one, a
// changed and a new value, a deleted value, a deleted tree), so that taking it back has to
// restore each.
const std::string kTwoRootFile =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Machine]\r\n\"m\"=dword:00000002\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\User]\r\n\"changed\"=\"new\"\r\n\"added\"=\"new\"\r\n\"gone\"=-\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\User\\New\\Deeper]\r\n\"n\"=dword:00000001\r\n\r\n"
    "[-HKEY_CURRENT_USER\\Software\\User\\Old]\r\n";

void PutTwoRoots(reg::Registry& r) {
    Put(r, reg::kLocalMachine, "Software\\Machine", "m", reg::kRegDword, Dword(1));
    Put(r, reg::kCurrentUser, "Software\\User", "changed", reg::kRegSz, Sz("old"));
    Put(r, reg::kCurrentUser, "Software\\User", "gone", reg::kRegBinary, Bytes("\x01\x02"));
    Put(r, reg::kCurrentUser, "Software\\User\\Old", "", reg::kRegSz, Sz("default"));
    Put(r, reg::kCurrentUser, "Software\\User\\Old\\Sub\\Leaf", "x", reg::kRegExpandSz, Sz("%x%"));
}

std::vector<regedit::RegOp> Parsed(const std::string& text, platform::CodePage acp) {
    std::vector<regedit::RegOp> ops;
    regedit::RegError error;
    EXPECT_TRUE(regedit::ParseRegText(text, &ops, &error, acp)) << error.message;
    return ops;
}

TEST(TwoRootImport, ASecondCommitThatFailsTakesTheFirstRootBack) {
    TestEnv store;
    PutTwoRoots(store.registry());
    const Snapshot before = TakeAll(store.registry());
    FailingCommits failing(store.registry());
    failing.failFrom[reg::kLocalMachine] = 1;  // commits after HKEY_CURRENT_USER
    regedit::RegError error;
    EXPECT_FALSE(regedit::ApplyOps(failing, Parsed(kTwoRootFile, store.acp()), &error, store.acp()));
    EXPECT_EQ(error.line, 0);
    EXPECT_EQ(error.message, "HKEY_LOCAL_MACHINE への変更を確定できません: レジストリに書き込めません");
    EXPECT_FALSE(error.storeChanged);
    EXPECT_EQ(Dump(TakeAll(store.registry())), Dump(before));

    // And the file goes in whole once the commit works.
    ASSERT_TRUE(regedit::ApplyOps(store.registry(), Parsed(kTwoRootFile, store.acp()), &error, store.acp()))
        << error.message;
    EXPECT_EQ(Get(store.registry(), reg::kCurrentUser, "Software\\User", "added").data, Sz("new"));
    EXPECT_FALSE(KeyExists(store.registry(), reg::kCurrentUser, "Software\\User\\Old"));
    EXPECT_EQ(Get(store.registry(), reg::kLocalMachine, "Software\\Machine", "m").data, Dword(2));
}

// When the first root cannot be taken back either, the message says so, and does not
// claim that the registry is unchanged.
TEST(TwoRootImport, AFirstRootThatCannotBeTakenBackIsReported) {
    TestEnv store;
    PutTwoRoots(store.registry());
    FailingCommits failing(store.registry());
    failing.failFrom[reg::kLocalMachine] = 1;
    failing.failFrom[reg::kCurrentUser] = 2;  // the import's commit works, the undo's fails
    regedit::RegError error;
    EXPECT_FALSE(regedit::ApplyOps(failing, Parsed(kTwoRootFile, store.acp()), &error, store.acp()));
    EXPECT_TRUE(error.storeChanged);
    EXPECT_EQ(error.message,
              "HKEY_LOCAL_MACHINE への変更を確定できません: レジストリに書き込めません\n"
              "HKEY_CURRENT_USER への変更は書き込まれたままです (元に戻せません: レジストリに書き込めません)");
    EXPECT_EQ(Get(store.registry(), reg::kCurrentUser, "Software\\User", "added").data, Sz("new"));
    EXPECT_EQ(Get(store.registry(), reg::kLocalMachine, "Software\\Machine", "m").data, Dword(1));
}

// ---- item 7: a key deeper than the registry nests -------------------------------------------

std::string KeyOfDepth(int depth) {
    std::string path = "HKEY_LOCAL_MACHINE";
    for (int i = 0; i < depth; ++i) path += "\\k";
    return path;
}

TEST(DeepKeys, ImportRefusesAKeyDeeperThanTheLimitNamingItsLine) {
    TestEnv store;
    TempDir dir;
    const std::string file = dir.file("deep.reg");
    WriteFileBytes(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\A]\r\n\"a\"=dword:00000001\r\n\r\n[" +
                             KeyOfDepth(600) + "]\r\n\"v\"=\"x\"\r\n");
    const Snapshot before = TakeAll(store.registry());
    Ran r = Regedit(store.dir(), {"/S", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "quill-regedit: ファイル " + file + " をレジストリに取り込めませんでした。\n6 行目: キーの階層が深すぎます\n"
                     "レジストリは変更されていません。\n");
    store.Reopen();
    EXPECT_EQ(Dump(TakeAll(store.registry())), Dump(before));

    // At the limit a key goes in, and comes out again and goes away again.
    WriteFileBytes(file, "REGEDIT4\r\n\r\n[" + KeyOfDepth(regedit::kMaxKeyDepth) + "]\r\n\"v\"=\"x\"\r\n");
    r = Regedit(store.dir(), {"/S", file});
    EXPECT_EQ(r.status, 0) << r.out;
    r = Regedit(store.dir(), {"/E", dir.file("out.reg"), "HKEY_LOCAL_MACHINE\\k"});
    EXPECT_EQ(r.status, 0) << r.out;
    WriteFileBytes(file, "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\k]\r\n");
    r = Regedit(store.dir(), {"/S", file});
    EXPECT_EQ(r.status, 0) << r.out;
    store.Reopen();
    EXPECT_FALSE(KeyExists(store.registry(), reg::kLocalMachine, "k"));
}

// ---- item 9: a backup over the .reg size limit ----------------------------------------------

class RecordingView : public pages::TPageView {
public:
    std::vector<std::string> boxes;
    bool closed = false;
    std::vector<std::string> Items(pages::TListId) const override { return {}; }
    void AppendItems(pages::TListId, const std::vector<std::string>&) override {}
    void InsertItem(pages::TListId, int, const std::string&) override {}
    int ItemIndex(pages::TListId) const override { return -1; }
    void SetItemIndex(pages::TListId, int) override {}
    int CompareNames(const std::string& a, const std::string& b) const override { return a.compare(b); }
    bool Checked(pages::TCheckId) const override { return false; }
    void SetChecked(pages::TCheckId, bool) override {}
    int ShowMessageBox(const std::string& text, pages::TMsgKind, pages::TMsgButtons) override {
        boxes.push_back(text);
        return pages::kIdOk;
    }
    void Close() override { closed = true; }
};

TEST(BigBackup, ResetSaysTheBackupIsTooLargeAndDeletesNothing) {
    TempDir dir;
    const std::string exe = dir.file("quilltool");
    const std::string backup = dir.file("quilltool.reg");
    ProgramRecorder programs;
    TestEnv store{TestEnvOptions{platform::CodePage::Utf8, exe, programs.Starter()}};
    Put(store.registry(), reg::kLocalMachine, kSettingsKeyPath, "EasySetting", reg::kRegSz, Sz("Card"));
    // A real export of the key at its start, then more than the limit (sparse: no disk used).
    std::string text;
    regedit::RegError error;
    ASSERT_TRUE(regedit::ExportKey(store.registry(), kSettingsKeyFullName, &text, &error, store.acp(), regedit::RegFormat::Unicode));
    WriteFileBytes(backup, text);
    ASSERT_EQ(truncate(backup.c_str(), static_cast<off_t>(regedit::kMaxRegFileBytes) + 1), 0);

    RecordingView view;
    pages::TPages pages(store.env(), view);
    pages.Reset();
    EXPECT_EQ(view.boxes, std::vector<std::string>{
                              "バックアップファイル " + backup + " が大きすぎます。\r"
                              "Software Quillarionを再インストールして、メンテナンスツールを再実行してください。"});
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(programs.started.empty());
    EXPECT_TRUE(KeyExists(store.registry(), reg::kLocalMachine, kSettingsKeyPath));
}

}  // namespace
