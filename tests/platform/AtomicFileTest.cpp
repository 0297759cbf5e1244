// The plain replacement and the read-edit-replace call of the atomic-file module: what
// they give back and what they leave. The policy they share (crash safety, owners, links
// followed by the profile writer) is also tested through the profile writer.
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace std::string_literals;
using platform::ReplaceFileAtomically;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesWithTheBytesGivenKeepingTheMode) {
    TempDir dir;
    const std::string file = dir.file("out.reg");

    // A umask other than the usual 022, so that a fixed mode for new files would show.
    const mode_t oldMask = umask(0002);
    EXPECT_EQ(ReplaceFileAtomically(file, "new\r\nfile\0"s), 0);
    umask(oldMask);
    EXPECT_EQ(ReadFileBytes(file), "new\r\nfile\0"s);
    EXPECT_EQ(ModeOf(file), 0664u);

    ASSERT_EQ(chmod(file.c_str(), 0604), 0);
    EXPECT_EQ(ReplaceFileAtomically(file, ""), 0);
    EXPECT_EQ(ReadFileBytes(file), "");
    EXPECT_EQ(ModeOf(file), 0604u);

    // Through a link the file it points to is replaced; the link stays.
    const std::string link = dir.file("link.reg");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(ReplaceFileAtomically(link, "via link"), 0);
    EXPECT_EQ(ReadFileBytes(file), "via link");
    struct stat st{};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testing_support::ListFolder(dir.path()), (std::vector<std::string>{"link.reg", "out.reg"}));
}

// Each refusal names its cause, and changes nothing.
TEST(AtomicFile, RefusalsGiveTheirErrnoAndChangeNothing) {
    TempDir dir;
    const std::string before = "old";
    const std::string readOnly = dir.file("ro.reg");
    WriteFileBytes(readOnly, before);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);  // refused also for root
    const std::string closed = dir.file("closed");
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    WriteFileBytes(closed + "/in.reg", before);
    ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
    ASSERT_EQ(mkdir(dir.file("folder.reg").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.reg").c_str(), 0644), 0);
    WriteFileBytes(dir.file("plain"), before);

    struct Case {
        const char* name;
        std::string path;
        int err;
    };
    const std::vector<Case> cases = {
        {"read-only file", readOnly, EACCES},
        {"file in a folder not writable", closed + "/in.reg", EACCES},
        {"new file in a folder not writable", closed + "/new.reg", EACCES},
        {"missing folder", dir.file("missing/x.reg"), ENOENT},
        {"a file as the folder", dir.file("plain/x.reg"), ENOTDIR},
        {"a folder at the path", dir.file("folder.reg"), EISDIR},
        {"a pipe at the path", dir.file("pipe.reg"), EISDIR},
        {"no file name", dir.path() + "/", EINVAL},
        {"dangling link", dir.file("dangling.reg"), ENOENT},
    };
    ASSERT_EQ(symlink(dir.file("nowhere.reg").c_str(), dir.file("dangling.reg").c_str()), 0);
    const std::vector<std::string> entries = testing_support::ListFolder(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplaceFileAtomically(c.path, "new"), c.err);
    }
    EXPECT_EQ(ReadFileBytes(readOnly), before);
    EXPECT_EQ(ModeOf(readOnly), 0444u);
    EXPECT_EQ(ReadFileBytes(closed + "/in.reg"), before);
    EXPECT_EQ(testing_support::ListFolder(closed), std::vector<std::string>{"in.reg"});
    EXPECT_EQ(testing_support::ListFolder(dir.path()), entries);
}

// A write that fails half-way (here: the file size limit, as a full disk would) gives the
// write's errno and leaves the old file and no temp file.
TEST(AtomicFile, FailedWriteGivesItsErrnoAndLeavesTheOldFile) {
    TempDir dir;
    const std::string file = dir.file("out.reg");
    const std::string before(3000, 'o');
    WriteFileBytes(file, before);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = 4096;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
        _exit(ReplaceFileAtomically(file, std::string(5000, 'n')) == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the oversized write did not fail with EFBIG";
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_EQ(testing_support::ListFolder(dir.path()), std::vector<std::string>{"out.reg"});
}

// Temp files of the target that no writer holds a lock on are a dead writer's and go; a
// live writer's, and names that are no temp file of this target, stay.
TEST(AtomicFile, RemovesOnlyTheTempFilesOfDeadWriters) {
    TempDir dir;
    const std::string file = dir.file("out.reg");
    WriteFileBytes(file, "old");
    WriteFileBytes(dir.file(".out.reg.~dead01"), "partial");
    WriteFileBytes(dir.file(".out.reg.~live01"), "partial");
    WriteFileBytes(dir.file(".out.reg.~longer1"), "not a temp name");
    WriteFileBytes(dir.file(".other.reg.~dead02"), "another target's");
    // A lock of another open file of this process stands for the live writer's.
    const int live = open(dir.file(".out.reg.~live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    EXPECT_EQ(ReplaceFileAtomically(file, "new"), 0);
    close(live);
    EXPECT_EQ(ReadFileBytes(file), "new");
    EXPECT_EQ(testing_support::ListFolder(dir.path()), (std::vector<std::string>{".other.reg.~dead02", ".out.reg.~live01",
                                                              ".out.reg.~longer1", "out.reg"}));
}

// The edit call hands over the current bytes (nothing for a missing file) and replaces
// the file only with what the edit gives back.
TEST(AtomicFile, EditSeesTheCurrentBytesAndMayDecline) {
    TempDir dir;
    const std::string file = dir.file("p.ini");
    std::optional<std::string> seen = "unset";
    const auto append = [&](std::optional<std::string> current) -> std::optional<std::string> {
        seen = current;
        return current.value_or("") + "+";
    };
    EXPECT_EQ(platform::EditFileAtomically(file, 100, append), 0);
    EXPECT_EQ(seen, std::nullopt);
    EXPECT_EQ(platform::EditFileAtomically(file, 100, append), 0);
    EXPECT_EQ(seen, "+");
    EXPECT_EQ(ReadFileBytes(file), "++");

    EXPECT_EQ(platform::EditFileAtomically(file, 100, [](std::optional<std::string>) { return std::nullopt; }),
              ECANCELED);
    EXPECT_EQ(ReadFileBytes(file), "++");

    // A file over the limit is not handed to the edit at all.
    seen = "unset";
    EXPECT_EQ(platform::EditFileAtomically(file, 1, append), EFBIG);
    EXPECT_EQ(seen, "unset");
    EXPECT_EQ(ReadFileBytes(file), "++");
    EXPECT_EQ(testing_support::ListFolder(dir.path()), std::vector<std::string>{"p.ini"});
}

}  // namespace
