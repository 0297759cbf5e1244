#pragma once
// The registry accessor: one root, one access mask, at most one open key.
#include <cstdint>
#include <string>

#include "platform/RegistryStore.h"
#include "storage/Errors.h"

using HKEY = platform::reg::HKey;
inline const HKEY HKEY_CURRENT_USER = platform::reg::HKEY_CURRENT_USER_;
inline const HKEY HKEY_LOCAL_MACHINE = platform::reg::HKEY_LOCAL_MACHINE_;
constexpr std::uint32_t KEY_ALL_ACCESS = platform::reg::KEY_ALL_ACCESS;

class TRegistry {
public:
    TRegistry();
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void SetRoot(HKEY root);
    HKEY RootKey() const { return FRootKey; }
    void SetAccess(std::uint32_t access) { FAccess = access; }
    std::uint32_t Access() const { return FAccess; }
    HKEY CurrentKey() const { return FCurrentKey; }
    const std::string& CurrentPath() const { return FCurrentPath; }

    bool OpenExistingKey(const std::string& path);
    bool EnsureKey(const std::string& path);
    bool DeleteKeyTree(const std::string& path);
    void CloseCurrentKey();

    std::string ReadStringValue(const std::string& name);
    void WriteStringValue(const std::string& name, const std::string& text);
    std::int32_t ReadIntegerValue(const std::string& name);
    void WriteIntegerValue(const std::string& name, std::int32_t number);

private:
    // The key a path is taken from, and the path relative to it.
    HKEY BaseFor(const std::string& path, std::string* relative) const;

    HKEY FRootKey;
    std::uint32_t FAccess;
    HKEY FCurrentKey = nullptr;
    std::string FCurrentPath;
};

class TMyRegistry : public TRegistry {
public:
    std::int32_t ReadIntegerSafe(const std::string& name);
    void WriteIntegerIfValid(const std::string& name, std::int32_t number);
};
