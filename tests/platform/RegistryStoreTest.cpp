#include "platform/RegistryStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using reg::HKey;
using reg::Status;
using platform::CodePage;

namespace {

const HKey HKLM = reg::HKEY_LOCAL_MACHINE_;
const HKey HKCU = reg::HKEY_CURRENT_USER_;

HKey Create(HKey base, const std::string& path, bool* created = nullptr) {
    HKey key = nullptr;
    EXPECT_EQ(reg::CreateKey(base, path, reg::KEY_ALL_ACCESS, &key, created), Status::Success) << path;
    return key;
}

HKey Open(HKey base, const std::string& path, std::uint32_t access = reg::KEY_ALL_ACCESS) {
    HKey key = nullptr;
    EXPECT_EQ(reg::OpenKey(base, path, access, &key), Status::Success) << path;
    return key;
}

void MakeKey(HKey base, const std::string& path) { reg::CloseKey(Create(base, path)); }

Status SetBytes(HKey key, const std::string& name, std::uint32_t type, const std::string& bytes) {
    return reg::SetValue(key, name, type, reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<std::uint32_t>(bytes.size()));
}

Status SetString(HKey key, const std::string& name, const std::string& text) {
    return SetBytes(key, name, reg::REG_SZ, text + '\0');
}

struct Stored {
    std::uint32_t type;
    std::string bytes;
    bool operator==(const Stored&) const = default;
};

std::optional<Stored> Get(HKey key, const std::string& name) {
    std::uint32_t type = 0, size = 0;
    if (reg::QueryValue(key, name, &type, nullptr, &size) != Status::Success) return std::nullopt;
    std::string bytes(size, '\0');
    EXPECT_EQ(reg::QueryValue(key, name, &type, reinterpret_cast<unsigned char*>(bytes.data()), &size),
              Status::Success);
    bytes.resize(size);
    return Stored{type, bytes};
}

std::optional<Stored> GetAt(HKey base, const std::string& path, const std::string& name) {
    HKey key = nullptr;
    if (reg::OpenKey(base, path, reg::KEY_READ, &key) != Status::Success) return std::nullopt;
    auto value = Get(key, name);
    reg::CloseKey(key);
    return value;
}

// The data of a value, "<missing>" when there is none, so a failing check stays a failure.
std::string BytesOf(const std::optional<Stored>& value) { return value ? value->bytes : "<missing>"; }

std::string EnumAt(HKey key, std::uint32_t index) {
    char name[512];
    std::uint32_t len = sizeof name;
    const Status st = reg::EnumKey(key, index, name, &len);
    if (st != Status::Success) return "<" + std::to_string(static_cast<int>(st)) + ">";
    return std::string(name, len);
}

std::vector<std::string> SubKeys(HKey key) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
        char name[512];
        std::uint32_t len = sizeof name;
        const Status st = reg::EnumKey(key, i, name, &len);
        if (st == Status::NoMoreItems) break;
        EXPECT_EQ(st, Status::Success);
        if (st != Status::Success) break;
        names.emplace_back(name, len);
    }
    return names;
}

std::string DbPath(const char* file) { return reg::RegistryDir() + "/" + file; }

// Waits for a forked child and gives its exit status (-1 when it did not exit normally).
int WaitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// ---- the cases -------------------------------------------------------------------------

void OpenMissing() {
    HKey key = reinterpret_cast<HKey>(1);
    EXPECT_EQ(reg::OpenKey(HKLM, "Software\\Nope", reg::KEY_READ, &key), Status::FileNotFound);
    EXPECT_EQ(key, nullptr);
    MakeKey(HKLM, "Software\\Here");
    EXPECT_EQ(reg::OpenKey(HKLM, "Software\\Nope\\Here", reg::KEY_READ, &key), Status::FileNotFound);
    EXPECT_EQ(reg::OpenKey(HKLM, "Software\\Here\\Deeper", reg::KEY_READ, &key), Status::FileNotFound);
    // The same path in the other root is another key.
    EXPECT_EQ(reg::OpenKey(HKCU, "Software\\Here", reg::KEY_READ, &key), Status::FileNotFound);
    EXPECT_EQ(reg::OpenKey(HKLM, "Software\\Here", reg::KEY_READ, nullptr), Status::InvalidParameter);
}

