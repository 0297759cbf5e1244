// The SQLite registry store: keys, values, names, handles, transactions and its files, each
// test on a store of its own in a fresh folder.
#include "platform/SqliteRegistry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Env.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using reg::HKey;
using reg::Status;
using platform::CodePage;

namespace {

// Short names for the two roots; tests pass them as the base of paths and also use them directly
// as keys.
const HKey HKLM = reg::kLocalMachine;
const HKey HKCU = reg::kCurrentUser;

// A value as read back: its type plus its raw data bytes. The defaulted == compares both, so a
// check catches a changed type even when the bytes match.
struct Stored {
    std::uint32_t type;
    std::string bytes;
    bool operator==(const Stored&) const = default;
};

// The data of a value, "<missing>" when there is none, so a failing check stays a failure.
std::string BytesOf(const std::optional<Stored>& value) { return value ? value->bytes : "<missing>"; }

// Waits for a forked child and gives its exit status (-1 when it did not exit normally).
int WaitChild(pid_t pid) {
    int status = 0;
    // A child that ends through _exit(n) gives n here; for example, the 99 that AsReader's child
    // exits with when it cannot change user.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Passes the string's bytes as they are, embedded NULs included, with the length cast to 32 bits;
// callers add any terminating NUL themselves.
Status SetBytesIn(reg::Registry& r, HKey key, const std::string& name, std::uint32_t type, const std::string& bytes) {
    return r.SetValue(key, name, type, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()));
}

// A store in a folder of the test's own, made in the UTF-8 code page unless a test reopens
// it in another.
class RegistryStore : public ::testing::Test {
protected:
    // Every test starts with a store already open on its fresh folder.
    RegistryStore() { Reopen(); }

    // A new store object on the same folder, as the next process sees it; every handle of
    // the old one must be closed.
    void Reopen(CodePage cp = CodePage::Utf8) {
        // Resetting first destroys the old object before the new one opens, so two objects of this
        // fixture are never open on the files at once.
        store_.reset();
        store_ = reg::NewSqliteRegistry(dir_.path(), cp);
    }
    // Closes the store's files (nothing is open until the next Reopen).
    void Close() { store_.reset(); }
    // A path inside the store's folder, such as "machine.db" (the HKLM file) or its "-wal" and
    // "-shm" side files.
    std::string DbPath(const char* file) const { return dir_.file(file); }

    // Creates the key, or opens it when it already exists, with full access. A failing status is
    // recorded with the path but does not stop the test.
    HKey Create(HKey base, const std::string& path, bool* created = nullptr) {
        HKey key = nullptr;
        EXPECT_EQ(store_->CreateKey(base, path, reg::kKeyAllAccess, &key, created), Status::Success) << path;
        return key;
    }

    HKey Open(HKey base, const std::string& path, std::uint32_t access = reg::kKeyAllAccess) {
        HKey key = nullptr;
        EXPECT_EQ(store_->OpenKey(base, path, access, &key), Status::Success) << path;
        return key;
    }

    // Makes a key only for its existence; the handle is closed at once.
    void MakeKey(HKey base, const std::string& path) { store_->CloseKey(Create(base, path)); }

    Status SetBytes(HKey key, const std::string& name, std::uint32_t type, const std::string& bytes) {
        return SetBytesIn(*store_, key, name, type, bytes);
    }

    Status SetString(HKey key, const std::string& name, const std::string& text) {
        // Stores the text as REG_SZ with one terminating NUL, so "kept" becomes 5 bytes; the tests
        // compare against strings built with that NUL.
        return SetBytes(key, name, reg::kRegSz, text + '\0');
    }

    // Reads in two steps. First a null buffer asks only for type and size, then a buffer of that
    // size takes the data. Any failure of the first call reads as a missing value.
    std::optional<Stored> Get(HKey key, const std::string& name) {
        std::uint32_t type = 0, size = 0;
        if (store_->QueryValue(key, name, &type, nullptr, &size) != Status::Success) return std::nullopt;
        std::string bytes(size, '\0');
        EXPECT_EQ(store_->QueryValue(key, name, &type, reinterpret_cast<unsigned char*>(bytes.data()), &size),
                  Status::Success);
        // Trims to the size the second call reports, in case it is less than the first.
        bytes.resize(size);
        return Stored{type, bytes};
    }

    // Opens with read access only, so it also works on protected keys and read-only files; a
    // missing key reads as a missing value.
    std::optional<Stored> GetAt(HKey base, const std::string& path, const std::string& name) {
        HKey key = nullptr;
        if (store_->OpenKey(base, path, reg::kKeyRead, &key) != Status::Success) return std::nullopt;
        auto value = Get(key, name);
        store_->CloseKey(key);
        return value;
    }

    // A failure comes back as "<n>" with the numeric status. No test key has such a name, so a
    // check against a name still fails and shows the status.
    std::string EnumAt(HKey key, std::uint32_t index) {
        char name[512];
        std::uint32_t len = sizeof name;
        const Status st = store_->EnumKey(key, index, name, &len);
        if (st != Status::Success) return "<" + std::to_string(static_cast<int>(st)) + ">";
        return std::string(name, len);
    }

    // Walks indexes from 0 until NoMoreItems. Any other status fails the test and ends the walk
    // rather than looping forever.
    std::vector<std::string> SubKeys(HKey key) {
        std::vector<std::string> names;
        for (std::uint32_t i = 0;; ++i) {
            char name[512];
            std::uint32_t len = sizeof name;
            const Status st = store_->EnumKey(key, i, name, &len);
            if (st == Status::NoMoreItems) break;
            EXPECT_EQ(st, Status::Success);
            if (st != Status::Success) break;
            names.emplace_back(name, len);
        }
        return names;
    }

    // Depth first, last index first, as the registry accessor deletes a tree; the names met at
    // the top level go into *seen.
    void DeleteTreeByIndex(HKey base, const std::string& name, std::vector<std::string>* seen) {
        HKey key = nullptr;
        ASSERT_EQ(store_->OpenKey(base, name, reg::kKeyAllAccess, &key), Status::Success) << name;
        // The count is read once. Walking down from count-1 means deleting the child at index i
        // never shifts the indexes still to visit, which are all lower.
        std::uint32_t count = 0;
        ASSERT_EQ(store_->QueryInfoKey(key, &count, nullptr, nullptr, nullptr, nullptr), Status::Success);
        for (std::uint32_t i = count; i-- > 0;) {
            const std::string child = EnumAt(key, i);
            if (seen) seen->push_back(child);
            // Deeper levels are walked the same way but not recorded.
            DeleteTreeByIndex(key, child, nullptr);
        }
        // The handle is closed before the key is deleted through its parent.
        store_->CloseKey(key);
        ASSERT_EQ(store_->DeleteKey(base, name), Status::Success) << name;
    }

