/*
 * Keeps registry access on one root, one access mask and at most one open current key with its
 * path, over the environment's platform registry. BaseFor decides whether a path starts at the
 * root or at the current key. OpenExistingKey replaces the current key, while EnsureKey and
 * DeleteKeyTree open and close their own handles. Value reads and writes work on the current key
 * only and raise ERegistryException with a string-table message in the code page taken at
 * construction. TMyRegistry adds a read that turns any failure into 0 and a write that skips
 * negative numbers.
 */
#include "storage/Registry.h"

#include <cstring>
#include <vector>

#include "resources/StringTable.h"

namespace storage {

namespace reg = platform::reg;
using reg::Status;
using resources::StrId;

namespace {

[[noreturn]] void Raise(StrId id, platform::CodePage cp, const std::string& name) {
    throw ERegistryException(resources::FmtLoadStr(id, cp, {name}));
}

}  // namespace

TRegistry::TRegistry(platform::Env& env)
    : FReg(env.Registry()), FAcp(env.Acp()), FRootKey(reg::kCurrentUser), FAccess(reg::kKeyAllAccess) {}

TRegistry::~TRegistry() { CloseCurrentKey(); }

void TRegistry::SetRoot(HKey root) {
    // Changing the root closes the current key, since it was opened under the old root; setting
    // the same root keeps it open.
    if (root == FRootKey) return;
    CloseCurrentKey();
    FRootKey = root;
}

HKey TRegistry::BaseFor(const std::string& path, std::string* relative) const {
    // A leading backslash means "from the root": "\Software\X" is taken as "Software\X" under
    // FRootKey. Any other path is relative to the current key, or to the root when none is open.
    if (!path.empty() && path[0] == '\\') {
        *relative = path.substr(1);
        return FRootKey;
    }
    *relative = path;
    return FCurrentKey ? FCurrentKey : FRootKey;
}

bool TRegistry::OpenExistingKey(const std::string& path) {
    std::string relative;
    HKey base = BaseFor(path, &relative);
    HKey opened = nullptr;
    FLastOpenStatus = FReg.OpenKey(base, relative, FAccess, &opened);
    if (FLastOpenStatus != Status::Success) return false;
    // The stored path is joined to the old one only when the key was opened under the current key;
    // a path from the root replaces it.
    const bool isRelative = base == FCurrentKey && base != nullptr;
    std::string newPath = isRelative ? (FCurrentPath.empty() ? relative : FCurrentPath + "\\" + relative)
                                     : relative;
    // The old key is closed only after the new one opened, so a failed open leaves the current key
    // and path as they were.
    CloseCurrentKey();
    FCurrentKey = opened;
    FCurrentPath = std::move(newPath);
    return true;
}

bool TRegistry::EnsureKey(const std::string& path) {
    std::string relative;
    HKey base = BaseFor(path, &relative);
    HKey created = nullptr;
    // Returns true or raises. The created key is closed at once, and the current key is left
    // unchanged.
    if (FReg.CreateKey(base, relative, reg::kKeyAllAccess, &created) != Status::Success)
        Raise(StrId::ErrRegCreateKey, FAcp, path);
    FReg.CloseKey(created);
    return true;
}

bool TRegistry::DeleteKeyTree(const std::string& path) {
    std::string relative;
    HKey base = BaseFor(path, &relative);
    HKey opened = nullptr;
    if (FReg.OpenKey(base, relative, FAccess, &opened) == Status::Success) {
        // The opened key stands in as the current key while its subkeys go, depth first.
        HKey savedKey = FCurrentKey;
        std::string savedPath = FCurrentPath;
        FCurrentKey = opened;
        std::uint32_t subKeys = 0, maxLen = 0;
        // Subkeys are enumerated from the last index down, so deleting one does not shift the
        // indices still to be visited. Each recursive call resolves its name against the opened
        // key, which stands in as current.
        if (FReg.QueryInfoKey(opened, &subKeys, &maxLen, nullptr, nullptr, nullptr) == Status::Success) {
            std::vector<char> name(maxLen + 1);
            for (std::int64_t i = static_cast<std::int64_t>(subKeys) - 1; i >= 0; --i) {
                std::uint32_t len = static_cast<std::uint32_t>(name.size());
                if (FReg.EnumKey(opened, static_cast<std::uint32_t>(i), name.data(), &len) == Status::Success)
                    DeleteKeyTree(std::string(name.data(), len));
            }
        }
        FCurrentKey = savedKey;
        FCurrentPath = std::move(savedPath);
        FReg.CloseKey(opened);
    }
    // The key itself is deleted even when it could not be opened; the result reports only that
    // deletion.
    return FReg.DeleteKey(base, relative) == Status::Success;
}

void TRegistry::CloseCurrentKey() {
    if (FCurrentKey) {
        FReg.CloseKey(FCurrentKey);
        FCurrentKey = nullptr;
        FCurrentPath.clear();
    }
}

std::string TRegistry::ReadStringValue(const std::string& name) {
    if (!FCurrentKey) return {};
    std::uint32_t type = 0, size = 0;
    // No open key, a missing value or an empty value all read as "" without raising.
    if (FReg.QueryValue(FCurrentKey, name, &type, nullptr, &size) != Status::Success || size == 0)
        return {};
    std::vector<unsigned char> data(size);
    if (FReg.QueryValue(FCurrentKey, name, &type, data.data(), &size) != Status::Success)
        Raise(StrId::ErrRegGetFailed, FAcp, name);
    if (type != reg::kRegSz && type != reg::kRegExpandSz) Raise(StrId::ErrRegInvalidType, FAcp, name);
    const char* text = reinterpret_cast<const char*>(data.data());
    // strnlen stops at the first NUL within size, dropping the stored terminator.
    return std::string(text, strnlen(text, size));
}

void TRegistry::WriteStringValue(const std::string& name, const std::string& text) {
    // The size counts the terminating NUL, which ReadStringValue strips again.
    Status st = FCurrentKey
                    ? FReg.SetValue(FCurrentKey, name, reg::kRegSz,
                                    reinterpret_cast<const unsigned char*>(text.c_str()),
                                    static_cast<std::uint32_t>(text.size() + 1))
                    : Status::InvalidHandle;
    if (st != Status::Success) Raise(StrId::ErrRegSetFailed, FAcp, name);
}

std::int32_t TRegistry::ReadIntegerValue(const std::string& name) {
    unsigned char buf[4] = {0, 0, 0, 0};
    std::uint32_t type = 0, size = sizeof buf;
    if (!FCurrentKey || FReg.QueryValue(FCurrentKey, name, &type, buf, &size) != Status::Success)
        Raise(StrId::ErrRegGetFailed, FAcp, name);
    if (type != reg::kRegDword) Raise(StrId::ErrRegInvalidType, FAcp, name);
    // The four bytes are taken low byte first: 01 00 00 80 gives 0x80000001, which reads as
    // -2147483647.
    std::uint32_t u = static_cast<std::uint32_t>(buf[0]) | (static_cast<std::uint32_t>(buf[1]) << 8) |
                      (static_cast<std::uint32_t>(buf[2]) << 16) | (static_cast<std::uint32_t>(buf[3]) << 24);
    return static_cast<std::int32_t>(u);
}

void TRegistry::WriteIntegerValue(const std::string& name, std::int32_t number) {
    const std::uint32_t u = static_cast<std::uint32_t>(number);
    // Stored low byte first, so -1 is written as FF FF FF FF.
    const unsigned char buf[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                  static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    Status st = FCurrentKey ? FReg.SetValue(FCurrentKey, name, reg::kRegDword, buf, 4) : Status::InvalidHandle;
    if (st != Status::Success) Raise(StrId::ErrRegSetFailed, FAcp, name);
}

std::int32_t TMyRegistry::ReadIntegerSafe(const std::string& name) {
    try {
        return ReadIntegerValue(name);
    } catch (...) {
        return 0;
    }
}

void TMyRegistry::WriteIntegerIfValid(const std::string& name, std::int32_t number) {
    // A negative number, such as the -1 that LoadProfiles stores for a missing setting, is not
    // written.
    if (number >= 0) WriteIntegerValue(name, number);
}

}  // namespace storage
