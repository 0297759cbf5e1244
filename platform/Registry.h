#pragma once
// The registry as the tool sees it: the Win32 registry functions it uses, as one interface.
// The SQLite store (SqliteRegistry.h) is one implementation; others (a Wine prefix's
// registry) plug in behind the same calls.
//
// Names are ACP bytes; key and value names match case-insensitively (ASCII letters only,
// a double-byte character's trail byte is never folded). Paths use "\" as separator.
// No name here is one of the Windows headers' macros or globals, so that this header can
// sit beside them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::reg {

// Win32-compatible status codes.
enum class Status : std::int32_t {
    Success = 0,
    FileNotFound = 2,
    AccessDenied = 5,
    InvalidHandle = 6,
    InvalidParameter = 87,
    MoreData = 234,
    NoMoreItems = 259,
    KeyDeleted = 1018,
    KeyHasChildren = 1020,
    CantWrite = 1013,   // the store could not be written (disk full, I/O error, ...)
    BadDb = 1009,       // the store's file is not a registry store, or cannot be read
    NotReady = 21,      // the registry's service cannot be reached (Wine missing, not a prefix)
    NotSupported = 50,  // this build has no such registry (the Wine helper was not built)
};

// Value types, with the Win32 numbers (REG_SZ, ...).
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Access masks, with the Win32 numbers (KEY_READ, ...).
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

struct KeyHandle;  // opaque; the SQLite store defines it, other implementations cast their own
using HKey = KeyHandle*;

// The two predefined roots, as the same numbers the platform gives them. Valid with every
// implementation; never closed.
inline const HKey kCurrentUser = reinterpret_cast<HKey>(std::uintptr_t{0x80000001});
inline const HKey kLocalMachine = reinterpret_cast<HKey>(std::uintptr_t{0x80000002});

// "HKEY_LOCAL_MACHINE" / "HKLM" and "HKEY_CURRENT_USER" / "HKCU" (any case); null otherwise.
HKey RootFromName(const std::string& name);
// The long name of a root, or null.
const char* RootName(HKey root);

class Registry;

// The names of key's subkeys, in the registry's order. On a failure, names holds the ones
// read before it and the failure's status is returned.
Status SubkeyNames(Registry& registry, HKey key, std::vector<std::string>* names);

struct Value {
    std::string name;
    std::uint32_t type = kRegNone;
    std::vector<unsigned char> data;
};

// One registry. Handles belong to the object that made them and must be closed before it
// goes. Not for use from several threads at once.
class Registry {
public:
    virtual ~Registry() = default;

    // Any access that includes a write right (kKeySetValue, kKeyCreateSubKey, or DELETE
    // 0x10000) is refused with AccessDenied on a write-protected key: one carrying the
    // protect mark, or any key of a root the user may not change.
    virtual Status OpenKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result) = 0;
    // Creates every missing component; an existing key is opened unchanged.
    virtual Status CreateKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result,
                             bool* created = nullptr) = 0;
    virtual Status CloseKey(HKey key) = 0;
    // Deletes one key without subkeys (KeyHasChildren otherwise) with all its values.
    virtual Status DeleteKey(HKey base, const std::string& subKey) = 0;
    // Subkeys in case-insensitive name order; *nameLen is the buffer size in bytes on entry
    // (including the NUL) and the name length without NUL on success. MoreData when too
    // small, NoMoreItems past the last one.
    virtual Status EnumKey(HKey key, std::uint32_t index, char* name, std::uint32_t* nameLen) = 0;
    // Any pointer may be null. Lengths are in bytes without the NUL.
    virtual Status QueryInfoKey(HKey key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLen,
                                std::uint32_t* values, std::uint32_t* maxValueNameLen,
                                std::uint32_t* maxValueLen) = 0;
    // data may be null (then only *type and *cbData are filled). When *cbData is smaller
    // than the value's size: MoreData, *cbData set to the size, nothing copied.
    virtual Status QueryValue(HKey key, const std::string& name, std::uint32_t* type,
                              unsigned char* data, std::uint32_t* cbData) = 0;
    virtual Status SetValue(HKey key, const std::string& name, std::uint32_t type,
                            const unsigned char* data, std::uint32_t cbData) = 0;
    virtual Status DeleteValue(HKey key, const std::string& name) = 0;
    // Values in case-insensitive name order (the empty name, the default value, first).
    virtual Status EnumValues(HKey key, std::vector<Value>* values) = 0;

    // Set or clear the write-protect mark of an existing key (tests, admins). Stores that
    // have no such mark answer AccessDenied.
    virtual Status SetKeyProtected(HKey base, const std::string& subKey, bool protectedKey) = 0;

    // Runs fn inside one transaction of base's root: either every change fn makes through
    // this object lands, or none does (fn returning false, or a failure, rolls back).
    virtual Status Transaction(HKey base, const std::function<bool()>& fn) = 0;

    // Where a root's settings live (a file, a Wine prefix), for messages that must name it.
    virtual std::string StoreLocation(HKey root) = 0;
};

// Forwards every call to another Registry; a wrapper that changes one call derives from it.
class RegistryWrapper : public Registry {
public:
    explicit RegistryWrapper(Registry& target) : target_(target) {}
    Registry& target() const { return target_; }

    Status OpenKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result) override {
        return target_.OpenKey(base, subKey, access, result);
    }
    Status CreateKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result,
                     bool* created = nullptr) override {
        return target_.CreateKey(base, subKey, access, result, created);
    }
    Status CloseKey(HKey key) override { return target_.CloseKey(key); }
    Status DeleteKey(HKey base, const std::string& subKey) override { return target_.DeleteKey(base, subKey); }
    Status EnumKey(HKey key, std::uint32_t index, char* name, std::uint32_t* nameLen) override {
        return target_.EnumKey(key, index, name, nameLen);
    }
    Status QueryInfoKey(HKey key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLen, std::uint32_t* values,
                        std::uint32_t* maxValueNameLen, std::uint32_t* maxValueLen) override {
        return target_.QueryInfoKey(key, subKeys, maxSubKeyLen, values, maxValueNameLen, maxValueLen);
    }
    Status QueryValue(HKey key, const std::string& name, std::uint32_t* type, unsigned char* data,
                      std::uint32_t* cbData) override {
        return target_.QueryValue(key, name, type, data, cbData);
    }
    Status SetValue(HKey key, const std::string& name, std::uint32_t type, const unsigned char* data,
                    std::uint32_t cbData) override {
        return target_.SetValue(key, name, type, data, cbData);
    }
    Status DeleteValue(HKey key, const std::string& name) override { return target_.DeleteValue(key, name); }
    Status EnumValues(HKey key, std::vector<Value>* values) override { return target_.EnumValues(key, values); }
    Status SetKeyProtected(HKey base, const std::string& subKey, bool protectedKey) override {
        return target_.SetKeyProtected(base, subKey, protectedKey);
    }
    Status Transaction(HKey base, const std::function<bool()>& fn) override { return target_.Transaction(base, fn); }
    std::string StoreLocation(HKey root) override { return target_.StoreLocation(root); }

private:
    Registry& target_;
};

}  // namespace platform::reg