    // A temporary folder per test; store_ is the object on it, empty between Close and the next
    // Reopen.
    testing_support::TempDir dir_;
    std::unique_ptr<reg::Registry> store_;
};

TEST_F(RegistryStore, OpenMissing) {
    // A non-null placeholder, so the check below proves that a failed open writes nullptr into the
    // out parameter.
    HKey key = reinterpret_cast<HKey>(1);
    EXPECT_EQ(store_->OpenKey(HKLM, "Software\\Nope", reg::kKeyRead, &key), Status::FileNotFound);
    EXPECT_EQ(key, nullptr);
    MakeKey(HKLM, "Software\\Here");
    // A missing middle component fails the same way as a missing last one.
    EXPECT_EQ(store_->OpenKey(HKLM, "Software\\Nope\\Here", reg::kKeyRead, &key), Status::FileNotFound);
    EXPECT_EQ(store_->OpenKey(HKLM, "Software\\Here\\Deeper", reg::kKeyRead, &key), Status::FileNotFound);
    // The same path in the other root is another key.
    EXPECT_EQ(store_->OpenKey(HKCU, "Software\\Here", reg::kKeyRead, &key), Status::FileNotFound);
    // A null out pointer is refused even for a key that exists.
    EXPECT_EQ(store_->OpenKey(HKLM, "Software\\Here", reg::kKeyRead, nullptr), Status::InvalidParameter);
}

TEST_F(RegistryStore, CreateExistingLeavesItUnchanged) {
    HKey key = Create(HKLM, "Software\\Vendor");
    ASSERT_EQ(SetString(key, "Name", "kept"), Status::Success);
    MakeKey(key, "Child");
    store_->CloseKey(key);

    // Starts true so the check below shows CreateKey actually wrote false.
    bool created = true;
    // A path in other case reaches the same key, with its value and its child intact.
    key = Create(HKLM, "software\\VENDOR", &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(Get(key, "Name"), (Stored{reg::kRegSz, std::string("kept\0", 5)}));
    EXPECT_EQ(SubKeys(key), std::vector<std::string>{"Child"});
    store_->CloseKey(key);
    // The spelling of the first creation stays.
    HKey soft = Open(HKLM, "SOFTWARE");
    EXPECT_EQ(SubKeys(soft), std::vector<std::string>{"Vendor"});
    store_->CloseKey(soft);
}

TEST_F(RegistryStore, CreateNestedAndPaths) {
    bool created = false;
    HKey z = Create(HKLM, "\\A\\B\\C", &created);  // a leading "\" is ignored
    EXPECT_TRUE(created);
    ASSERT_EQ(SetString(z, "v", "deep"), Status::Success);
    store_->CloseKey(z);
    // The key path and the value name both match without regard to case.
    EXPECT_EQ(BytesOf(GetAt(HKLM, "a\\b\\c", "V")), std::string("deep\0", 5));
    EXPECT_EQ(BytesOf(GetAt(HKLM, "A\\B\\C\\", "v")), std::string("deep\0", 5));  // trailing "\"

    HKey b = Open(HKLM, "A\\B");
    std::uint32_t subKeys = 0;
    ASSERT_EQ(store_->QueryInfoKey(b, &subKeys, nullptr, nullptr, nullptr, nullptr), Status::Success);
    EXPECT_EQ(subKeys, 1u);
    // A path relative to an open key; the empty path is the key itself, as a new handle.
    HKey c = Open(b, "C");
    EXPECT_EQ(BytesOf(Get(c, "v")), std::string("deep\0", 5));
    // Both handles name the same key; closing c leaves same usable.
    HKey same = Open(c, "");
    ASSERT_NE(same, c);
    EXPECT_EQ(store_->CloseKey(c), Status::Success);
    EXPECT_EQ(BytesOf(Get(same, "v")), std::string("deep\0", 5));
    store_->CloseKey(same);
    store_->CloseKey(b);

    HKey bad = nullptr;
    // The doubled backslash is an empty middle component, refused by both calls.
    EXPECT_EQ(store_->CreateKey(HKLM, "A\\\\B", reg::kKeyAllAccess, &bad), Status::InvalidParameter);
    EXPECT_EQ(store_->OpenKey(HKLM, "A\\\\B", reg::kKeyRead, &bad), Status::InvalidParameter);
    HKey root = Open(HKLM, "A");
    EXPECT_EQ(SubKeys(root), std::vector<std::string>{"B"});  // nothing made by the bad path
    store_->CloseKey(root);
}

TEST_F(RegistryStore, DeleteRefusesKeyWithChildren) {
    HKey key = Create(HKLM, "Tree\\Leaf");
    ASSERT_EQ(SetString(key, "gone", "with the key"), Status::Success);
    store_->CloseKey(key);
    key = Open(HKLM, "Tree");
    ASSERT_EQ(SetString(key, "stays", "x"), Status::Success);
    store_->CloseKey(key);

    // The key has both a value and a child; the refusal removes neither.
    EXPECT_EQ(store_->DeleteKey(HKLM, "Tree"), Status::KeyHasChildren);
    EXPECT_TRUE(GetAt(HKLM, "Tree", "stays"));
    EXPECT_TRUE(GetAt(HKLM, "Tree\\Leaf", "gone"));

    // Matched without regard to case; the key's values go with it.
    EXPECT_EQ(store_->DeleteKey(HKLM, "tree\\LEAF"), Status::Success);
    EXPECT_EQ(store_->DeleteKey(HKLM, "Tree\\Leaf"), Status::FileNotFound);
    // A new key of the old name starts without the old values.
    MakeKey(HKLM, "Tree\\Leaf");
    EXPECT_FALSE(GetAt(HKLM, "Tree\\Leaf", "gone"));
    EXPECT_EQ(store_->DeleteKey(HKLM, "Tree\\Leaf"), Status::Success);
    EXPECT_EQ(store_->DeleteKey(HKLM, "Tree"), Status::Success);
    EXPECT_EQ(store_->DeleteKey(HKLM, ""), Status::AccessDenied);  // a root is never deleted
    // With both keys gone, the root lists nothing.
    EXPECT_EQ(SubKeys(HKLM), std::vector<std::string>{});
}

TEST_F(RegistryStore, EnumerateInCaseInsensitiveOrder) {
    // "_" (0x5F) sorts after the upper-case letters; Japanese (UTF-8) after ASCII.
    const std::vector<std::string> made = {
        "beta", "Alpha", "alpha2", "GAMMA", "_under", "a",
        "\xE8\xA8\xAD\xE5\xAE\x9A",               // 設定
        "\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9",  // デバイス
        "Zeta", "b1", "B0"};
    // Names are compared after upper-casing.
    HKey key = Create(HKLM, "Order");
    for (const auto& n : made) MakeKey(key, n);
    // "A" < "ALPHA" < "ALPHA2" < "B0" < "B1" < "BETA", so "a" leads and "Alpha" stays before
    // "alpha2". The two non-ASCII names come last, ordered by their first bytes 0xE3 and 0xE8.
    const std::vector<std::string> expected = {
        "a", "Alpha", "alpha2", "B0", "b1", "beta", "GAMMA", "Zeta", "_under",
        "\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9", "\xE8\xA8\xAD\xE5\xAE\x9A"};
    EXPECT_EQ(SubKeys(key), expected);

    // Any order of indexes gives the same names (descending, as a tree deletion walks).
    for (std::uint32_t i = static_cast<std::uint32_t>(expected.size()); i-- > 0;)
        EXPECT_EQ(EnumAt(key, i), expected[i]) << i;
    for (std::uint32_t i : {5u, 0u, 10u, 9u, 3u, 4u, 3u, 8u, 1u})
        EXPECT_EQ(EnumAt(key, i), expected[i]) << i;
    // One past the last index gives NoMoreItems, shown as "<n>".
    EXPECT_EQ(EnumAt(key, static_cast<std::uint32_t>(expected.size())),
              "<" + std::to_string(static_cast<int>(Status::NoMoreItems)) + ">");

    // The buffer: too small gives MoreData and the size needed, NUL included.
    char name[8];
    // Index 1 is "Alpha": 5 bytes plus a NUL makes 6, so a length of 5 is too small.
    std::uint32_t len = 5;
    EXPECT_EQ(store_->EnumKey(key, 1, name, &len), Status::MoreData);  // "Alpha" needs 6
    EXPECT_EQ(len, 6u);
    len = 6;
    // On success len holds the length without the NUL, 5, while the NUL is written into name, as
    // EXPECT_STREQ relies on.
    ASSERT_EQ(store_->EnumKey(key, 1, name, &len), Status::Success);
    EXPECT_EQ(len, 5u);
    EXPECT_STREQ(name, "Alpha");

    // Changes between calls: indexes follow the new order.
    EXPECT_EQ(EnumAt(key, 4), "b1");
    // Removing index 1 moves every later name down one: "b1" goes from 4 to 3 and "beta" from 5 to
    // 4.
    ASSERT_EQ(store_->DeleteKey(key, "ALPHA"), Status::Success);
    EXPECT_EQ(EnumAt(key, 4), "beta");
    EXPECT_EQ(EnumAt(key, 3), "b1");
    // "AAA" folds between "A" and "ALPHA2", so it takes index 1 and pushes the later names back up
    // one.
    MakeKey(key, "AAA");
    EXPECT_EQ(EnumAt(key, 4), "b1");
    EXPECT_EQ(EnumAt(key, 5), "beta");
    EXPECT_EQ(EnumAt(key, 0), "a");
    EXPECT_EQ(EnumAt(key, 1), "AAA");
    store_->CloseKey(key);
}


TEST_F(RegistryStore, EnumerateManyWhileDeletingTheTree) {
    HKey key = Create(HKLM, "Many");
    std::vector<std::string> names;
    // All creations, the nested ones included, run inside one HKLM transaction.
    ASSERT_EQ(store_->Transaction(HKLM, [&] {
                  for (int i = 0; i < 400; ++i) {
                      // Mixed case, so byte order and folded order differ.
                      std::string n = (i % 2 ? "k" : "K") + std::to_string(i * 7919 % 1000);
                      names.push_back(n);
                      MakeKey(key, n);
                      // Every 40th key, ten in all (i = 0, 40, ..., 360), gets children up to two
                      // levels deep, so the deletion below must recurse.
                      if (i % 40 == 0)
                          for (const char* sub : {"x\\y", "X2", "a"}) MakeKey(key, n + "\\" + sub);
                  }
                  return true;
              }),
              Status::Success);
    // The expected listing is sorted by the FoldUpper form of each name, not by raw bytes, where
    // every "K" name would come before every "k" name.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return platform::FoldUpper(a, CodePage::Utf8) < platform::FoldUpper(b, CodePage::Utf8);
    });
    EXPECT_EQ(SubKeys(key), names);
    store_->CloseKey(key);

