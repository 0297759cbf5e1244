// The Linux Env: the SQLite registry store, our private-profile functions, /proc/self/exe
// and posix_spawn.
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/Env.h"
#include "platform/FileTests.h"
#include "platform/PrivateProfile.h"
#include "platform/Shell.h"
#include "platform/SqliteRegistry.h"
#include "platform/WineRegistry.h"

namespace platform {

#ifndef QUILL_MACHINE_REGISTRY_DIR
// A build may define this macro to choose the machine-wide registry folder; this value applies
// otherwise.
#define QUILL_MACHINE_REGISTRY_DIR "/var/lib/quilltool/registry"
#endif
const char* const kMachineRegistryDir = QUILL_MACHINE_REGISTRY_DIR;

namespace {

// Adapts PrivateProfileReader to the ProfileReader interface, forwarding each call unchanged.
class PosixProfileReader final : public ProfileReader {
public:
    PosixProfileReader(ProfileCache& cache, CodePage cp, std::string fileName)
        : reader_(cache, cp, std::move(fileName)) {}
    std::string Get(std::string_view section, std::string_view key, std::string_view def,
                    std::size_t bufSize) override {
        return reader_.Get(section, key, def, bufSize);
    }
    void Reset() override { reader_.Reset(); }

private:
    PrivateProfileReader reader_;
};

// HOME wins when set and non-empty, then the password entry of the real user id. An empty result
// makes the callers' paths start at the root, for example "/.wine".
std::string HomeDir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// With the Wine backend, an empty prefix or helper gets its default, and startEarly is set.
// Otherwise a single registryDir gives a one-folder SQLite store. Without one, a machine folder
// and a user folder are used, each defaulting to kMachineRegistryDir and DefaultRegistryDir().
std::unique_ptr<reg::Registry> NewRegistry(const EnvOptions& o, CodePage acp, const std::string& exe) {
    if (o.backend == RegistryBackend::Wine) {
        reg::WineOptions wine;
        wine.prefix = o.winePrefix.empty() ? DefaultWinePrefix() : o.winePrefix;
        wine.helper = o.wineHelper.empty() ? reg::DefaultWineHelper(exe) : o.wineHelper;
        wine.startEarly = true;
        return reg::NewWineRegistry(std::move(wine), acp);
    }
    if (!o.registryDir.empty()) return reg::NewSqliteRegistry(o.registryDir, acp);
    return reg::NewSqliteRegistry(o.machineRegistryDir.empty() ? kMachineRegistryDir : o.machineRegistryDir,
                                  o.userRegistryDir.empty() ? DefaultRegistryDir() : o.userRegistryDir, acp);
}

class PosixEnv final : public Env {
public:
    // NewRegistry reads acp_ and executablePath_, so those fields must stay declared before
    // registry_. Reordering them would pass values that are not yet initialized. A missing code
    // page, executable path or profile cache is filled in here.
    explicit PosixEnv(EnvOptions options)
        : acp_(options.acp.value_or(LocaleCodePage())),
          executablePath_(options.executablePath.empty() ? RealExecutablePath() : std::move(options.executablePath)),
          starter_(std::move(options.starter)),
          registry_(NewRegistry(options, acp_, executablePath_)),
          profiles_(options.profileCache ? std::move(options.profileCache) : std::make_shared<ProfileCache>()) {}

    CodePage Acp() const override { return acp_; }
    reg::Registry& Registry() override { return *registry_; }

    // Reads and writes all go through one shared cache, so a write's Forget affects later reads
    // from this Env and its readers.
    std::string ProfileRead(const std::string& section, const std::string& key, const std::string& def,
                            std::size_t bufSize, const std::string& fileName) override {
        return ReadProfileKey(*profiles_, acp_, section, key, def, bufSize, fileName);
    }
    std::unique_ptr<ProfileReader> NewProfileReader(const std::string& fileName) override {
        return std::make_unique<PosixProfileReader>(*profiles_, acp_, fileName);
    }
    bool ProfileWrite(const std::string& section, const std::string& key, const std::string& value,
                      const std::string& fileName) override {
        return WriteProfileKey(*profiles_, acp_, section, key, value, fileName);
    }

    std::string ExecutablePath() override { return executablePath_; }
    // This platform has no short names, so the path comes back unchanged.
    std::string ShortPathName(const std::string& path) override { return path; }
    bool FileExists(const std::string& path) override { return platform::FileExists(path); }
    // A supplied starter replaces spawning entirely. Otherwise the program is resolved against the
    // executable's path, and the parameters are split as SplitCommandLine reads them.
    bool StartProgram(const std::string& file, const std::string& parameters) override {
        if (starter_) return starter_(file, parameters);
        return SpawnDetached(ResolveProgram(file, executablePath_), SplitCommandLine(parameters));
    }

private:
    const CodePage acp_;
    const std::string executablePath_;
    const ProgramStarter starter_;
    std::unique_ptr<reg::Registry> registry_;
    // The readers it hands out use it: they must not outlive this Env.
    const std::shared_ptr<ProfileCache> profiles_;
};

}  // namespace

// XDG_DATA_HOME counts only when it is absolute: "/data" gives "/data/quilltool/registry", while a
// relative value falls through to HOME.
std::string DefaultRegistryDir() {
    if (const char* dir = std::getenv("QUILL_REGISTRY_DIR"); dir && *dir) return dir;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::string(data) + "/quilltool/registry";
    return HomeDir() + "/.local/share/quilltool/registry";
}

std::string DefaultWinePrefix() {
    if (const char* p = std::getenv("WINEPREFIX"); p && *p) return p;
    return HomeDir() + "/.wine";
}

// Only a case-insensitive "wine" selects Wine; any other value keeps the default backend. The
// folders set here are the same ones NewRegistry would pick for empty fields.
EnvOptions EnvOptionsFromEnvironment() {
    EnvOptions options;
    const char* backend = std::getenv("QUILL_REGISTRY");
    // strcasecmp matches "Wine" or "WINE" as well as "wine".
    if (backend && strcasecmp(backend, "wine") == 0) {
        options.backend = RegistryBackend::Wine;
        options.winePrefix = DefaultWinePrefix();
    }
    if (const char* dir = std::getenv("QUILL_REGISTRY_DIR"); dir && *dir) {
        options.registryDir = dir;
    } else {
        options.machineRegistryDir = kMachineRegistryDir;
        options.userRegistryDir = DefaultRegistryDir();
    }
    options.acp = LocaleCodePage();
    options.executablePath = RealExecutablePath();
    return options;
}

// Options are moved into the Env; fields left empty get their defaults in the constructor.
std::unique_ptr<Env> NewPosixEnv(EnvOptions options) { return std::make_unique<PosixEnv>(std::move(options)); }

}  // namespace platform