void CreateExistingLeavesItUnchanged() {
    HKey key = Create(HKLM, "Software\\Vendor");
    ASSERT_EQ(SetString(key, "Name", "kept"), Status::Success);
    MakeKey(key, "Child");
    reg::CloseKey(key);

    bool created = true;
    key = Create(HKLM, "software\\VENDOR", &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(Get(key, "Name"), (Stored{reg::REG_SZ, std::string("kept\0", 5)}));
    EXPECT_EQ(SubKeys(key), std::vector<std::string>{"Child"});
    reg::CloseKey(key);
    // The spelling of the first creation stays.
    HKey soft = Open(HKLM, "SOFTWARE");
    EXPECT_EQ(SubKeys(soft), std::vector<std::string>{"Vendor"});
    reg::CloseKey(soft);
}

void CreateNestedAndPaths() {
    bool created = false;
    HKey z = Create(HKLM, "\\A\\B\\C", &created);  // a leading "\" is ignored
    EXPECT_TRUE(created);
    ASSERT_EQ(SetString(z, "v", "deep"), Status::Success);
    reg::CloseKey(z);
    EXPECT_EQ(BytesOf(GetAt(HKLM, "a\\b\\c", "V")), std::string("deep\0", 5));
    EXPECT_EQ(BytesOf(GetAt(HKLM, "A\\B\\C\\", "v")), std::string("deep\0", 5));  // trailing "\"

    HKey b = Open(HKLM, "A\\B");
    std::uint32_t subKeys = 0;
    ASSERT_EQ(reg::QueryInfoKey(b, &subKeys, nullptr, nullptr, nullptr, nullptr), Status::Success);
    EXPECT_EQ(subKeys, 1u);
    // A path relative to an open key; the empty path is the key itself, as a new handle.
    HKey c = Open(b, "C");
    EXPECT_EQ(BytesOf(Get(c, "v")), std::string("deep\0", 5));
    HKey same = Open(c, "");
    ASSERT_NE(same, c);
    EXPECT_EQ(reg::CloseKey(c), Status::Success);
    EXPECT_EQ(BytesOf(Get(same, "v")), std::string("deep\0", 5));
    reg::CloseKey(same);
    reg::CloseKey(b);

    HKey bad = nullptr;
    EXPECT_EQ(reg::CreateKey(HKLM, "A\\\\B", reg::KEY_ALL_ACCESS, &bad), Status::InvalidParameter);
    EXPECT_EQ(reg::OpenKey(HKLM, "A\\\\B", reg::KEY_READ, &bad), Status::InvalidParameter);
    HKey root = Open(HKLM, "A");
    EXPECT_EQ(SubKeys(root), std::vector<std::string>{"B"});  // nothing made by the bad path
    reg::CloseKey(root);
}

void DeleteRefusesKeyWithChildren() {
    HKey key = Create(HKLM, "Tree\\Leaf");
    ASSERT_EQ(SetString(key, "gone", "with the key"), Status::Success);
    reg::CloseKey(key);
    key = Open(HKLM, "Tree");
    ASSERT_EQ(SetString(key, "stays", "x"), Status::Success);
    reg::CloseKey(key);

    EXPECT_EQ(reg::DeleteKey(HKLM, "Tree"), Status::KeyHasChildren);
    EXPECT_TRUE(GetAt(HKLM, "Tree", "stays"));
    EXPECT_TRUE(GetAt(HKLM, "Tree\\Leaf", "gone"));

    EXPECT_EQ(reg::DeleteKey(HKLM, "tree\\LEAF"), Status::Success);
    EXPECT_EQ(reg::DeleteKey(HKLM, "Tree\\Leaf"), Status::FileNotFound);
    // A new key of the old name starts without the old values.
    MakeKey(HKLM, "Tree\\Leaf");
    EXPECT_FALSE(GetAt(HKLM, "Tree\\Leaf", "gone"));
    EXPECT_EQ(reg::DeleteKey(HKLM, "Tree\\Leaf"), Status::Success);
    EXPECT_EQ(reg::DeleteKey(HKLM, "Tree"), Status::Success);
    EXPECT_EQ(reg::DeleteKey(HKLM, ""), Status::AccessDenied);  // a root is never deleted
    EXPECT_EQ(SubKeys(HKLM), std::vector<std::string>{});
}

void EnumerateInCaseInsensitiveOrder() {
    // "_" (0x5F) sorts after the upper-case letters; Japanese (UTF-8) after ASCII.
    const std::vector<std::string> made = {
        "beta", "Alpha", "alpha2", "GAMMA", "_under", "a",
        "\xE8\xA8\xAD\xE5\xAE\x9A",               // 設定
        "\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9",  // デバイス
        "Zeta", "b1", "B0"};
    HKey key = Create(HKLM, "Order");
    for (const auto& n : made) MakeKey(key, n);
    const std::vector<std::string> expected = {
        "a", "Alpha", "alpha2", "B0", "b1", "beta", "GAMMA", "Zeta", "_under",
        "\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9", "\xE8\xA8\xAD\xE5\xAE\x9A"};
    EXPECT_EQ(SubKeys(key), expected);

    // Any order of indexes gives the same names (descending, as a tree deletion walks).
    for (std::uint32_t i = static_cast<std::uint32_t>(expected.size()); i-- > 0;)
        EXPECT_EQ(EnumAt(key, i), expected[i]) << i;
    for (std::uint32_t i : {5u, 0u, 10u, 9u, 3u, 4u, 3u, 8u, 1u})
        EXPECT_EQ(EnumAt(key, i), expected[i]) << i;
    EXPECT_EQ(EnumAt(key, static_cast<std::uint32_t>(expected.size())),
              "<" + std::to_string(static_cast<int>(Status::NoMoreItems)) + ">");

    // The buffer: too small gives MoreData and the size needed, NUL included.
    char name[8];
    std::uint32_t len = 5;
    EXPECT_EQ(reg::EnumKey(key, 1, name, &len), Status::MoreData);  // "Alpha" needs 6
    EXPECT_EQ(len, 6u);
    len = 6;
    ASSERT_EQ(reg::EnumKey(key, 1, name, &len), Status::Success);
    EXPECT_EQ(len, 5u);
    EXPECT_STREQ(name, "Alpha");

    // Changes between calls: indexes follow the new order.
    EXPECT_EQ(EnumAt(key, 4), "b1");
    ASSERT_EQ(reg::DeleteKey(key, "ALPHA"), Status::Success);
    EXPECT_EQ(EnumAt(key, 4), "beta");
    EXPECT_EQ(EnumAt(key, 3), "b1");
    MakeKey(key, "AAA");
    EXPECT_EQ(EnumAt(key, 4), "b1");
    EXPECT_EQ(EnumAt(key, 5), "beta");
    EXPECT_EQ(EnumAt(key, 0), "a");
    EXPECT_EQ(EnumAt(key, 1), "AAA");
    reg::CloseKey(key);
}

// Depth first, last index first, as the registry accessor deletes a tree; the names met at
// the top level go into *seen.
void DeleteTreeByIndex(HKey base, const std::string& name, std::vector<std::string>* seen) {
    HKey key = nullptr;
    ASSERT_EQ(reg::OpenKey(base, name, reg::KEY_ALL_ACCESS, &key), Status::Success) << name;
    std::uint32_t count = 0;
    ASSERT_EQ(reg::QueryInfoKey(key, &count, nullptr, nullptr, nullptr, nullptr), Status::Success);
    for (std::uint32_t i = count; i-- > 0;) {
        const std::string child = EnumAt(key, i);
        if (seen) seen->push_back(child);
        DeleteTreeByIndex(key, child, nullptr);
    }
    reg::CloseKey(key);
    ASSERT_EQ(reg::DeleteKey(base, name), Status::Success) << name;
}

void EnumerateManyWhileDeletingTheTree() {
    HKey key = Create(HKLM, "Many");
    std::vector<std::string> names;
    ASSERT_EQ(reg::Transaction(HKLM, [&] {
                  for (int i = 0; i < 400; ++i) {
                      // Mixed case, so byte order and folded order differ.
                      std::string n = (i % 2 ? "k" : "K") + std::to_string(i * 7919 % 1000);
                      names.push_back(n);
                      MakeKey(key, n);
                      if (i % 40 == 0)
                          for (const char* sub : {"x\\y", "X2", "a"}) MakeKey(key, n + "\\" + sub);
                  }
                  return true;
              }),
              Status::Success);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return platform::FoldUpper(a, CodePage::Utf8) < platform::FoldUpper(b, CodePage::Utf8);
    });
    EXPECT_EQ(SubKeys(key), names);
    reg::CloseKey(key);

    std::vector<std::string> seen;
    DeleteTreeByIndex(HKLM, "Many", &seen);
    EXPECT_EQ(seen, std::vector<std::string>(names.rbegin(), names.rend()));
    EXPECT_EQ(reg::OpenKey(HKLM, "Many", reg::KEY_READ, &key), Status::FileNotFound);
}

