/*
 * Test plumbing lives here. TempDir makes a private folder and removes it with everything in it.
 * TestEnv builds a real Env whose registry files live in such a folder, and it can rebuild that
 * Env on the same folder. The free functions read and write whole files, list folders, and find
 * the build and source trees from environment variables, with compiled-in fallbacks.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>


namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quilltest-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable string,
    // and path_ is set only once it has succeeded.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests make files read-only; give write rights back so that removal works.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The folder itself gets its rights back after its contents. Every error lands in ec, so the
    // destructor never throws.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

TestEnv::TestEnv(TestEnvOptions options)
    : options_(std::move(options)), profileCache_(std::make_shared<platform::ProfileCache>()) {
    Reopen();
}

void TestEnv::Reopen() {
    // The old Env is destroyed before the new one is made, so both never hold the store's files at
    // once. profileCache_ is kept across reopens, so parse counts carry over.
    env_.reset();
    platform::EnvOptions o;
    o.registryDir = dir_.path();
    o.acp = options_.acp;
    o.executablePath = options_.executablePath;
    o.starter = options_.starter;
    o.profileCache = profileCache_;
    env_ = platform::NewPosixEnv(std::move(o));
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields "" here rather than an error; only WriteFileBytes
    // throws.
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string BinDir() {
    const char* p = std::getenv("QUILL_BIN_DIR");
    return p ? p : QUILL_DEFAULT_BIN_DIR;
}

std::string SourceDir() {
    const char* p = std::getenv("QUILL_SOURCE_DIR");
    return p ? p : QUILL_DEFAULT_SOURCE_DIR;
}

std::vector<std::string> ListFolder(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    // The sort makes the result independent of the order in which the directory is read.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testing_support
