// Started through a link in another folder (as the installed links on the PATH are), a
// program still sees its real executable's path, so the tool's profile and backup files
// and the registry editor it starts are the ones beside the real executable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"


namespace fs = std::filesystem;
using testing_support::ChildEnvironment;
using testing_support::ReadFileBytes;
using testing_support::StartChild;
using testing_support::WaitChild;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

enum class Start { AbsoluteLink, RelativeLink, LinkToLink, ByNameOnPath };

struct Row {
    const char* what;
    Start start;
    bool editorBesideReal;
    const char* editorThatRan;
};

// A registry editor beside the link (and first on the PATH) is a decoy whenever one lies
// beside the real executable.
const Row kRows[] = {
    {"absolute link in another folder", Start::AbsoluteLink, true, "real"},
    {"relative link", Start::RelativeLink, true, "real"},
    {"link to a link", Start::LinkToLink, true, "real"},
    {"link found by name on the PATH", Start::ByNameOnPath, true, "real"},
    {"no editor beside the real executable: the one on the PATH", Start::ByNameOnPath, false, "path"},
};

// A stand-in registry editor that writes who it is into the file it is given.
void WriteEditor(const std::string& path, const std::string& who) {
    WriteFileBytes(path, "#!/bin/sh\nprintf '%s' '" + who + "' > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

struct RunResult {
    int status = -1;
    std::string out;
};

// Starts program (by path, or by name through PATH) with one argument; waits at most 60 s.
RunResult RunProgram(const std::string& program, bool byName, const std::string& arg, const std::string& pathVar,
                     const TempDir& io) {
    RunResult run;
    // posix_spawnp searches the PATH of the caller, not of the child: search the given one.
    std::string found = program;
    if (byName) {
        found.clear();
        for (std::size_t begin = 0; begin <= pathVar.size() && found.empty();) {
            std::size_t end = pathVar.find(':', begin);
            if (end == std::string::npos) end = pathVar.size();
            std::string candidate = pathVar.substr(begin, end - begin) + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0) found = candidate;
            begin = end + 1;
        }
    }
    if (found.empty()) {
        ADD_FAILURE() << program << " is not on " << pathVar;
        return run;
    }
    const pid_t pid = StartChild(found, {arg}, ChildEnvironment({"PATH=" + pathVar}), io.file("out"), io.file("err"));
    const int status = WaitChild(pid);
    if (status < 0) {
        ADD_FAILURE() << program << " did not end";
        return run;
    }
    if (status < 128) run.status = status;
    run.out = ReadFileBytes(io.file("out"));
    return run;
}

// The editor runs detached from the program that started it: wait for its mark.
std::string AwaitFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path) ? ReadFileBytes(path) : "(no editor ran)";
}

TEST(ExecutableLink, ProgramStartedThroughALinkSeesItsRealFolder) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        TempDir root;
        const fs::path app = fs::path(root.path()) / "app folder";  // a blank, as in "Program Files"
        const fs::path bin = fs::path(root.path()) / "bin";
        const fs::path mid = fs::path(root.path()) / "mid";
        fs::create_directories(app);
        fs::create_directories(bin);
        fs::create_directories(mid);
        fs::copy_file(QUILL_EXE_PATH_PROBE, app / "quilltool");
        if (row.editorBesideReal) WriteEditor((app / "quill-regedit").string(), "real");
        WriteEditor((bin / "quill-regedit").string(), "path");

        switch (row.start) {
            case Start::AbsoluteLink:
            case Start::ByNameOnPath:
                fs::create_symlink(app / "quilltool", bin / "quilltool");
                break;
            case Start::RelativeLink:
                fs::create_symlink("../app folder/quilltool", bin / "quilltool");
                break;
            case Start::LinkToLink:
                fs::create_symlink(app / "quilltool", mid / "quilltool");
                fs::create_symlink("../mid/quilltool", bin / "quilltool");
                break;
        }

        TempDir io;
        const std::string mark = io.file("mark");
        const bool byName = row.start == Start::ByNameOnPath;
        const std::string program = byName ? "quilltool" : (bin / "quilltool").string();
        RunResult run = RunProgram(program, byName, mark, bin.string() + ":/usr/bin:/bin", io);

        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, fs::canonical(app / "quilltool").string() + "\n");
        EXPECT_EQ(AwaitFile(mark), row.editorThatRan);
    }
}

}  // namespace