    std::vector<std::string> seen;
    DeleteTreeByIndex(HKLM, "Many", &seen);
    // Descending indexes over the top level meet the names in reverse of the sorted order.
    EXPECT_EQ(seen, std::vector<std::string>(names.rbegin(), names.rend()));
    EXPECT_EQ(store_->OpenKey(HKLM, "Many", reg::kKeyRead, &key), Status::FileNotFound);
}

TEST_F(RegistryStore, EnumerateSeesAnotherProcessesChange) {
    HKey key = Create(HKLM, "Shared");
    for (const char* n : {"B", "C", "D"}) MakeKey(key, n);
    // Before the child runs, "C" is at index 1.
    EXPECT_EQ(EnumAt(key, 1), "C");
    // The fork happens with store_ open. The child ends with _exit, which runs no destructors, so
    // the child never closes its copy of store_.
    const pid_t pid = fork();
    if (pid == 0) {
        // The other process has a store object of its own on the same folder.
        auto other = reg::NewSqliteRegistry(dir_.path(), CodePage::Utf8);
        HKey k = nullptr;
        const bool ok = other->CreateKey(HKLM, "Shared\\A", reg::kKeyAllAccess, &k) == Status::Success;
        _exit(ok ? 0 : 1);
    }
    ASSERT_EQ(WaitChild(pid), 0);
    // Enumeration reflects the files as they are now, not a list read earlier: "A" sorts first and
    // pushes "C" from 1 to 2.
    EXPECT_EQ(EnumAt(key, 2), "C");
    EXPECT_EQ(EnumAt(key, 0), "A");
    store_->CloseKey(key);
}

TEST_F(RegistryStore, ShiftJisNamesFoldWithoutTrailBytes) {
    Reopen(CodePage::ShiftJis);
    const std::string dji = "\x83\x61";  // ヂ, trail byte "a"
    const std::string a = "\x83\x41";    // ア, trail byte "A"
    const std::string hyo = "\x95\x5C";  // 表, trail byte "\"
    // The two names differ only in a trail byte, and those trail bytes differ only by ASCII case.
    // If trail bytes were folded, the two would be one key.
    HKey k1 = Create(HKLM, "J\\" + dji);
    HKey k2 = Create(HKLM, "J\\" + a);
    ASSERT_EQ(SetString(k1, "which", "dji"), Status::Success);
    ASSERT_EQ(SetString(k2, "which", "a"), Status::Success);
    ASSERT_EQ(SetString(k1, "v" + dji, "lower"), Status::Success);
    ASSERT_EQ(SetString(k1, "V" + a, "upper"), Status::Success);
    store_->CloseKey(k1);
    store_->CloseKey(k2);
    HKey t = Create(HKLM, "j\\" + hyo + "\\sub");  // 表 is one component
    store_->CloseKey(t);
    // "b", folded or not, is below the lead bytes 0x83 and 0x95 of the other names. a and dji
    // share their lead byte and order by trail byte, 0x41 before 0x61.
    MakeKey(HKLM, "J\\b");

    // Run twice: once in the Shift-JIS object, and once after reopening in UTF-8.
    const auto check = [&] {
        HKey j = Open(HKLM, "J");
        EXPECT_EQ(SubKeys(j), (std::vector<std::string>{"b", a, dji, hyo}));
        store_->CloseKey(j);
        // The ASCII part of a name still folds ("WHICH", leading "V" or "v"), while the trail
        // bytes keep their case. So "V"+dji finds the value set as "v"+dji, not the one set as
        // "V"+a.
        EXPECT_EQ(BytesOf(GetAt(HKLM, "J\\" + dji, "WHICH")), std::string("dji\0", 4));
        EXPECT_EQ(BytesOf(GetAt(HKLM, "J\\" + a, "which")), std::string("a\0", 2));
        EXPECT_EQ(BytesOf(GetAt(HKLM, "J\\" + dji, "V" + dji)), std::string("lower\0", 6));
        EXPECT_EQ(BytesOf(GetAt(HKLM, "J\\" + dji, "v" + a)), std::string("upper\0", 6));
        HKey h = Open(HKLM, "J\\" + hyo);
        EXPECT_EQ(SubKeys(h), std::vector<std::string>{"sub"});
        store_->CloseKey(h);
    };
    check();
    // The store keeps folding by the code page it was made with, whatever the code page
    // of the object that opens it later.
    Reopen(CodePage::Utf8);
    check();
}

TEST_F(RegistryStore, KeyInfoCountsAndLongestNames) {
    HKey key = Create(HKLM, "Info");
    // Each starts at 9, so the zeros below prove the call writes all five outputs for an empty
    // key.
    std::uint32_t n[5] = {9, 9, 9, 9, 9};
    // The outputs, in the order the expectations below bear out: subkey count, longest subkey
    // name, value count, longest value name and longest data.
    ASSERT_EQ(store_->QueryInfoKey(key, &n[0], &n[1], &n[2], &n[3], &n[4]), Status::Success);
    EXPECT_EQ(std::vector<std::uint32_t>(n, n + 5), std::vector<std::uint32_t>(5, 0));

    for (const char* s : {"a", "longername", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}) MakeKey(key, s);
    ASSERT_EQ(SetString(key, "", "default"), Status::Success);
    ASSERT_EQ(SetBytes(key, "ValueName12", reg::kRegBinary, std::string(100, '\x01')), Status::Success);
    ASSERT_EQ(SetBytes(key, "x", reg::kRegDword, std::string(4, '\0')), Status::Success);
    ASSERT_EQ(store_->QueryInfoKey(key, &n[0], &n[1], &n[2], &n[3], &n[4]), Status::Success);
    // There are 3 subkeys, and "longername" is the longest at 10 (the other long name is 9 bytes).
    // There are 3 values, the default included, with "ValueName12" the longest name at 11. The 100
    // bytes of binary beat "default\0" (8) and the DWORD (4).
    EXPECT_EQ(std::vector<std::uint32_t>(n, n + 5), (std::vector<std::uint32_t>{3, 10, 3, 11, 100}));
    // Every output pointer may be null.
    EXPECT_EQ(store_->QueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr), Status::Success);
    store_->CloseKey(key);
}