void EnumerateSeesAnotherProcessesChange() {
    HKey key = Create(HKLM, "Shared");
    for (const char* n : {"B", "C", "D"}) MakeKey(key, n);
    EXPECT_EQ(EnumAt(key, 1), "C");
    const pid_t pid = fork();
    if (pid == 0) {
        HKey k = nullptr;
        const bool ok = reg::CreateKey(HKLM, "Shared\\A", reg::KEY_ALL_ACCESS, &k) == Status::Success;
        _exit(ok ? 0 : 1);
    }
    ASSERT_EQ(WaitChild(pid), 0);
    EXPECT_EQ(EnumAt(key, 2), "C");
    EXPECT_EQ(EnumAt(key, 0), "A");
    reg::CloseKey(key);
}

void ShiftJisNamesFoldWithoutTrailBytes() {
    platform::SetAcpForTests(CodePage::ShiftJis);
    const std::string dji = "\x83\x61";  // ヂ, trail byte "a"
    const std::string a = "\x83\x41";    // ア, trail byte "A"
    const std::string hyo = "\x95\x5C";  // 表, trail byte "\"
    HKey k1 = Create(HKLM, "J\\" + dji);
    HKey k2 = Create(HKLM, "J\\" + a);
    ASSERT_EQ(SetString(k1, "which", "dji"), Status::Success);
    ASSERT_EQ(SetString(k2, "which", "a"), Status::Success);
    ASSERT_EQ(SetString(k1, "v" + dji, "lower"), Status::Success);
    ASSERT_EQ(SetString(k1, "V" + a, "upper"), Status::Success);
    reg::CloseKey(k1);
    reg::CloseKey(k2);
    HKey t = Create(HKLM, "j\\" + hyo + "\\sub");  // 表 is one component
    reg::CloseKey(t);
    MakeKey(HKLM, "J\\b");

    const auto check = [&] {
        HKey j = Open(HKLM, "J");
        EXPECT_EQ(SubKeys(j), (std::vector<std::string>{"b", a, dji, hyo}));
        reg::CloseKey(j);
        EXPECT_EQ(BytesOf(GetAt(HKLM, "J\\" + dji, "WHICH")), std::string("dji\0", 4));
        EXPECT_EQ(BytesOf(GetAt(HKLM, "J\\" + a, "which")), std::string("a\0", 2));
        EXPECT_EQ(BytesOf(GetAt(HKLM, "J\\" + dji, "V" + dji)), std::string("lower\0", 6));
        EXPECT_EQ(BytesOf(GetAt(HKLM, "J\\" + dji, "v" + a)), std::string("upper\0", 6));
        HKey h = Open(HKLM, "J\\" + hyo);
        EXPECT_EQ(SubKeys(h), std::vector<std::string>{"sub"});
        reg::CloseKey(h);
    };
    check();
    // The store keeps folding by its own code page whatever the process's is now.
    reg::CloseAll();
    platform::SetAcpForTests(CodePage::Utf8);
    check();
}

