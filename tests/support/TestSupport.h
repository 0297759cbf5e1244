#pragma once
// Helpers shared by the tests: temp folders, a platform of the test's own, file bytes.
#include <memory>
#include <vector>
#include <string>

#include "platform/Env.h"
#include "platform/ProfileCache.h"

namespace testing_support {

// A fresh folder under $TMPDIR, removed with everything in it at the end of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What a test's platform differs in from the real one.
struct TestEnvOptions {
    platform::CodePage acp = platform::CodePage::Utf8;
    std::string executablePath;       // empty: the test program's own
    platform::ProgramStarter starter; // empty: programs are started for real
};

// A program starter that records what would be started.
struct StartedProgram {
    std::string file;
    std::string parameters;
    bool operator==(const StartedProgram&) const = default;
};
class ProgramRecorder {
public:
    std::vector<StartedProgram> started;
    bool result = true;  // what the start answers
    platform::ProgramStarter Starter() {
        return [this](const std::string& file, const std::string& parameters) {
            started.push_back({file, parameters});
            return result;
        };
    }
};

// A platform of the test's own: the real Linux Env over a registry store in an empty
// folder of its own, removed at the end.
class TestEnv {
public:
    explicit TestEnv(TestEnvOptions options = {});
    explicit TestEnv(platform::CodePage acp) : TestEnv(TestEnvOptions{acp, {}, {}}) {}
    platform::Env& env() { return *env_; }
    platform::reg::Registry& registry() { return env_->Registry(); }
    platform::CodePage acp() const { return options_.acp; }
    // The Env's parses of profile files: ParseCount(), Clear().
    platform::ProfileCache& profileCache() { return *profileCache_; }
    // The folder holding machine.db and user.db.
    const std::string& dir() const { return dir_.path(); }
    // A new Env on the same folder, as another process would see it; every handle of the
    // old one must be closed.
    void Reopen();

private:
    TempDir dir_;
    TestEnvOptions options_;
    std::shared_ptr<platform::ProfileCache> profileCache_;
    std::unique_ptr<platform::Env> env_;
};

std::string ReadFileBytes(const std::string& path);
// The names in a folder, sorted (empty when it cannot be read).
std::vector<std::string> ListFolder(const std::string& dir);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The folder of the built programs (quilltool, quill-regedit).
std::string BinDir();
// The source tree (fixtures, demo).
std::string SourceDir();

}  // namespace testing_support