TEST_F(RegistryStore, QueryWithSmallBuffer) {
    HKey key = Create(HKLM, "Q");
    // "2.00" plus its NUL is stored as 5 bytes.
    ASSERT_EQ(SetString(key, "QL2KMnt", "2.00"), Status::Success);

    std::uint32_t type = 0, size = 0;
    ASSERT_EQ(store_->QueryValue(key, "QL2KMnt", &type, nullptr, &size), Status::Success);
    EXPECT_EQ(type, reg::kRegSz);
    EXPECT_EQ(size, 5u);

    unsigned char buf[8];
    // The 0xAA fill marks bytes the store has not written.
    std::fill(std::begin(buf), std::end(buf), 0xAA);
    size = 4;
    type = 0;
    // A buffer of 4 is too small for 5: the call gives MoreData, reports the needed size and
    // copies nothing, not even part of the data.
    EXPECT_EQ(store_->QueryValue(key, "QL2KMnt", &type, buf, &size), Status::MoreData);
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(std::all_of(std::begin(buf), std::end(buf), [](unsigned char c) { return c == 0xAA; }));

    size = sizeof buf;
    ASSERT_EQ(store_->QueryValue(key, "QL2KMnt", &type, buf, &size), Status::Success);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), std::string("2.00\0", 5));
    // Exactly size bytes are written, nothing past the data.
    EXPECT_EQ(buf[5], 0xAA);

    // Type, data and size are all optional when no data is asked for, but a buffer without a size
    // pointer is refused.
    EXPECT_EQ(store_->QueryValue(key, "QL2KMnt", nullptr, nullptr, nullptr), Status::Success);
    EXPECT_EQ(store_->QueryValue(key, "QL2KMnt", &type, buf, nullptr), Status::InvalidParameter);
    EXPECT_EQ(store_->QueryValue(key, "Missing", &type, nullptr, &size), Status::FileNotFound);
    store_->CloseKey(key);
}

TEST_F(RegistryStore, EveryTypeKeepsItsBytes) {
    // The cases include an empty string value, a string without its NUL, a type number outside the
    // named ones, and 70000 bytes of data. Each type and its bytes come back exactly as given.
    const struct {
        const char* name;
        std::uint32_t type;
        std::string bytes;
    } values[] = {
        {"none", reg::kRegNone, ""},
        {"sz", reg::kRegSz, std::string("abc\0", 4)},
        {"sz empty", reg::kRegSz, ""},
        {"sz no nul", reg::kRegSz, "abc"},
        {"expand", reg::kRegExpandSz, std::string("%HOME%\\x\0", 10)},
        {"binary", reg::kRegBinary, std::string("\0\xFF\x00\x7F\0", 5)},
        {"dword", reg::kRegDword, "\xFF\xFF\xFF\xFF"},
        {"dword be", reg::kRegDwordBigEndian, std::string("\0\0\0\x01", 4)},
        {"link", reg::kRegLink, "\\Registry\\Machine"},
        {"multi", reg::kRegMultiSz, std::string("a\0b\0\0", 5)},
        {"qword", reg::kRegQword, std::string("\x01\0\0\0\0\0\0\x80", 8)},
        {"odd type", 0x12345u, "z"},
        {"big", reg::kRegBinary, std::string(70000, '\x5C')},
    };
    HKey key = Create(HKLM, "Types");
    for (const auto& v : values) ASSERT_EQ(SetBytes(key, v.name, v.type, v.bytes), Status::Success) << v.name;
    // Null data with size 0 stores an empty value; null data with a nonzero size is refused.
    ASSERT_EQ(store_->SetValue(key, "null data", reg::kRegBinary, nullptr, 0), Status::Success);
    EXPECT_EQ(store_->SetValue(key, "bad", reg::kRegBinary, nullptr, 3), Status::InvalidParameter);
    store_->CloseKey(key);
    Reopen();  // read back from the file

    key = Open(HKLM, "Types", reg::kKeyRead);
    // Opened with read access only, in the new object.
    for (const auto& v : values) EXPECT_EQ(Get(key, v.name), (Stored{v.type, v.bytes})) << v.name;
    EXPECT_EQ(Get(key, "null data"), (Stored{reg::kRegBinary, ""}));
    std::vector<reg::Value> listed;
    ASSERT_EQ(store_->EnumValues(key, &listed), Status::Success);
    // The 13 table entries plus "null data".
    ASSERT_EQ(listed.size(), std::size(values) + 1);
    // Listing is in case-insensitive name order: "big" sorts before "binary", and "sz no nul"
    // after "sz empty".
    EXPECT_EQ(listed.front().name, "big");
    EXPECT_EQ(listed.back().name, "sz no nul");
    for (const auto& l : listed) {
        const auto it = std::find_if(std::begin(values), std::end(values),
                                     [&](const auto& v) { return v.name == l.name; });
        // "null data" is not in the table; it was checked above.
        if (it == std::end(values)) continue;
        EXPECT_EQ(l.type, it->type);
        EXPECT_EQ(std::string(l.data.begin(), l.data.end()), it->bytes);
    }
    store_->CloseKey(key);

    // Overwriting changes type and data together.
    key = Open(HKLM, "Types");
    ASSERT_EQ(SetBytes(key, "dword", reg::kRegSz, std::string("7\0", 2)), Status::Success);
    EXPECT_EQ(Get(key, "dword"), (Stored{reg::kRegSz, std::string("7\0", 2)}));
    store_->CloseKey(key);
}

TEST_F(RegistryStore, ValueNamesMatchCaseInsensitively) {
    HKey key = Create(HKLM, "Names");
    ASSERT_EQ(SetBytes(key, "Display.DVDMax", reg::kRegDword, std::string("\x01\0\0\0", 4)), Status::Success);
    ASSERT_EQ(SetString(key, "", "default"), Status::Success);
    EXPECT_EQ(BytesOf(Get(key, "display.dvdmax")), std::string("\x01\0\0\0", 4));
    // Another spelling of an existing name overwrites that value rather than adding a third one.
    ASSERT_EQ(SetBytes(key, "DISPLAY.DVDMAX", reg::kRegDword, std::string("\x02\0\0\0", 4)), Status::Success);

    std::vector<reg::Value> listed;
    ASSERT_EQ(store_->EnumValues(key, &listed), Status::Success);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "");  // the default value first
    EXPECT_EQ(listed[1].name, "Display.DVDMax");  // the first spelling stays
    EXPECT_EQ(listed[1].data, (std::vector<unsigned char>{2, 0, 0, 0}));

    // Deletion matches any case. Afterwards no spelling finds the value, and the default value is
    // untouched.
    EXPECT_EQ(store_->DeleteValue(key, "display.DVDmax"), Status::Success);
    EXPECT_EQ(store_->DeleteValue(key, "Display.DVDMax"), Status::FileNotFound);
    EXPECT_FALSE(Get(key, "Display.DVDMax"));
    EXPECT_TRUE(Get(key, ""));
    store_->CloseKey(key);
}

TEST_F(RegistryStore, ProtectMarkRefusesWriteAccess) {
    HKey key = Create(HKLM, "P");
    ASSERT_EQ(SetString(key, "v", "before"), Status::Success);
    store_->CloseKey(key);
    MakeKey(HKLM, "P\\Child");
    MakeKey(HKLM, "Sibling");
    // Marks the key through a lower-case path; marking a missing key fails.
    ASSERT_EQ(store_->SetKeyProtected(HKLM, "p", true), Status::Success);
    EXPECT_EQ(store_->SetKeyProtected(HKLM, "Nope", true), Status::FileNotFound);

    // Every mask in the list is refused, both by open and by create on the marked key, and the
    // handle stays null.
    for (std::uint32_t access : {std::uint32_t{reg::kKeyAllAccess}, std::uint32_t{reg::kKeyWrite},
                                 std::uint32_t{reg::kKeySetValue}, std::uint32_t{reg::kKeyCreateSubKey},
                                 std::uint32_t{0x10000}}) {
        HKey k = nullptr;
        EXPECT_EQ(store_->OpenKey(HKLM, "P", access, &k), Status::AccessDenied) << access;
        EXPECT_EQ(store_->CreateKey(HKLM, "P", access, &k), Status::AccessDenied) << access;
        EXPECT_EQ(k, nullptr);
    }
    // Read access still opens the key, but writes through that handle are refused.
    HKey read = Open(HKLM, "P", reg::kKeyRead);
    EXPECT_EQ(BytesOf(Get(read, "v")), std::string("before\0", 7));
    EXPECT_EQ(SetString(read, "v", "after"), Status::AccessDenied);
    EXPECT_EQ(store_->DeleteValue(read, "v"), Status::AccessDenied);
    store_->CloseKey(read);
    HKey sub = nullptr;
    // No new child can be made under the marked key.
    EXPECT_EQ(store_->CreateKey(HKLM, "P\\New", reg::kKeyAllAccess, &sub), Status::AccessDenied);
    EXPECT_EQ(store_->DeleteKey(HKLM, "P\\Child"), Status::Success);  // the child is not marked
    // The marked key itself cannot be deleted, even with its only child gone.
    EXPECT_EQ(store_->DeleteKey(HKLM, "P"), Status::AccessDenied);
    EXPECT_EQ(BytesOf(GetAt(HKLM, "P", "v")), std::string("before\0", 7));
    // Marking one key leaves its sibling openable with full access.
    store_->CloseKey(Open(HKLM, "Sibling"));

    // Clearing the mark gives write access back.
    ASSERT_EQ(store_->SetKeyProtected(HKLM, "P", false), Status::Success);
    key = Open(HKLM, "P");
    EXPECT_EQ(SetString(key, "v", "after"), Status::Success);
    store_->CloseKey(key);
}