void KeyInfoCountsAndLongestNames() {
    HKey key = Create(HKLM, "Info");
    std::uint32_t n[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(reg::QueryInfoKey(key, &n[0], &n[1], &n[2], &n[3], &n[4]), Status::Success);
    EXPECT_EQ(std::vector<std::uint32_t>(n, n + 5), std::vector<std::uint32_t>(5, 0));

    for (const char* s : {"a", "longername", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}) MakeKey(key, s);
    ASSERT_EQ(SetString(key, "", "default"), Status::Success);
    ASSERT_EQ(SetBytes(key, "ValueName12", reg::REG_BINARY, std::string(100, '\x01')), Status::Success);
    ASSERT_EQ(SetBytes(key, "x", reg::REG_DWORD, std::string(4, '\0')), Status::Success);
    ASSERT_EQ(reg::QueryInfoKey(key, &n[0], &n[1], &n[2], &n[3], &n[4]), Status::Success);
    EXPECT_EQ(std::vector<std::uint32_t>(n, n + 5), (std::vector<std::uint32_t>{3, 10, 3, 11, 100}));
    EXPECT_EQ(reg::QueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr), Status::Success);
    reg::CloseKey(key);
}

void QueryWithSmallBuffer() {
    HKey key = Create(HKLM, "Q");
    ASSERT_EQ(SetString(key, "QL2KMnt", "2.00"), Status::Success);

    std::uint32_t type = 0, size = 0;
    ASSERT_EQ(reg::QueryValue(key, "QL2KMnt", &type, nullptr, &size), Status::Success);
    EXPECT_EQ(type, reg::REG_SZ);
    EXPECT_EQ(size, 5u);

    unsigned char buf[8];
    std::fill(std::begin(buf), std::end(buf), 0xAA);
    size = 4;
    type = 0;
    EXPECT_EQ(reg::QueryValue(key, "QL2KMnt", &type, buf, &size), Status::MoreData);
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(std::all_of(std::begin(buf), std::end(buf), [](unsigned char c) { return c == 0xAA; }));

    size = sizeof buf;
    ASSERT_EQ(reg::QueryValue(key, "QL2KMnt", &type, buf, &size), Status::Success);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), std::string("2.00\0", 5));
    EXPECT_EQ(buf[5], 0xAA);

    EXPECT_EQ(reg::QueryValue(key, "QL2KMnt", nullptr, nullptr, nullptr), Status::Success);
    EXPECT_EQ(reg::QueryValue(key, "QL2KMnt", &type, buf, nullptr), Status::InvalidParameter);
    EXPECT_EQ(reg::QueryValue(key, "Missing", &type, nullptr, &size), Status::FileNotFound);
    reg::CloseKey(key);
}

