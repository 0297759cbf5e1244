#pragma once
// Everything the tool takes from its platform, as one object: the registry, the
// private-profile functions, the executable's path, file tests, starting a program and the
// code page. The program builds one at start from its environment and hands it down;
// tests build their own (a store in a temp folder, a starter that records, a fixed code
// page). Nothing here is process-wide.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace platform {

class ProfileCache;

// Reads of one profile file answered from one look at it: Get gives what Env::ProfileRead
// gives for the file as it was at the first Get (or the first Get after Reset).
class ProfileReader {
public:
    virtual ~ProfileReader() = default;
    virtual std::string Get(std::string_view section, std::string_view key, std::string_view def,
                            std::size_t bufSize) = 0;
    // Forgets what was read; the next Get looks at the file again.
    virtual void Reset() = 0;
};

class Env {
public:
    virtual ~Env() = default;

    // The system's ANSI code page: the bytes of every text the tool and its data exchange.
    virtual CodePage Acp() const = 0;

    // The registry (HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER).
    virtual reg::Registry& Registry() = 0;

    // The key's text of a profile file (or def when the file, section or key is missing),
    // in at most bufSize-1 bytes, never splitting a double-byte character.
    virtual std::string ProfileRead(const std::string& section, const std::string& key, const std::string& def,
                                    std::size_t bufSize, const std::string& fileName) = 0;
    // Many reads of one file from one parse.
    virtual std::unique_ptr<ProfileReader> NewProfileReader(const std::string& fileName) = 0;
    // Writes the key's text; false when the write is refused (read-only file, folder not
    // writable, disk full, ...). The file is replaced as a whole or not at all.
    virtual bool ProfileWrite(const std::string& section, const std::string& key, const std::string& value,
                              const std::string& fileName) = 0;

    // Full path of the running program's file, links resolved.
    virtual std::string ExecutablePath() = 0;
    // The short (8.3) form of a path; where there are no short names, the path itself.
    virtual std::string ShortPathName(const std::string& path) = 0;
    // True only for an existing regular file (a folder does not count).
    virtual bool FileExists(const std::string& path) = 0;
    // Starts file with the parameter string split by the Windows command-line rules,
    // detached, not waited for. "Regedit.exe" means the registry editor beside the
    // executable. False when the program could not be started.
    virtual bool StartProgram(const std::string& file, const std::string& parameters) = 0;
};

// Starts a program for an Env (the real starter spawns it).
using ProgramStarter = std::function<bool(const std::string& file, const std::string& parameters)>;

// Where the registry lives: our SQLite store, or a Wine prefix's own registry.
enum class RegistryBackend { Sqlite, Wine };

// The machine's store when nothing else is said: made by the package and by the install
// (QUILL_STATE_DIR/registry), writable only by administrators.
extern const char* const kMachineRegistryDir;

// What the Linux Env is built from. Empty fields take the process's own.
struct EnvOptions {
    RegistryBackend backend = RegistryBackend::Sqlite;
    std::string registryDir;         // machine.db and user.db in one folder (tests, the demo)
    // Used when registryDir is empty: HKEY_LOCAL_MACHINE's folder (empty: kMachineRegistryDir)
    // and HKEY_CURRENT_USER's (empty: DefaultRegistryDir()).
    std::string machineRegistryDir;
    std::string userRegistryDir;
    std::string winePrefix;          // the Wine backend's prefix (empty: $WINEPREFIX, else ~/.wine)
    std::string wineHelper;          // its helper program (empty: the one beside the executable)
    std::optional<CodePage> acp;
    std::string executablePath;  // the running program's path
    ProgramStarter starter;      // starts programs for real when empty
    // The parses of profile files the Env keeps (a test may look at its counter); empty:
    // one of its own.
    std::shared_ptr<ProfileCache> profileCache;
};

// The options as this process's environment gives them, read once: $QUILL_REGISTRY=wine
// for a Wine prefix's registry ($WINEPREFIX, else ~/.wine); else the SQLite store, both
// roots in $QUILL_REGISTRY_DIR when it is set, else HKEY_LOCAL_MACHINE in
// kMachineRegistryDir and HKEY_CURRENT_USER in DefaultRegistryDir(); the locale's code set.
EnvOptions EnvOptionsFromEnvironment();
// The folder of HKEY_CURRENT_USER's store: $QUILL_REGISTRY_DIR, else
// $XDG_DATA_HOME/quilltool/registry, else ~/.local/share/quilltool/registry.
std::string DefaultRegistryDir();
// The Wine prefix Wine's own tools would use: $WINEPREFIX, else ~/.wine.
std::string DefaultWinePrefix();

// The Linux platform: the SQLite registry store, our private-profile functions with their
// parse cache, /proc/self/exe, posix_spawn.
std::unique_ptr<Env> NewPosixEnv(EnvOptions options);

// Forwards every call to another Env; tests derive from it to change one call.
class EnvWrapper : public Env {
public:
    explicit EnvWrapper(Env& target) : target_(target) {}
    Env& target() const { return target_; }

    CodePage Acp() const override { return target_.Acp(); }
    reg::Registry& Registry() override { return target_.Registry(); }
    std::string ProfileRead(const std::string& section, const std::string& key, const std::string& def,
                            std::size_t bufSize, const std::string& fileName) override {
        return target_.ProfileRead(section, key, def, bufSize, fileName);
    }
    std::unique_ptr<ProfileReader> NewProfileReader(const std::string& fileName) override {
        return target_.NewProfileReader(fileName);
    }
    bool ProfileWrite(const std::string& section, const std::string& key, const std::string& value,
                      const std::string& fileName) override {
        return target_.ProfileWrite(section, key, value, fileName);
    }
    std::string ExecutablePath() override { return target_.ExecutablePath(); }
    std::string ShortPathName(const std::string& path) override { return target_.ShortPathName(path); }
    bool FileExists(const std::string& path) override { return target_.FileExists(path); }
    bool StartProgram(const std::string& file, const std::string& parameters) override {
        return target_.StartProgram(file, parameters);
    }

private:
    Env& target_;
};

}  // namespace platform