TEST_F(RegistryStore, ReadOnlyDatabaseFile) {
    HKey key = Create(HKLM, "RO");
    ASSERT_EQ(SetString(key, "v", "stored"), Status::Success);
    store_->CloseKey(key);
    Close();
    const std::string path = DbPath("machine.db");
    // The file is made read-only while no object has it open. Its bytes are kept to show later
    // that nothing was written to it.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string before = testing_support::ReadFileBytes(path);
    Reopen();

    HKey k = nullptr;
    // Any request that could write is refused, including creating a new key with read access only.
    EXPECT_EQ(store_->OpenKey(HKLM, "RO", reg::kKeyAllAccess, &k), Status::AccessDenied);
    EXPECT_EQ(store_->CreateKey(HKLM, "RO", reg::kKeyAllAccess, &k), Status::AccessDenied);
    EXPECT_EQ(store_->CreateKey(HKLM, "New", reg::kKeyRead, &k), Status::AccessDenied);
    EXPECT_EQ(SetString(HKLM, "atroot", "x"), Status::AccessDenied);
    EXPECT_EQ(store_->DeleteKey(HKLM, "RO"), Status::AccessDenied);
    // A missing key reports FileNotFound rather than AccessDenied.
    EXPECT_EQ(store_->DeleteKey(HKLM, "Missing"), Status::FileNotFound);
    EXPECT_EQ(store_->SetKeyProtected(HKLM, "RO", true), Status::AccessDenied);
    bool ran = false;
    // The transaction is refused before fn runs.
    EXPECT_EQ(store_->Transaction(HKLM, [&] { return ran = true; }), Status::AccessDenied);
    EXPECT_FALSE(ran);

    k = Open(HKLM, "RO", reg::kKeyRead);
    EXPECT_EQ(BytesOf(Get(k, "v")), std::string("stored\0", 7));
    store_->CloseKey(k);
    // CreateKey of an existing key with read access only just opens it, so it succeeds.
    ASSERT_EQ(store_->CreateKey(HKLM, "RO", reg::kKeyRead, &k), Status::Success);  // exists: opened
    store_->CloseKey(k);

    // The other root has a file of its own.
    k = Create(HKCU, "Still");
    EXPECT_EQ(SetString(k, "v", "fine"), Status::Success);
    store_->CloseKey(k);
    Close();
    // After the close, the read-only file is byte for byte what it was.
    EXPECT_EQ(testing_support::ReadFileBytes(path), before);
}

TEST_F(RegistryStore, HandleOfDeletedKey) {
    HKey key = Create(HKLM, "D");
    ASSERT_EQ(SetString(key, "v", "old"), Status::Success);
    HKey other = Open(HKLM, "D");
    // At the time of deletion, both key and other refer to D.
    ASSERT_EQ(store_->DeleteKey(HKLM, "D"), Status::Success);
    // A new key of the same name must not be reached through the old handles.
    HKey fresh = Create(HKLM, "D");

    std::uint32_t type = 0, size = 0;
    // Every call through a handle of the deleted key reports KeyDeleted, although a key of the
    // same path exists again.
    EXPECT_EQ(store_->QueryValue(key, "v", &type, nullptr, &size), Status::KeyDeleted);
    EXPECT_EQ(SetString(key, "v", "through old handle"), Status::KeyDeleted);
    EXPECT_EQ(SetString(other, "w", "through old handle"), Status::KeyDeleted);
    EXPECT_EQ(store_->DeleteValue(key, "v"), Status::KeyDeleted);
    char name[16];
    std::uint32_t len = sizeof name;
    EXPECT_EQ(store_->EnumKey(key, 0, name, &len), Status::KeyDeleted);
    EXPECT_EQ(store_->QueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr), Status::KeyDeleted);
    std::vector<reg::Value> listed;
    EXPECT_EQ(store_->EnumValues(key, &listed), Status::KeyDeleted);
    HKey sub = nullptr;
    EXPECT_EQ(store_->CreateKey(key, "Sub", reg::kKeyAllAccess, &sub), Status::KeyDeleted);
    EXPECT_EQ(store_->OpenKey(key, "", reg::kKeyRead, &sub), Status::KeyDeleted);
    EXPECT_EQ(store_->DeleteKey(key, ""), Status::KeyDeleted);

    // The new key starts empty: no old value and no subkey.
    ASSERT_EQ(store_->EnumValues(fresh, &listed), Status::Success);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(SubKeys(fresh), std::vector<std::string>{});
    // A stale handle still closes once; after that it is unknown, so a second close gives
    // InvalidHandle.
    EXPECT_EQ(store_->CloseKey(key), Status::Success);
    EXPECT_EQ(store_->CloseKey(key), Status::InvalidHandle);
    store_->CloseKey(other);
    store_->CloseKey(fresh);
}

TEST_F(RegistryStore, RootsAndNames) {
    // A root is not really closed and stays usable right after.
    EXPECT_EQ(store_->CloseKey(HKLM), Status::Success);  // ignored
    EXPECT_EQ(SetString(HKLM, "at root", "allowed"), Status::Success);
    EXPECT_EQ(BytesOf(Get(HKLM, "AT ROOT")), std::string("allowed\0", 8));
    EXPECT_FALSE(Get(HKCU, "at root"));
    // A null handle is refused by every call.
    EXPECT_EQ(store_->CloseKey(nullptr), Status::InvalidHandle);
    EXPECT_EQ(store_->SetValue(nullptr, "x", reg::kRegSz, nullptr, 0), Status::InvalidHandle);

    const struct {
        const char* name;
        HKey root;
    } names[] = {{"HKEY_LOCAL_MACHINE", HKLM}, {"hklm", HKLM}, {"Hkey_Current_User", HKCU},
                 {"HKCU", HKCU}, {"HKEY_USERS", nullptr}, {"", nullptr}, {"HKLM\\", nullptr}};
    // RootFromName takes the long and short names in any case. Other roots, the empty string and a
    // trailing backslash give nullptr.
    for (const auto& n : names) EXPECT_EQ(reg::RootFromName(n.name), n.root) << n.name;
    EXPECT_STREQ(reg::RootName(HKLM), "HKEY_LOCAL_MACHINE");
    EXPECT_STREQ(reg::RootName(HKCU), "HKEY_CURRENT_USER");
}