void EveryTypeKeepsItsBytes() {
    const struct {
        const char* name;
        std::uint32_t type;
        std::string bytes;
    } values[] = {
        {"none", reg::REG_NONE, ""},
        {"sz", reg::REG_SZ, std::string("abc\0", 4)},
        {"sz empty", reg::REG_SZ, ""},
        {"sz no nul", reg::REG_SZ, "abc"},
        {"expand", reg::REG_EXPAND_SZ, std::string("%HOME%\\x\0", 10)},
        {"binary", reg::REG_BINARY, std::string("\0\xFF\x00\x7F\0", 5)},
        {"dword", reg::REG_DWORD, "\xFF\xFF\xFF\xFF"},
        {"dword be", reg::REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x01", 4)},
        {"link", reg::REG_LINK, "\\Registry\\Machine"},
        {"multi", reg::REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"qword", reg::REG_QWORD, std::string("\x01\0\0\0\0\0\0\x80", 8)},
        {"odd type", 0x12345u, "z"},
        {"big", reg::REG_BINARY, std::string(70000, '\x5C')},
    };
    HKey key = Create(HKLM, "Types");
    for (const auto& v : values) ASSERT_EQ(SetBytes(key, v.name, v.type, v.bytes), Status::Success) << v.name;
    ASSERT_EQ(reg::SetValue(key, "null data", reg::REG_BINARY, nullptr, 0), Status::Success);
    EXPECT_EQ(reg::SetValue(key, "bad", reg::REG_BINARY, nullptr, 3), Status::InvalidParameter);
    reg::CloseKey(key);
    reg::CloseAll();  // read back from the file

    key = Open(HKLM, "Types", reg::KEY_READ);
    for (const auto& v : values) EXPECT_EQ(Get(key, v.name), (Stored{v.type, v.bytes})) << v.name;
    EXPECT_EQ(Get(key, "null data"), (Stored{reg::REG_BINARY, ""}));
    std::vector<reg::Value> listed;
    ASSERT_EQ(reg::EnumValues(key, &listed), Status::Success);
    ASSERT_EQ(listed.size(), std::size(values) + 1);
    EXPECT_EQ(listed.front().name, "big");
    EXPECT_EQ(listed.back().name, "sz no nul");
    for (const auto& l : listed) {
        const auto it = std::find_if(std::begin(values), std::end(values),
                                     [&](const auto& v) { return v.name == l.name; });
        if (it == std::end(values)) continue;
        EXPECT_EQ(l.type, it->type);
        EXPECT_EQ(std::string(l.data.begin(), l.data.end()), it->bytes);
    }
    reg::CloseKey(key);

    // Overwriting changes type and data together.
    key = Open(HKLM, "Types");
    ASSERT_EQ(SetBytes(key, "dword", reg::REG_SZ, std::string("7\0", 2)), Status::Success);
    EXPECT_EQ(Get(key, "dword"), (Stored{reg::REG_SZ, std::string("7\0", 2)}));
    reg::CloseKey(key);
}

void ValueNamesMatchCaseInsensitively() {
    HKey key = Create(HKLM, "Names");
    ASSERT_EQ(SetBytes(key, "Display.DVDMax", reg::REG_DWORD, std::string("\x01\0\0\0", 4)), Status::Success);
    ASSERT_EQ(SetString(key, "", "default"), Status::Success);
    EXPECT_EQ(BytesOf(Get(key, "display.dvdmax")), std::string("\x01\0\0\0", 4));
    ASSERT_EQ(SetBytes(key, "DISPLAY.DVDMAX", reg::REG_DWORD, std::string("\x02\0\0\0", 4)), Status::Success);

    std::vector<reg::Value> listed;
    ASSERT_EQ(reg::EnumValues(key, &listed), Status::Success);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "");  // the default value first
    EXPECT_EQ(listed[1].name, "Display.DVDMax");  // the first spelling stays
    EXPECT_EQ(listed[1].data, (std::vector<unsigned char>{2, 0, 0, 0}));

    EXPECT_EQ(reg::DeleteValue(key, "display.DVDmax"), Status::Success);
    EXPECT_EQ(reg::DeleteValue(key, "Display.DVDMax"), Status::FileNotFound);
    EXPECT_FALSE(Get(key, "Display.DVDMax"));
    EXPECT_TRUE(Get(key, ""));
    reg::CloseKey(key);
}

void ProtectMarkRefusesWriteAccess() {
    HKey key = Create(HKLM, "P");
    ASSERT_EQ(SetString(key, "v", "before"), Status::Success);
    reg::CloseKey(key);
    MakeKey(HKLM, "P\\Child");
    MakeKey(HKLM, "Sibling");
    ASSERT_EQ(reg::SetKeyProtected(HKLM, "p", true), Status::Success);
    EXPECT_EQ(reg::SetKeyProtected(HKLM, "Nope", true), Status::FileNotFound);

    for (std::uint32_t access : {std::uint32_t{reg::KEY_ALL_ACCESS}, std::uint32_t{reg::KEY_WRITE},
                                 std::uint32_t{reg::KEY_SET_VALUE}, std::uint32_t{reg::KEY_CREATE_SUB_KEY},
                                 std::uint32_t{0x10000}}) {
        HKey k = nullptr;
        EXPECT_EQ(reg::OpenKey(HKLM, "P", access, &k), Status::AccessDenied) << access;
        EXPECT_EQ(reg::CreateKey(HKLM, "P", access, &k), Status::AccessDenied) << access;
        EXPECT_EQ(k, nullptr);
    }
    HKey read = Open(HKLM, "P", reg::KEY_READ);
    EXPECT_EQ(BytesOf(Get(read, "v")), std::string("before\0", 7));
    EXPECT_EQ(SetString(read, "v", "after"), Status::AccessDenied);
    EXPECT_EQ(reg::DeleteValue(read, "v"), Status::AccessDenied);
    reg::CloseKey(read);
    HKey sub = nullptr;
    EXPECT_EQ(reg::CreateKey(HKLM, "P\\New", reg::KEY_ALL_ACCESS, &sub), Status::AccessDenied);
    EXPECT_EQ(reg::DeleteKey(HKLM, "P\\Child"), Status::Success);  // the child is not marked
    EXPECT_EQ(reg::DeleteKey(HKLM, "P"), Status::AccessDenied);
    EXPECT_EQ(BytesOf(GetAt(HKLM, "P", "v")), std::string("before\0", 7));
    reg::CloseKey(Open(HKLM, "Sibling"));

    ASSERT_EQ(reg::SetKeyProtected(HKLM, "P", false), Status::Success);
    key = Open(HKLM, "P");
    EXPECT_EQ(SetString(key, "v", "after"), Status::Success);
    reg::CloseKey(key);
}

