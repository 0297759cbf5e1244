#pragma once
// The registry accessor: one root, one access mask, at most one open key.
#include <cstdint>
#include <string>

#include "platform/Env.h"
#include "storage/Errors.h"

namespace storage {

using platform::reg::HKey;

// On the platform's registry of env; messages in env's code page. Starts at
// HKey_CURRENT_USER with full access.
class TRegistry {
public:
    explicit TRegistry(platform::Env& env);
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void SetRoot(HKey root);
    HKey RootKey() const { return FRootKey; }
    void SetAccess(std::uint32_t access) { FAccess = access; }
    std::uint32_t Access() const { return FAccess; }
    HKey CurrentKey() const { return FCurrentKey; }
    const std::string& CurrentPath() const { return FCurrentPath; }

    bool OpenExistingKey(const std::string& path);
    // Why the last OpenExistingKey failed: a missing key (FileNotFound), a refused right,
    // or a store that cannot be read at all (BadDb, NotReady, NotSupported).
    platform::reg::Status LastOpenStatus() const { return FLastOpenStatus; }
    // Where the root's settings live (the store's file, the Wine prefix).
    std::string StoreLocation() const { return FReg.StoreLocation(FRootKey); }
    bool EnsureKey(const std::string& path);
    bool DeleteKeyTree(const std::string& path);
    void CloseCurrentKey();

    std::string ReadStringValue(const std::string& name);
    void WriteStringValue(const std::string& name, const std::string& text);
    std::int32_t ReadIntegerValue(const std::string& name);
    void WriteIntegerValue(const std::string& name, std::int32_t number);

private:
    // The key a path is taken from, and the path relative to it.
    HKey BaseFor(const std::string& path, std::string* relative) const;

    platform::reg::Registry& FReg;
    platform::CodePage FAcp;
    HKey FRootKey;
    std::uint32_t FAccess;
    HKey FCurrentKey = nullptr;
    platform::reg::Status FLastOpenStatus = platform::reg::Status::Success;
    std::string FCurrentPath;
};

class TMyRegistry : public TRegistry {
public:
    using TRegistry::TRegistry;
    std::int32_t ReadIntegerSafe(const std::string& name);
    void WriteIntegerIfValid(const std::string& name, std::int32_t number);
};

}  // namespace storage