TEST_F(RegistryStore, TransactionIsAllOrNothing) {
    // fn returning false: nothing lands.
    Status st = store_->Transaction(HKLM, [&] {
        MakeKey(HKLM, "T\\One");
        return false;
    });
    // The call fails, and no "T" is left, not even the parent made on the way to "T\One".
    EXPECT_NE(st, Status::Success);
    EXPECT_FALSE(GetAt(HKLM, "T", ""));
    HKey k = nullptr;
    EXPECT_EQ(store_->OpenKey(HKLM, "T", reg::kKeyRead, &k), Status::FileNotFound);

    // An exception from fn: nothing lands, the exception goes on.
    EXPECT_THROW(store_->Transaction(HKLM,
                                     [&] {
                                      MakeKey(HKLM, "T\\Two");
                                      throw std::runtime_error("stop");
                                      return true;
                                  }),
                 std::runtime_error);
    EXPECT_EQ(store_->OpenKey(HKLM, "T", reg::kKeyRead, &k), Status::FileNotFound);

    // A nested transaction joins the outer one: undone with it, or undone alone.
    st = store_->Transaction(HKLM, [&] {
        // The inner call reports Success, yet its key disappears when the outer fn returns false.
        EXPECT_EQ(store_->Transaction(HKLM, [&] { MakeKey(HKLM, "T\\Inner"); return true; }), Status::Success);
        return false;
    });
    EXPECT_NE(st, Status::Success);
    EXPECT_EQ(store_->OpenKey(HKLM, "T", reg::kKeyRead, &k), Status::FileNotFound);
    st = store_->Transaction(HKLM, [&] {
        MakeKey(HKLM, "T\\Kept");
        // The inner false undoes only the inner work; "Kept" and "Also" from the outer fn remain.
        EXPECT_NE(store_->Transaction(HKLM, [&] { MakeKey(HKLM, "T\\Undone"); return false; }), Status::Success);
        MakeKey(HKLM, "T\\Also");
        return true;
    });
    EXPECT_EQ(st, Status::Success);
    k = Open(HKLM, "T");
    EXPECT_EQ(SubKeys(k), (std::vector<std::string>{"Also", "Kept"}));
    store_->CloseKey(k);

    // A failing call inside is what fn returning false reports.
    st = store_->Transaction(HKLM, [&] { return store_->DeleteKey(HKLM, "T") == Status::Success; });
    EXPECT_EQ(st, Status::KeyHasChildren);
}

TEST_F(RegistryStore, GarbageDatabaseFile) {
    // 5000 copies of one byte, with no valid header.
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
    // An empty file is no store either: a store is only ever made whole.
    const Bad bads[] = {{"garbage", garbage}, {"short", "SQLite"}, {"foreign", foreign},
                        {"header only", std::string("SQLite format 3\0", 16) + garbage}, {"empty", ""}};
    for (const auto& bad : bads) {
        // Closed before overwriting, so no object holds the file while it changes.
        Close();
        const std::string path = DbPath("machine.db");
        testing_support::WriteFileBytes(path, bad.bytes);
        Reopen();
        HKey k = nullptr;
        // Every HKLM call, read or write, reports BadDb.
        EXPECT_EQ(store_->OpenKey(HKLM, "X", reg::kKeyRead, &k), Status::BadDb) << bad.what;
        EXPECT_EQ(store_->CreateKey(HKLM, "X", reg::kKeyAllAccess, &k), Status::BadDb) << bad.what;
        EXPECT_EQ(SetString(HKLM, "v", "x"), Status::BadDb) << bad.what;
        EXPECT_EQ(store_->Transaction(HKLM, [] { return true; }), Status::BadDb) << bad.what;
        // Reopened after the failures, then the bytes are compared: the store neither rewrote,
        // repaired nor emptied the file.
        Reopen();
        EXPECT_EQ(testing_support::ReadFileBytes(path), bad.bytes) << bad.what;
        // HKCU, in its own file, keeps working beside the broken one.
        store_->CloseKey(Create(HKCU, "Unaffected"));
    }
    // A folder in the file's place.
    Close();
    std::filesystem::remove(DbPath("machine.db"));
    std::filesystem::create_directory(DbPath("machine.db"));
    Reopen();
    HKey k = nullptr;
    EXPECT_EQ(store_->OpenKey(HKLM, "X", reg::kKeyRead, &k), Status::BadDb);
    EXPECT_EQ(store_->CreateKey(HKLM, "X", reg::kKeyAllAccess, &k), Status::BadDb);
    // The store made nothing inside the folder.
    EXPECT_TRUE(std::filesystem::is_empty(DbPath("machine.db")));
    // StoreLocation gives the file's path even when a folder stands there.
    EXPECT_EQ(store_->StoreLocation(HKLM), DbPath("machine.db"));
}