void ReadOnlyDatabaseFile() {
    HKey key = Create(HKLM, "RO");
    ASSERT_EQ(SetString(key, "v", "stored"), Status::Success);
    reg::CloseKey(key);
    reg::CloseAll();
    const std::string path = DbPath("machine.db");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string before = testing_support::ReadFileBytes(path);

    HKey k = nullptr;
    EXPECT_EQ(reg::OpenKey(HKLM, "RO", reg::KEY_ALL_ACCESS, &k), Status::AccessDenied);
    EXPECT_EQ(reg::CreateKey(HKLM, "RO", reg::KEY_ALL_ACCESS, &k), Status::AccessDenied);
    EXPECT_EQ(reg::CreateKey(HKLM, "New", reg::KEY_READ, &k), Status::AccessDenied);
    EXPECT_EQ(SetString(HKLM, "atroot", "x"), Status::AccessDenied);
    EXPECT_EQ(reg::DeleteKey(HKLM, "RO"), Status::AccessDenied);
    EXPECT_EQ(reg::DeleteKey(HKLM, "Missing"), Status::FileNotFound);
    EXPECT_EQ(reg::SetKeyProtected(HKLM, "RO", true), Status::AccessDenied);
    bool ran = false;
    EXPECT_EQ(reg::Transaction(HKLM, [&] { return ran = true; }), Status::AccessDenied);
    EXPECT_FALSE(ran);

    k = Open(HKLM, "RO", reg::KEY_READ);
    EXPECT_EQ(BytesOf(Get(k, "v")), std::string("stored\0", 7));
    reg::CloseKey(k);
    ASSERT_EQ(reg::CreateKey(HKLM, "RO", reg::KEY_READ, &k), Status::Success);  // exists: opened
    reg::CloseKey(k);

    // The other root has a file of its own.
    k = Create(HKCU, "Still");
    EXPECT_EQ(SetString(k, "v", "fine"), Status::Success);
    reg::CloseKey(k);
    reg::CloseAll();
    EXPECT_EQ(testing_support::ReadFileBytes(path), before);
}

void HandleOfDeletedKey() {
    HKey key = Create(HKLM, "D");
    ASSERT_EQ(SetString(key, "v", "old"), Status::Success);
    HKey other = Open(HKLM, "D");
    ASSERT_EQ(reg::DeleteKey(HKLM, "D"), Status::Success);
    // A new key of the same name must not be reached through the old handles.
    HKey fresh = Create(HKLM, "D");

    std::uint32_t type = 0, size = 0;
    EXPECT_EQ(reg::QueryValue(key, "v", &type, nullptr, &size), Status::KeyDeleted);
    EXPECT_EQ(SetString(key, "v", "through old handle"), Status::KeyDeleted);
    EXPECT_EQ(SetString(other, "w", "through old handle"), Status::KeyDeleted);
    EXPECT_EQ(reg::DeleteValue(key, "v"), Status::KeyDeleted);
    char name[16];
    std::uint32_t len = sizeof name;
    EXPECT_EQ(reg::EnumKey(key, 0, name, &len), Status::KeyDeleted);
    EXPECT_EQ(reg::QueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr), Status::KeyDeleted);
    std::vector<reg::Value> listed;
    EXPECT_EQ(reg::EnumValues(key, &listed), Status::KeyDeleted);
    HKey sub = nullptr;
    EXPECT_EQ(reg::CreateKey(key, "Sub", reg::KEY_ALL_ACCESS, &sub), Status::KeyDeleted);
    EXPECT_EQ(reg::OpenKey(key, "", reg::KEY_READ, &sub), Status::KeyDeleted);
    EXPECT_EQ(reg::DeleteKey(key, ""), Status::KeyDeleted);

    ASSERT_EQ(reg::EnumValues(fresh, &listed), Status::Success);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(SubKeys(fresh), std::vector<std::string>{});
    EXPECT_EQ(reg::CloseKey(key), Status::Success);
    EXPECT_EQ(reg::CloseKey(key), Status::InvalidHandle);
    reg::CloseKey(other);
    reg::CloseKey(fresh);
}

void RootsAndNames() {
    EXPECT_EQ(reg::CloseKey(HKLM), Status::Success);  // ignored
    EXPECT_EQ(SetString(HKLM, "at root", "allowed"), Status::Success);
    EXPECT_EQ(BytesOf(Get(HKLM, "AT ROOT")), std::string("allowed\0", 8));
    EXPECT_FALSE(Get(HKCU, "at root"));
    EXPECT_EQ(reg::CloseKey(nullptr), Status::InvalidHandle);
    EXPECT_EQ(reg::SetValue(nullptr, "x", reg::REG_SZ, nullptr, 0), Status::InvalidHandle);

    const struct {
        const char* name;
        HKey root;
    } names[] = {{"HKEY_LOCAL_MACHINE", HKLM}, {"hklm", HKLM}, {"Hkey_Current_User", HKCU},
                 {"HKCU", HKCU}, {"HKEY_USERS", nullptr}, {"", nullptr}, {"HKLM\\", nullptr}};
    for (const auto& n : names) EXPECT_EQ(reg::RootFromName(n.name), n.root) << n.name;
    EXPECT_STREQ(reg::RootName(HKLM), "HKEY_LOCAL_MACHINE");
    EXPECT_STREQ(reg::RootName(HKCU), "HKEY_CURRENT_USER");
}

