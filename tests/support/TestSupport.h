#pragma once
// Helpers shared by the tests: temp folders, a private registry store, file bytes.
#include <string>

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

// Points the registry store at an empty folder of its own for the life of the object.
class ScopedRegistry {
public:
    ScopedRegistry();
    ~ScopedRegistry();
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The folder of the built programs (quilltool, quill-regedit).
std::string BinDir();
// The source tree (fixtures, demo).
std::string SourceDir();

}  // namespace testing_support