// A read never makes a folder or a file; a missing store reads as empty, and the first
// change makes it.
TEST_F(RegistryStore, ReadsOfAMissingStoreMakeNothing) {
    Close();
    // Machine and user stores get separate folders, neither of which exists yet.
    const std::string dir = dir_.path() + "/not/yet";
    // The two-folder form: the HKLM folder comes first and the HKCU folder second, as the files
    // checked below show.
    auto store = reg::NewSqliteRegistry(dir_.path() + "/machine", dir, CodePage::Utf8);
    HKey k = nullptr;
    EXPECT_EQ(store->OpenKey(HKCU, "Software\\X", reg::kKeyRead, &k), Status::FileNotFound);
    EXPECT_EQ(store->OpenKey(HKLM, "Software", reg::kKeyAllAccess, &k), Status::FileNotFound);
    // Set to 9 so the check shows the call wrote zero to both.
    std::uint32_t subKeys = 9, values = 9;
    EXPECT_EQ(store->QueryInfoKey(HKCU, &subKeys, nullptr, &values, nullptr, nullptr), Status::Success);
    EXPECT_EQ(subKeys + values, 0u);
    char name[16];
    std::uint32_t len = sizeof name;
    EXPECT_EQ(store->EnumKey(HKCU, 0, name, &len), Status::NoMoreItems);
    std::uint32_t size = 0;
    EXPECT_EQ(store->QueryValue(HKCU, "v", nullptr, nullptr, &size), Status::FileNotFound);
    // Changes that find nothing to change make nothing either.
    EXPECT_EQ(store->DeleteKey(HKCU, "Missing"), Status::FileNotFound);
    EXPECT_EQ(store->DeleteValue(HKCU, "missing"), Status::FileNotFound);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/not"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/machine"));

    // The first real change makes the missing folder chain and user.db, while the machine folder
    // is still not made.
    ASSERT_EQ(store->CreateKey(HKCU, "Software\\X", reg::kKeyAllAccess, &k), Status::Success);
    EXPECT_EQ(SetBytesIn(*store, k, "v", reg::kRegSz, std::string("made\0", 5)), Status::Success);
    store->CloseKey(k);
    EXPECT_TRUE(std::filesystem::exists(dir + "/user.db"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/machine"));
    EXPECT_EQ(store->StoreLocation(HKLM), dir_.path() + "/machine/machine.db");
    store.reset();
    // A new object on the same folders finds what the first one wrote.
    auto again = reg::NewSqliteRegistry(dir_.path() + "/machine", dir, CodePage::Utf8);
    ASSERT_EQ(again->OpenKey(HKCU, "Software\\X", reg::kKeyRead, &k), Status::Success);
    EXPECT_EQ(again->QueryValue(k, "v", nullptr, nullptr, &size), Status::Success);
    EXPECT_EQ(size, 5u);
    again->CloseKey(k);
}

// Runs fn as a user who may not write the store's folder or files: in a child process as
// "nobody" when the test runs as root (root may write anything), else here.
int AsReader(const std::function<int()>& fn) {
    // When not root, the folder and file modes already stop writes, so fn runs in this process.
    if (geteuid() != 0) return fn();
    const pid_t pid = fork();
    if (pid == 0) {
        // The group is changed before the user, since after setuid the process can no longer
        // change its group. If either step fails, the child exits 99, which the caller sees as a
        // failure.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        // fn's result becomes the exit status, so it must fit in 0 to 255.
        _exit(fn());
    }
    return WaitChild(pid);
}

// A user who may only read the store reads it, is refused every change, and leaves no file
// behind, also when the store's WAL side files are missing.
TEST_F(RegistryStore, ReaderWithoutWriteAccess) {
    HKey key = Create(HKLM, "Software\\Vendor");
    ASSERT_EQ(SetString(key, "v", "stored"), Status::Success);
    store_->CloseKey(key);
    Close();
    const std::string dir = dir_.path();
    // Others may read and enter the folder; the files are then made read-only for everyone.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // A side file may not exist, so the result of chmod is not checked here.
    for (const char* f : {"machine.db", "machine.db-wal", "machine.db-shm"}) chmod(DbPath(f).c_str(), 0444);

    // The first round runs with the WAL side files present, the second with them removed.
    for (bool sideFiles : {true, false}) {
        if (!sideFiles) {
            // Removing files needs the folder writable, which it is between rounds (0755).
            std::filesystem::remove(DbPath("machine.db-wal"));
            std::filesystem::remove(DbPath("machine.db-shm"));
        }
        // The folder becomes read-only, so the reader cannot create a file in it. before records
        // its listing.
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        const auto before = testing_support::ListFolder(dir);
        const int rc = AsReader([&] {
            auto store = reg::NewSqliteRegistry(dir, CodePage::Utf8);
            HKey k = nullptr;
            // Return codes 1 to 5 tell which step went wrong. Full access is refused at open.
            if (store->OpenKey(HKLM, "Software\\Vendor", reg::kKeyAllAccess, &k) != Status::AccessDenied) return 1;
            if (store->OpenKey(HKLM, "Software\\Vendor", reg::kKeyRead, &k) != Status::Success) return 2;
            char buf[16];
            std::uint32_t size = sizeof buf;
            if (store->QueryValue(k, "v", nullptr, reinterpret_cast<unsigned char*>(buf), &size) != Status::Success ||
                std::string(buf, size) != std::string("stored\0", 7))
                return 3;
            if (SetBytesIn(*store, k, "v", reg::kRegSz, "x") != Status::AccessDenied) return 4;
            store->CloseKey(k);
            // HKCU has no file yet, and none can be made in the read-only folder, so creation is
            // refused with AccessDenied.
            if (store->CreateKey(HKCU, "K", reg::kKeyAllAccess, &k) != Status::AccessDenied) return 5;
            return 0;
        });
        // The mode is restored before the checks, so the next round can remove files and the
        // folder can be removed afterwards.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        EXPECT_EQ(rc, 0) << (sideFiles ? "with" : "without") << " the WAL side files";
        // The listing is unchanged: the reader left no side file or journal behind.
        EXPECT_EQ(testing_support::ListFolder(dir), before);
    }
}

// A store that closes empties the write-ahead log, so that the next program has nothing to
// read back or copy in; another store open on the same files loses nothing by it.
TEST_F(RegistryStore, ClosingEmptiesTheLog) {
    // file_size throws when the file is missing, so each check also needs the WAL file to still
    // exist, only empty.
    const auto walSize = [&] { return std::filesystem::file_size(DbPath("machine.db-wal")); };
    HKey key = Create(HKLM, "Software\\Vendor");
    ASSERT_EQ(SetString(key, "v", "first"), Status::Success);
    store_->CloseKey(key);
    Close();
    EXPECT_EQ(walSize(), 0u);

    Reopen();
    // A second object is opened while store_ is still open, and it holds a handle across store_'s
    // close.
    auto other = reg::NewSqliteRegistry(dir_.path(), CodePage::Utf8);
    HKey seen = nullptr;
    ASSERT_EQ(other->OpenKey(HKLM, "Software\\Vendor", reg::kKeyAllAccess, &seen), Status::Success);
    key = Open(HKLM, "Software\\Vendor");
    ASSERT_EQ(SetString(key, "v", "second"), Status::Success);
    store_->CloseKey(key);
    Close();
    // Closing store_ empties the log even while other is still open on the files.
    EXPECT_EQ(walSize(), 0u);
    // The other store reads the value and writes after it.
    std::uint32_t size = 0;
    ASSERT_EQ(other->QueryValue(seen, "v", nullptr, nullptr, &size), Status::Success);
    // "second\0" is 7 bytes: other sees store_'s last write.
    EXPECT_EQ(size, 7u);
    ASSERT_EQ(SetBytesIn(*other, seen, "w", reg::kRegSz, std::string("third\0", 6)), Status::Success);
    other->CloseKey(seen);
    other.reset();
    EXPECT_EQ(walSize(), 0u);

    Reopen();
    // After every object has closed, both writes are in the database file.
    EXPECT_EQ(GetAt(HKLM, "Software\\Vendor", "v"), (Stored{reg::kRegSz, std::string("second\0", 7)}));
    EXPECT_EQ(GetAt(HKLM, "Software\\Vendor", "w"), (Stored{reg::kRegSz, std::string("third\0", 6)}));
}

// Store files deleted or replaced under an open store: no write that reports success is lost.
TEST_F(RegistryStore, FilesDeletedUnderAnOpenStore) {
    HKey key = Create(HKLM, "Kept");
    ASSERT_EQ(SetString(key, "v", "one"), Status::Success);
    store_->CloseKey(key);
    Reopen();  // the closing checkpoint: what was written so far is in the database file
    key = Open(HKLM, "Kept");
    // Each read uses a fresh object, so it sees only what is in the files. It gives "<missing>"
    // when the key or value is absent.
    const auto readBack = [&] {
        auto other = reg::NewSqliteRegistry(dir_.path(), CodePage::Utf8);
        HKey k = nullptr;
        std::string text = "<missing>";
        if (other->OpenKey(HKLM, "Kept", reg::kKeyRead, &k) == Status::Success) {
            char buf[32];
            std::uint32_t size = sizeof buf;
            if (other->QueryValue(k, "v", nullptr, reinterpret_cast<unsigned char*>(buf), &size) == Status::Success)
                text = std::string(buf, size);
            other->CloseKey(k);
        }
        return text;
    };
    // The WAL and its index go: the next write lands in fresh ones.
    std::filesystem::remove(DbPath("machine.db-wal"));
    std::filesystem::remove(DbPath("machine.db-shm"));
    ASSERT_EQ(SetString(key, "v", "two"), Status::Success);
    // "two" plus its NUL, as written after the side files were removed.
    EXPECT_EQ(readBack(), std::string("two\0", 4));

    // They go in the middle of a transaction: it must not report success.
    const Status st = store_->Transaction(HKLM, [&] {
        const bool ok = SetString(key, "v", "three") == Status::Success;
        std::filesystem::remove(DbPath("machine.db-wal"));
        std::filesystem::remove(DbPath("machine.db-shm"));
        return ok;
    });
    // Either outcome is accepted; only Success together with a lost value would fail.
    if (st == Status::Success) EXPECT_EQ(readBack(), std::string("three\0", 6));
    else EXPECT_EQ(st, Status::CantWrite);

    // The database file itself is replaced: the old handles are refused, the store is the new file.
    store_->CloseKey(key);
    // A handle opened before the file is swapped.
    key = Open(HKLM, "Kept");
    {
        testing_support::TempDir other;
        // A complete store made elsewhere, with only the key "Other", closed so its log is emptied
        // into its machine.db.
        auto fresh = reg::NewSqliteRegistry(other.path(), CodePage::Utf8);
        HKey k = nullptr;
        ASSERT_EQ(fresh->CreateKey(HKLM, "Other", reg::kKeyAllAccess, &k), Status::Success);
        fresh->CloseKey(k);
        fresh.reset();
        for (const char* f : {"machine.db-wal", "machine.db-shm"}) std::filesystem::remove(DbPath(f));
        // Moved over this store's file while store_ holds a handle. This store's side files are
        // removed first, and the moved store's side files are dropped.
        std::filesystem::rename(other.file("machine.db"), DbPath("machine.db"));
        std::filesystem::remove(other.file("machine.db-wal"));
        std::filesystem::remove(other.file("machine.db-shm"));
    }
    // A write through the handle from before the swap fails.
    EXPECT_NE(SetString(key, "v", "four"), Status::Success);
    store_->CloseKey(key);
    HKey k = nullptr;
    // New opens see the new file's keys.
    EXPECT_EQ(store_->OpenKey(HKLM, "Other", reg::kKeyRead, &k), Status::Success);
    store_->CloseKey(k);
    // "Kept" is not in the new file.
    EXPECT_EQ(readBack(), "<missing>");
}

TEST_F(RegistryStore, StoreFilesAppearOnFirstUse) {
    const std::string dir = dir_.path() + "/sub/dir";
    // The folder does not exist yet, and the object is made before the variable changes.
    auto sub = reg::NewSqliteRegistry(dir, CodePage::Utf8);
    // The folder is the one the store was made with, whatever the variable says later.
    const std::string elsewhere = dir_.path() + "/elsewhere";
    const char* saved = std::getenv("QUILL_REGISTRY_DIR");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("QUILL_REGISTRY_DIR", elsewhere.c_str(), 1);
    HKey key = nullptr;
    const Status created = sub->CreateKey(HKCU, "K", reg::kKeyAllAccess, &key);
    // Restored before the ASSERT, so a failure cannot leak the changed environment into later
    // tests.
    if (previous) setenv("QUILL_REGISTRY_DIR", previous->c_str(), 1);
    else unsetenv("QUILL_REGISTRY_DIR");
    ASSERT_EQ(created, Status::Success);
    sub->CloseKey(key);
    struct stat st {};
    // Only HKCU was used, so only user.db appears. machine.db is not made, nor is the elsewhere
    // folder.
    EXPECT_EQ(stat((dir + "/user.db").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/machine.db").c_str(), &st), 0);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

// A handle belongs to the store object that made it: another object on the same folder
// refuses it, and it stays good in its own.
TEST_F(RegistryStore, HandleOfAnotherStoreObjectIsRefused) {
    HKey key = Create(HKLM, "Mine");
    ASSERT_EQ(SetString(key, "v", "x"), Status::Success);
    auto other = reg::NewSqliteRegistry(dir_.path(), CodePage::Utf8);
    std::uint32_t size = 0;
    // Every call on other refuses store_'s handle, close included.
    EXPECT_EQ(other->QueryValue(key, "v", nullptr, nullptr, &size), Status::InvalidHandle);
    EXPECT_EQ(SetBytesIn(*other, key, "w", reg::kRegSz, std::string("y\0", 2)), Status::InvalidHandle);
    HKey sub = nullptr;
    EXPECT_EQ(other->CreateKey(key, "Sub", reg::kKeyAllAccess, &sub), Status::InvalidHandle);
    EXPECT_EQ(other->CloseKey(key), Status::InvalidHandle);
    // The roots are everyone's.
    HKey mine = nullptr;
    ASSERT_EQ(other->OpenKey(HKLM, "Mine", reg::kKeyRead, &mine), Status::Success);
    other->CloseKey(mine);

    // The handle is still good in store_, and "w" was never written through other.
    EXPECT_EQ(BytesOf(Get(key, "v")), std::string("x\0", 2));
    EXPECT_FALSE(Get(key, "w"));
    EXPECT_EQ(store_->CloseKey(key), Status::Success);
}

TEST(RegistryStoreDir, FallsBackToXdgThenHome) {
    // Reads a variable so it can be put back afterwards; an unset variable stays unset.
    const auto saved = [](const char* n) -> std::optional<std::string> {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto restore = [](const char* n, const std::optional<std::string>& v) {
        if (v) setenv(n, v->c_str(), 1);
        else unsetenv(n);
    };
    const auto q = saved("QUILL_REGISTRY_DIR"), x = saved("XDG_DATA_HOME"), h = saved("HOME");
    // The expectations below show the order: QUILL_REGISTRY_DIR first, then an absolute
    // XDG_DATA_HOME, then HOME with ".local/share".
    unsetenv("QUILL_REGISTRY_DIR");
    setenv("HOME", "/home/u", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(platform::DefaultRegistryDir(), "/data/quilltool/registry");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(platform::DefaultRegistryDir(), "/home/u/.local/share/quilltool/registry");
    // An empty value is treated like a relative one, so the fallback to HOME applies.
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(platform::DefaultRegistryDir(), "/home/u/.local/share/quilltool/registry");
    setenv("QUILL_REGISTRY_DIR", "/reg", 1);
    EXPECT_EQ(platform::DefaultRegistryDir(), "/reg");
    // EnvOptionsFromEnvironment takes its registry folder by the same rule.
    EXPECT_EQ(platform::EnvOptionsFromEnvironment().registryDir, "/reg");
    // Restoring runs even after a failed EXPECT, since EXPECT does not return early.
    restore("QUILL_REGISTRY_DIR", q);
    restore("XDG_DATA_HOME", x);
    restore("HOME", h);
}

// Two processes write to one store at the same time: no call fails, no write is lost, and
// read-modify-write inside a transaction never interleaves.
using RegistryStoreConcurrency = RegistryStore;

TEST_F(RegistryStoreConcurrency, TwoProcessesWriteWithoutFailureOrLoss) {
    HKey shared = Create(HKLM, "Shared");
    // The counter starts as four zero bytes.
    ASSERT_EQ(SetBytes(shared, "counter", reg::kRegDword, std::string(4, '\0')), Status::Success);
    store_->CloseKey(shared);
    // Closed before forking, so the children inherit no open store.
    Close();

    constexpr int kRounds = 150;
    // Each process with a store object of its own.
    const std::string dir = dir_.path();
    // Each round creates the process's own key P<who>_<i> with a value, then increments the shared
    // counter in a transaction. Every failing step counts.
    const auto work = [&dir](int who) -> int {
        auto own = reg::NewSqliteRegistry(dir, CodePage::Utf8);
        int failures = 0;
        for (int i = 0; i < kRounds; ++i) {
            const std::string tag = std::to_string(who) + "_" + std::to_string(i);
            HKey k = nullptr;
            if (own->CreateKey(HKLM, "Shared\\P" + tag, reg::kKeyAllAccess, &k) != Status::Success) {
                ++failures;
                continue;
            }
            if (SetBytesIn(*own, k, "v", reg::kRegSz, tag + '\0') != Status::Success) ++failures;
            own->CloseKey(k);
            // The read and the write of the counter share one transaction. If the two processes
            // interleaved between them, an increment would be lost and the count would end below
            // 300.
            const Status st = own->Transaction(HKLM, [&] {
                HKey s = nullptr;
                if (own->OpenKey(HKLM, "Shared", reg::kKeyAllAccess, &s) != Status::Success) return false;
                // size 4 fits the DWORD. If the read fails, ok is false and the write is skipped.
                std::uint32_t n = 0, size = 4;
                bool ok = own->QueryValue(s, "counter", nullptr, reinterpret_cast<unsigned char*>(&n), &size) ==
                          Status::Success;
                ++n;
                ok = ok && own->SetValue(s, "counter", reg::kRegDword, reinterpret_cast<const unsigned char*>(&n),
                                         4) == Status::Success;
                own->CloseKey(s);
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
        // The child exits with its failure count, capped at 100 to fit an exit status, so 0 means
        // every call succeeded. It never returns into the test runner.
        if (children[who] == 0) _exit(std::min(work(who), 100));
    }
    for (pid_t c : children) EXPECT_EQ(WaitChild(c), 0);

    Reopen();
    HKey s = Open(HKLM, "Shared", reg::kKeyRead);
    std::uint32_t subKeys = 0;
    ASSERT_EQ(store_->QueryInfoKey(s, &subKeys, nullptr, nullptr, nullptr, nullptr), Status::Success);
    // 2 processes × 150 rounds = 300 keys and 300 increments.
    EXPECT_EQ(subKeys, 2u * kRounds);
    const auto counter = Get(s, "counter");
    ASSERT_TRUE(counter);
    ASSERT_EQ(counter->bytes.size(), 4u);
    std::uint32_t n = 0;
    // Copied in machine byte order, the same order the children wrote the counter in.
    std::memcpy(&n, counter->bytes.data(), 4);
    EXPECT_EQ(n, 2u * kRounds);
    store_->CloseKey(s);
    for (int who = 0; who < 2; ++who)
        for (int i = 0; i < kRounds; i += 37) {
            const std::string tag = std::to_string(who) + "_" + std::to_string(i);
            EXPECT_EQ(GetAt(HKLM, "Shared\\P" + tag, "v"), (Stored{reg::kRegSz, tag + '\0'}));
        }
}

}  // namespace