void TransactionIsAllOrNothing() {
    // fn returning false: nothing lands.
    Status st = reg::Transaction(HKLM, [] {
        MakeKey(HKLM, "T\\One");
        return false;
    });
    EXPECT_NE(st, Status::Success);
    EXPECT_FALSE(GetAt(HKLM, "T", ""));
    HKey k = nullptr;
    EXPECT_EQ(reg::OpenKey(HKLM, "T", reg::KEY_READ, &k), Status::FileNotFound);

    // An exception from fn: nothing lands, the exception goes on.
    EXPECT_THROW(reg::Transaction(HKLM,
                                  [] {
                                      MakeKey(HKLM, "T\\Two");
                                      throw std::runtime_error("stop");
                                      return true;
                                  }),
                 std::runtime_error);
    EXPECT_EQ(reg::OpenKey(HKLM, "T", reg::KEY_READ, &k), Status::FileNotFound);

    // A nested transaction joins the outer one: undone with it, or undone alone.
    st = reg::Transaction(HKLM, [] {
        EXPECT_EQ(reg::Transaction(HKLM, [] { MakeKey(HKLM, "T\\Inner"); return true; }), Status::Success);
        return false;
    });
    EXPECT_NE(st, Status::Success);
    EXPECT_EQ(reg::OpenKey(HKLM, "T", reg::KEY_READ, &k), Status::FileNotFound);
    st = reg::Transaction(HKLM, [] {
        MakeKey(HKLM, "T\\Kept");
        EXPECT_NE(reg::Transaction(HKLM, [] { MakeKey(HKLM, "T\\Undone"); return false; }), Status::Success);
        MakeKey(HKLM, "T\\Also");
        return true;
    });
    EXPECT_EQ(st, Status::Success);
    k = Open(HKLM, "T");
    EXPECT_EQ(SubKeys(k), (std::vector<std::string>{"Also", "Kept"}));
    reg::CloseKey(k);

    // A failing call inside is what fn returning false reports.
    st = reg::Transaction(HKLM, [] { return reg::DeleteKey(HKLM, "T") == Status::Success; });
    EXPECT_EQ(st, Status::KeyHasChildren);
}

