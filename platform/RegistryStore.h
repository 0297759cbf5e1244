#pragma once
// The registry stand-in: a Win32-registry-shaped API over SQLite, one database file per
// root (machine.db for HKEY_LOCAL_MACHINE, user.db for HKEY_CURRENT_USER) in the folder
// $QUILL_REGISTRY_DIR, else $XDG_DATA_HOME/quilltool/registry (~/.local/share/...).
// Names are ACP bytes; key and value names match case-insensitively (ASCII letters only,
// a double-byte character's trail byte is never folded). Paths use "\" as separator.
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
    CantWrite = 1013,   // the database could not be written (disk full, I/O error, ...)
    BadDb = 1009,       // the database file is not a registry store
};

// Win32 value types.
enum : std::uint32_t {
    REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5, REG_LINK = 6, REG_MULTI_SZ = 7, REG_QWORD = 11,
};

// Access masks (subset of Win32).
enum : std::uint32_t {
    KEY_QUERY_VALUE = 0x0001, KEY_SET_VALUE = 0x0002, KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008, KEY_READ = 0x20019, KEY_WRITE = 0x20006,
    KEY_ALL_ACCESS = 0xF003F,
};

struct KeyHandle;            // opaque
using HKey = KeyHandle*;

// The two predefined roots. They are never closed.
extern const HKey HKEY_CURRENT_USER_;
extern const HKey HKEY_LOCAL_MACHINE_;

// Any access that includes a write right (KEY_SET_VALUE, KEY_CREATE_SUB_KEY, or DELETE
// 0x10000) is refused with AccessDenied on a write-protected key: one carrying the
// protect mark, or any key of a root whose database file the user cannot write.
Status OpenKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result);
// Creates every missing component; an existing key is opened unchanged.
Status CreateKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result,
                 bool* created = nullptr);
Status CloseKey(HKey key);
// Deletes one key without subkeys (KeyHasChildren otherwise) with all its values.
Status DeleteKey(HKey base, const std::string& subKey);
// Subkeys in case-insensitive name order; *nameLen is the buffer size in bytes on entry
// (including the NUL) and the name length without NUL on success. MoreData when too small.
Status EnumKey(HKey key, std::uint32_t index, char* name, std::uint32_t* nameLen);
// Any pointer may be null. Lengths are in bytes without the NUL.
Status QueryInfoKey(HKey key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLen,
                    std::uint32_t* values, std::uint32_t* maxValueNameLen,
                    std::uint32_t* maxValueLen);
// data may be null (then only *type and *cbData are filled). When *cbData is smaller than
// the value's size: MoreData, *cbData set to the size, nothing copied.
Status QueryValue(HKey key, const std::string& name, std::uint32_t* type,
                  unsigned char* data, std::uint32_t* cbData);
Status SetValue(HKey key, const std::string& name, std::uint32_t type,
                const unsigned char* data, std::uint32_t cbData);
Status DeleteValue(HKey key, const std::string& name);
// Values in case-insensitive name order (the empty name, the default value, first).
struct Value {
    std::string name;
    std::uint32_t type = REG_NONE;
    std::vector<unsigned char> data;
};
Status EnumValues(HKey key, std::vector<Value>* values);

// Our own: set or clear the write-protect mark of an existing key (tests, admins).
Status SetKeyProtected(HKey base, const std::string& subKey, bool protectedKey);

// Runs fn inside one store transaction of base's root: either every change fn makes
// through the functions above lands, or none does (fn returning false, or a failure,
// rolls back). Used by imports.
Status Transaction(HKey base, const std::function<bool()>& fn);

// Closes every cached database connection, so that a new QUILL_REGISTRY_DIR takes
// effect. No handle but the predefined roots may be open.
void CloseAll();

// "HKEY_LOCAL_MACHINE" / "HKLM" and "HKEY_CURRENT_USER" / "HKCU" (any case); null otherwise.
HKey RootFromName(const std::string& name);
const char* RootName(HKey root);

// The folder the store uses now.
std::string RegistryDir();

}  // namespace platform::reg