void GarbageDatabaseFile() {
    const std::string garbage(5000, '\x5A');
    struct Bad {
        const char* what;
        std::string bytes;
    };
    std::string foreign;
    {
        // A database of some other program: never touched.
        testing_support::TempDir tmp;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(tmp.file("f.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE keys(x); INSERT INTO keys VALUES(1);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        foreign = testing_support::ReadFileBytes(tmp.file("f.db"));
    }
    const Bad bads[] = {{"garbage", garbage}, {"short", "SQLite"}, {"foreign", foreign},
                        {"header only", std::string("SQLite format 3\0", 16) + garbage}};
    std::filesystem::create_directories(reg::RegistryDir());
    for (const auto& bad : bads) {
        reg::CloseAll();
        const std::string path = DbPath("machine.db");
        testing_support::WriteFileBytes(path, bad.bytes);
        HKey k = nullptr;
        EXPECT_EQ(reg::OpenKey(HKLM, "X", reg::KEY_READ, &k), Status::BadDb) << bad.what;
        EXPECT_EQ(reg::CreateKey(HKLM, "X", reg::KEY_ALL_ACCESS, &k), Status::BadDb) << bad.what;
        EXPECT_EQ(SetString(HKLM, "v", "x"), Status::BadDb) << bad.what;
        EXPECT_EQ(reg::Transaction(HKLM, [] { return true; }), Status::BadDb) << bad.what;
        reg::CloseAll();
        EXPECT_EQ(testing_support::ReadFileBytes(path), bad.bytes) << bad.what;
        reg::CloseKey(Create(HKCU, "Unaffected"));
    }
    // An empty file is a new store.
    reg::CloseAll();
    testing_support::WriteFileBytes(DbPath("machine.db"), "");
    reg::CloseKey(Create(HKLM, "Fresh"));
}

void StoreFilesAppearOnFirstUse() {
    const std::string dir = reg::RegistryDir() + "/sub/dir";
    setenv("QUILL_REGISTRY_DIR", dir.c_str(), 1);
    EXPECT_EQ(reg::RegistryDir(), dir);
    reg::CloseKey(Create(HKCU, "K"));
    struct stat st {};
    EXPECT_EQ(stat((dir + "/user.db").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/machine.db").c_str(), &st), 0);
    reg::CloseAll();
}

struct StoreCase {
    const char* name;
    void (*run)();
};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

const StoreCase kCases[] = {
    {"OpenMissing", OpenMissing},
    {"CreateExistingLeavesItUnchanged", CreateExistingLeavesItUnchanged},
    {"CreateNestedAndPaths", CreateNestedAndPaths},
    {"DeleteRefusesKeyWithChildren", DeleteRefusesKeyWithChildren},
    {"EnumerateInCaseInsensitiveOrder", EnumerateInCaseInsensitiveOrder},
    {"EnumerateManyWhileDeletingTheTree", EnumerateManyWhileDeletingTheTree},
    {"EnumerateSeesAnotherProcessesChange", EnumerateSeesAnotherProcessesChange},
    {"ShiftJisNamesFoldWithoutTrailBytes", ShiftJisNamesFoldWithoutTrailBytes},
    {"KeyInfoCountsAndLongestNames", KeyInfoCountsAndLongestNames},
    {"QueryWithSmallBuffer", QueryWithSmallBuffer},
    {"EveryTypeKeepsItsBytes", EveryTypeKeepsItsBytes},
    {"ValueNamesMatchCaseInsensitively", ValueNamesMatchCaseInsensitively},
    {"ProtectMarkRefusesWriteAccess", ProtectMarkRefusesWriteAccess},
    {"ReadOnlyDatabaseFile", ReadOnlyDatabaseFile},
    {"HandleOfDeletedKey", HandleOfDeletedKey},
    {"RootsAndNames", RootsAndNames},
    {"TransactionIsAllOrNothing", TransactionIsAllOrNothing},
    {"GarbageDatabaseFile", GarbageDatabaseFile},
    {"StoreFilesAppearOnFirstUse", StoreFilesAppearOnFirstUse},
};

// Each case runs on a store of its own, created in the UTF-8 code page unless it says so.
class RegistryStore : public ::testing::TestWithParam<StoreCase> {
protected:
    void SetUp() override { platform::SetAcpForTests(CodePage::Utf8); }
    void TearDown() override {
        reg::CloseAll();
        platform::SetAcpForTests(CodePage::Utf8);
    }
    testing_support::ScopedRegistry registry_;
};

TEST_P(RegistryStore, Case) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Cases, RegistryStore, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryStoreDir, FallsBackToXdgThenHome) {
    const auto saved = [](const char* n) -> std::optional<std::string> {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto restore = [](const char* n, const std::optional<std::string>& v) {
        if (v) setenv(n, v->c_str(), 1);
        else unsetenv(n);
    };
    const auto q = saved("QUILL_REGISTRY_DIR"), x = saved("XDG_DATA_HOME"), h = saved("HOME");
    unsetenv("QUILL_REGISTRY_DIR");
    setenv("HOME", "/home/u", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(reg::RegistryDir(), "/data/quilltool/registry");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(reg::RegistryDir(), "/home/u/.local/share/quilltool/registry");
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(reg::RegistryDir(), "/home/u/.local/share/quilltool/registry");
    setenv("QUILL_REGISTRY_DIR", "/reg", 1);
    EXPECT_EQ(reg::RegistryDir(), "/reg");
    restore("QUILL_REGISTRY_DIR", q);
    restore("XDG_DATA_HOME", x);
    restore("HOME", h);
}

// Two processes write to one store at the same time: no call fails, no write is lost, and
// read-modify-write inside a transaction never interleaves.
TEST(RegistryStoreConcurrency, TwoProcessesWriteWithoutFailureOrLoss) {
    testing_support::ScopedRegistry registry;
    platform::SetAcpForTests(CodePage::Utf8);
    HKey shared = Create(HKLM, "Shared");
    ASSERT_EQ(SetBytes(shared, "counter", reg::REG_DWORD, std::string(4, '\0')), Status::Success);
    reg::CloseKey(shared);
    reg::CloseAll();

    constexpr int kRounds = 150;
    const auto work = [](int who) -> int {
        int failures = 0;
        for (int i = 0; i < kRounds; ++i) {
            const std::string tag = std::to_string(who) + "_" + std::to_string(i);
            HKey k = nullptr;
            if (reg::CreateKey(HKLM, "Shared\\P" + tag, reg::KEY_ALL_ACCESS, &k) != Status::Success) {
                ++failures;
                continue;
            }
            if (SetString(k, "v", tag) != Status::Success) ++failures;
            reg::CloseKey(k);
            const Status st = reg::Transaction(HKLM, [&] {
                HKey s = nullptr;
                if (reg::OpenKey(HKLM, "Shared", reg::KEY_ALL_ACCESS, &s) != Status::Success) return false;
                std::uint32_t n = 0, size = 4;
                bool ok = reg::QueryValue(s, "counter", nullptr, reinterpret_cast<unsigned char*>(&n),
                                          &size) == Status::Success;
                ++n;
                ok = ok && reg::SetValue(s, "counter", reg::REG_DWORD,
                                         reinterpret_cast<const unsigned char*>(&n), 4) == Status::Success;
                reg::CloseKey(s);
                return ok;
            });
            if (st != Status::Success) ++failures;
        }
        return failures;
    };

    pid_t children[2];
    for (int who = 0; who < 2; ++who) {
        children[who] = fork();
        ASSERT_GE(children[who], 0);
        if (children[who] == 0) _exit(std::min(work(who), 100));
    }
    for (pid_t c : children) EXPECT_EQ(WaitChild(c), 0);

    HKey s = Open(HKLM, "Shared", reg::KEY_READ);
    std::uint32_t subKeys = 0;
    ASSERT_EQ(reg::QueryInfoKey(s, &subKeys, nullptr, nullptr, nullptr, nullptr), Status::Success);
    EXPECT_EQ(subKeys, 2u * kRounds);
    const auto counter = Get(s, "counter");
    ASSERT_TRUE(counter);
    ASSERT_EQ(counter->bytes.size(), 4u);
    std::uint32_t n = 0;
    std::memcpy(&n, counter->bytes.data(), 4);
    EXPECT_EQ(n, 2u * kRounds);
    reg::CloseKey(s);
    for (int who = 0; who < 2; ++who)
        for (int i = 0; i < kRounds; i += 37) {
            const std::string tag = std::to_string(who) + "_" + std::to_string(i);
            EXPECT_EQ(GetAt(HKLM, "Shared\\P" + tag, "v"), (Stored{reg::REG_SZ, tag + '\0'}));
        }
}

}  // namespace
