// Registry behaviour that both backends must share, run against the SQLite store and against a
// Wine prefix's registry through our helper. Each case works below a key of its own, so the
// one prefix of this program serves every case. Cases about the SQLite store's files are in
// RegistryStoreTest.cpp.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileTests.h"
#include "platform/SqliteRegistry.h"
#include "platform/WineRegistry.h"
#include "support/TestSupport.h"
#include "support/WinePrefix.h"

namespace reg = platform::reg;
using platform::CodePage;
using reg::HKey;
using reg::Status;

namespace {

enum class Backend { Sqlite, Wine };

std::string NameOf(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Wine";
}

class Behaviour : public testing::TestWithParam<Backend> {
protected:
    // SetUp opens every case in UTF-8. A case that needs another code page calls Use again, and
    // Use drops the first store before opening the new one.
    void SetUp() override { Use(CodePage::Utf8); }
    // The case's key tree is removed before the store goes, so the shared Wine prefix carries
    // nothing into the next case.
    void TearDown() override { Drop(); }

    // Reopens the store in code page cp and creates the case's own key afresh. With no Wine
    // prefix, the Wine run is skipped before any store is made.
    void Use(CodePage cp) {
        // Drop removes and closes whatever the previous store held under this case's key, so a
        // second call starts from an empty key of the same name.
        Drop();
        if (GetParam() == Backend::Sqlite) {
            // A store keeps the code page it was made with: one of its own for each.
            store_ = reg::NewSqliteRegistry(dir_.path() + (cp == CodePage::Utf8 ? "/utf8" : "/sjis"), cp);
        } else {
            // One prefix serves the whole program. An empty path means none could be made, and the
            // reason is given with the skip.
            const std::string& prefix = testing_support::SharedWinePrefix();
            if (prefix.empty()) GTEST_SKIP() << testing_support::WineSkipReason();
            store_ = reg::NewWineRegistry({prefix, testing_support::WineHelperPath(), "", 180000, 30000}, cp);
        }
        // For a parameterized case the gtest name is like "OpenCreateAndDelete/Sqlite", so each
        // backend gets a key of its own.
        const std::string name = std::string("QuillTest\\") +
                                 testing::UnitTest::GetInstance()->current_test_info()->name();
        base_ = name;
        // The slash becomes "_" so the case's name stays a single key component below QuillTest.
        std::replace(base_.begin(), base_.end(), '/', '_');
        // An earlier run that stopped midway may have left this tree in the shared prefix, so it
        // is cleared before the key is created.
        Clear();
        // lm_ is opened with all access, and every step of a case works below it.
        ASSERT_EQ(store_->CreateKey(reg::kLocalMachine, base_, reg::kKeyAllAccess, &lm_), Status::Success);
    }
    // Drop does nothing when no store was made. Otherwise it closes lm_, clears the tree and then
    // releases the store, in that order.
    void Drop() {
        if (!store_) return;
        if (lm_) store_->CloseKey(lm_);
        lm_ = nullptr;
        Clear();
        store_.reset();
    }
    // Removes the case's key with everything below it.
    void Clear() { DeleteTree(reg::kLocalMachine, base_); }
    // Deletes depth-first because DeleteKey answers KeyHasChildren for a key that still has
    // subkeys. A path that cannot be opened counts as already gone.
    void DeleteTree(HKey base, const std::string& path) {
        HKey k = nullptr;
        if (store_->OpenKey(base, path, reg::kKeyAllAccess, &k) != Status::Success) return;
        // SubKeys reads all names before any child is deleted, so the deletions cannot shift the
        // enumeration indices mid-loop.
        for (const std::string& child : SubKeys(k)) DeleteTree(k, child);
        // The handle on the key is closed before the key itself is deleted through its parent.
        store_->CloseKey(k);
        store_->DeleteKey(base, path);
    }

    // Opens or creates with all access and returns a handle the caller must close. On failure an
    // expectation records the path and the handle stays null. If created is given, it reports
    // whether the key is new.
    HKey Create(HKey base, const std::string& path, bool* created = nullptr) {
        HKey key = nullptr;
        EXPECT_EQ(store_->CreateKey(base, path, reg::kKeyAllAccess, &key, created), Status::Success) << path;
        return key;
    }
    // Makes sure the key exists without keeping a handle.
    void MakeKey(HKey base, const std::string& path) { store_->CloseKey(Create(base, path)); }
    // Passes the string's bytes exactly as they are, so embedded NULs and a missing terminator
    // reach the store unchanged.
    Status Set(HKey key, const std::string& name, std::uint32_t type, const std::string& bytes) {
        return store_->SetValue(key, name, type, reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<std::uint32_t>(bytes.size()));
    }
    // Uses two calls: a null buffer first asks only for the size, then a buffer of that size is
    // filled. "<missing>" stands for any failure of the first call, and the cases compare against
    // it.
    std::string Get(HKey key, const std::string& name, std::uint32_t* type = nullptr) {
        std::uint32_t size = 0;
        if (store_->QueryValue(key, name, type, nullptr, &size) != Status::Success) return "<missing>";
        std::string bytes(size, '\0');
        EXPECT_EQ(store_->QueryValue(key, name, type, reinterpret_cast<unsigned char*>(bytes.data()), &size),
                  Status::Success);
        // The size written back by the second call decides the final length.
        bytes.resize(size);
        return bytes;
    }
    // Enumerates by index from 0 and stops at the first status other than Success: NoMoreItems at
    // the end, or MoreData for a name over 512 bytes.
    std::vector<std::string> SubKeys(HKey key) {
        std::vector<std::string> names;
        for (std::uint32_t i = 0;; ++i) {
            char name[512];
            // len is reset on every round because EnumKey overwrites it with the name's length.
            std::uint32_t len = sizeof name;
            const Status st = store_->EnumKey(key, i, name, &len);
            if (st != Status::Success) break;
            // The name is taken by the returned length, not read up to a NUL.
            names.emplace_back(name, len);
        }
        return names;
    }
    // Opens with read access only, and closes the handle at once.
    bool Exists(HKey base, const std::string& path) {
        HKey k = nullptr;
        if (store_->OpenKey(base, path, reg::kKeyRead, &k) != Status::Success) return false;
        store_->CloseKey(k);
        return true;
    }

    testing_support::TempDir dir_;
    std::unique_ptr<reg::Registry> store_;
    std::string base_;
    HKey lm_ = nullptr;  // the case's own key under HKEY_LOCAL_MACHINE
};

// The handle starts non-null so the test can see that a failed OpenKey sets it to null.
TEST_P(Behaviour, OpenCreateAndDelete) {
    HKey key = reinterpret_cast<HKey>(1);
    EXPECT_EQ(store_->OpenKey(lm_, "Nope", reg::kKeyRead, &key), Status::FileNotFound);
    EXPECT_EQ(key, nullptr);
    bool created = false;
    // A leading backslash is accepted, and all three levels are created in one call.
    HKey c = Create(lm_, "\\A\\B\\C", &created);
    EXPECT_TRUE(created);
    ASSERT_EQ(Set(c, "v", reg::kRegSz, std::string("deep\0", 5)), Status::Success);
    store_->CloseKey(c);
    c = Create(lm_, "a\\b\\c\\", &created);  // the same key, any case, trailing "\"
    EXPECT_FALSE(created);
    // "V" finds the value stored as "v": value names match without regard to case.
    EXPECT_EQ(Get(c, "V"), std::string("deep\0", 5));
    store_->CloseKey(c);
    // An empty component between two backslashes is refused as InvalidParameter.
    EXPECT_EQ(store_->CreateKey(lm_, "A\\\\B", reg::kKeyAllAccess, &key), Status::InvalidParameter);

    // B still holds C, so the delete is refused and C survives.
    EXPECT_EQ(store_->DeleteKey(lm_, "A\\B"), Status::KeyHasChildren);
    EXPECT_TRUE(Exists(lm_, "A\\B\\C"));
    EXPECT_EQ(store_->DeleteKey(lm_, "a\\b\\C"), Status::Success);
    EXPECT_EQ(store_->DeleteKey(lm_, "A\\B\\C"), Status::FileNotFound);
    MakeKey(lm_, "A\\B\\C");
    c = Create(lm_, "A\\B\\C");
    EXPECT_EQ(Get(c, "v"), "<missing>");  // a new key of the old name starts empty
    store_->CloseKey(c);
    // An empty path names the predefined root itself, which cannot be deleted.
    EXPECT_EQ(store_->DeleteKey(reg::kLocalMachine, ""), Status::AccessDenied);
}

// The expected order compares names as if upper-cased. So "a" < "Alpha" < "alpha2" and "B0" < "b1"
// < "beta". "_" sorts after "Zeta" because it follows the upper-case letters. Bytes of 0x80 and
// above come last.
TEST_P(Behaviour, EnumerationOrderAndKeyInfo) {
    const std::vector<std::string> made = {"beta", "Alpha", "alpha2", "GAMMA", "_under", "a",
                                           "\xE8\xA8\xAD\xE5\xAE\x9A", "Zeta", "b1", "B0"};
    for (const auto& n : made) MakeKey(lm_, n);
    const std::vector<std::string> expected = {"a", "Alpha", "alpha2", "B0", "b1", "beta", "GAMMA", "Zeta", "_under",
                                               "\xE8\xA8\xAD\xE5\xAE\x9A"};
    EXPECT_EQ(SubKeys(lm_), expected);
    char name[8];
    // Five bytes are too few for "Alpha" at index 1. On MoreData the store reports 6, the five
    // letters plus a NUL, whereas on success len excludes the NUL.
    std::uint32_t len = 5;
    EXPECT_EQ(store_->EnumKey(lm_, 1, name, &len), Status::MoreData);
    EXPECT_EQ(len, 6u);
    len = sizeof name;
    EXPECT_EQ(store_->EnumKey(lm_, 99, name, &len), Status::NoMoreItems);

    // An empty name addresses the key's default value.
    ASSERT_EQ(Set(lm_, "", reg::kRegSz, std::string("default\0", 8)), Status::Success);
    ASSERT_EQ(Set(lm_, "ValueName12", reg::kRegBinary, std::string(100, '\x01')), Status::Success);
    ASSERT_EQ(Set(lm_, "\xE6\x97\xA5", reg::kRegSz, std::string("\xE6\x97\xA5\xE6\x9C\xAC\0", 7)), Status::Success);
    std::uint32_t n[5] = {};
    ASSERT_EQ(store_->QueryInfoKey(lm_, &n[0], &n[1], &n[2], &n[3], &n[4]), Status::Success);
    // Lengths in bytes of the code page: 設定 is 6 bytes, 日本 with its NUL 7.
    EXPECT_EQ(std::vector<std::uint32_t>(n, n + 5), (std::vector<std::uint32_t>{10, 6, 3, 11, 100}));
    std::vector<reg::Value> values;
    ASSERT_EQ(store_->EnumValues(lm_, &values), Status::Success);
    // Only the first two positions are checked, the default value and then ValueName12.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, "");
    EXPECT_EQ(values[1].name, "ValueName12");
}

// The rows cover data the store must keep exactly: no bytes at all, a string without a terminator,
// embedded NULs, an all-ones dword, and a value of 70000 bytes.
TEST_P(Behaviour, ValuesKeepTypesAndBytes) {
    const struct {
        const char* name;
        std::uint32_t type;
        std::string bytes;
    } rows[] = {
        {"none", reg::kRegNone, ""},
        {"sz", reg::kRegSz, std::string("abc\0", 4)},
        {"sz no nul", reg::kRegSz, "abc"},
        {"sz japanese", reg::kRegSz, std::string("\xE8\xA8\xAD\xE5\xAE\x9A\0", 7)},
        {"expand", reg::kRegExpandSz, std::string("%HOME%\\x\0", 10)},
        {"binary", reg::kRegBinary, std::string("\0\xFF\x00\x7F\0", 5)},
        {"dword", reg::kRegDword, "\xFF\xFF\xFF\xFF"},
        {"multi", reg::kRegMultiSz, std::string("a\0b\0\0", 5)},
        {"qword", reg::kRegQword, std::string("\x01\0\0\0\0\0\0\x80", 8)},
        {"big", reg::kRegBinary, std::string(70000, '\x5C')},
    };
    // All rows are written before any is read, so a later write that disturbed an earlier value
    // would show up.
    for (const auto& r : rows) ASSERT_EQ(Set(lm_, r.name, r.type, r.bytes), Status::Success) << r.name;
    for (const auto& r : rows) {
        std::uint32_t type = 0;
        EXPECT_EQ(Get(lm_, r.name, &type), r.bytes) << r.name;
        EXPECT_EQ(type, r.type) << r.name;
    }
    // Names match whatever their case; the first spelling stays.
    ASSERT_EQ(Set(lm_, "SZ", reg::kRegDword, std::string("\x07\0\0\0", 4)), Status::Success);
    std::vector<reg::Value> values;
    ASSERT_EQ(store_->EnumValues(lm_, &values), Status::Success);
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](const reg::Value& v) { return v.name == "sz"; }));

    // A buffer too small: MoreData with the size, nothing copied.
    unsigned char buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    std::uint32_t size = 3;
    // Three bytes are under the row's 7. The call answers MoreData, reports 7, and leaves buf as
    // it was.
    EXPECT_EQ(store_->QueryValue(lm_, "sz japanese", nullptr, buf, &size), Status::MoreData);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(buf[0], 0xAA);
    // Deletion also matches names in any case. The second attempt finds nothing left.
    EXPECT_EQ(store_->DeleteValue(lm_, "Sz No Nul"), Status::Success);
    EXPECT_EQ(store_->DeleteValue(lm_, "sz no nul"), Status::FileNotFound);
    // A missing value is FileNotFound even when only its size is asked for.
    EXPECT_EQ(store_->QueryValue(lm_, "missing", nullptr, nullptr, &size), Status::FileNotFound);
}

TEST_P(Behaviour, ShiftJisNamesWithABackslashTrailByte) {
    // Switches to a Shift_JIS store. lm_ is recreated there.
    Use(CodePage::ShiftJis);
    const std::string dji = "\x83\x61";  // ヂ, trail byte "a"
    const std::string a = "\x83\x41";    // ア, trail byte "A"
    const std::string hyo = "\x95\x5C";  // 表, trail byte "\"
    // The first two names differ only in the case of their trail byte. If case folding reached
    // trail bytes, k1 and k2 would be one key and the values set below would collide.
    HKey k1 = Create(lm_, "J\\" + dji);
    HKey k2 = Create(lm_, "J\\" + a);
    ASSERT_EQ(Set(k1, "which", reg::kRegSz, std::string("\x83\x61\0", 3)), Status::Success);
    ASSERT_EQ(Set(k2, "which", reg::kRegSz, std::string("a\0", 2)), Status::Success);
    store_->CloseKey(k1);
    store_->CloseKey(k2);
    // Lower-case "j" reaches the same key as "J". The trail byte of 表 must not split the path, so
    // "sub" lands below 表.
    MakeKey(lm_, "j\\" + hyo + "\\sub");  // 表 is one component
    HKey j = Create(lm_, "J");
    std::vector<std::string> names = SubKeys(j);
    // Names are sorted by bytes here, because only the set of names is under test, not the store's
    // own order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{a, dji, hyo}));
    store_->CloseKey(j);
    HKey h = Create(lm_, "J\\" + hyo);
    EXPECT_EQ(SubKeys(h), std::vector<std::string>{"sub"});
    store_->CloseKey(h);
    k1 = Create(lm_, "J\\" + dji);
    // k1 still holds its own value, which proves the two keys stayed apart. The value name still
    // matches in any ASCII case.
    EXPECT_EQ(Get(k1, "WHICH"), std::string("\x83\x61\0", 3));
    store_->CloseKey(k1);
}

// key stays open while its key is deleted and a new key of the same name is made. The old handle
// answers KeyDeleted and never reaches the new key.
TEST_P(Behaviour, HandlesOfDeletedKeysAndOfOtherStores) {
    HKey key = Create(lm_, "D");
    ASSERT_EQ(Set(key, "v", reg::kRegSz, std::string("old\0", 4)), Status::Success);
    ASSERT_EQ(store_->DeleteKey(lm_, "D"), Status::Success);
    HKey fresh = Create(lm_, "D");
    EXPECT_EQ(Set(key, "v", reg::kRegSz, "x"), Status::KeyDeleted);
    EXPECT_EQ(Get(fresh, "v"), "<missing>");
    EXPECT_EQ(store_->CloseKey(key), Status::Success);
    // A handle can be closed once only. Closing it again, or closing null, is InvalidHandle.
    EXPECT_EQ(store_->CloseKey(key), Status::InvalidHandle);
    store_->CloseKey(fresh);
    EXPECT_EQ(store_->CloseKey(nullptr), Status::InvalidHandle);
}

// A callback returning false undoes everything it did: a created tree, a changed value, a new
// value and a deleted key. The status is only required to be non-Success.
TEST_P(Behaviour, TransactionIsAllOrNothing) {
    ASSERT_EQ(Set(lm_, "kept", reg::kRegSz, std::string("before\0", 7)), Status::Success);
    MakeKey(lm_, "Gone");
    HKey gone = Create(lm_, "Gone");
    ASSERT_EQ(Set(gone, "x", reg::kRegDword, std::string("\x05\0\0\0", 4)), Status::Success);
    store_->CloseKey(gone);
    Status st = store_->Transaction(reg::kLocalMachine, [&] {
        MakeKey(lm_, "T\\One");
        Set(lm_, "kept", reg::kRegSz, std::string("after\0", 6));
        Set(lm_, "new", reg::kRegSz, std::string("n\0", 2));
        store_->DeleteKey(lm_, "Gone");
        return false;
    });
    EXPECT_NE(st, Status::Success);
    EXPECT_FALSE(Exists(lm_, "T"));
    EXPECT_EQ(Get(lm_, "kept"), std::string("before\0", 7));
    EXPECT_EQ(Get(lm_, "new"), "<missing>");
    // gone is reset so the result comes from this OpenKey alone.
    gone = nullptr;
    ASSERT_EQ(store_->OpenKey(lm_, "Gone", reg::kKeyRead, &gone), Status::Success);
    EXPECT_EQ(Get(gone, "x"), std::string("\x05\0\0\0", 4));
    store_->CloseKey(gone);

    // An exception thrown by the callback passes out of Transaction, and the key made before it is
    // undone.
    EXPECT_THROW(store_->Transaction(reg::kLocalMachine,
                                     [&]() -> bool {
                                         MakeKey(lm_, "T\\Two");
                                         throw std::runtime_error("stop");
                                     }),
                 std::runtime_error);
    EXPECT_FALSE(Exists(lm_, "T"));

    // The inner transaction returns false and undoes only "T\\Undone", while the outer one commits
    // "T\\Kept".
    st = store_->Transaction(reg::kLocalMachine, [&] {
        MakeKey(lm_, "T\\Kept");
        EXPECT_NE(store_->Transaction(reg::kLocalMachine, [&] { MakeKey(lm_, "T\\Undone"); return false; }),
                  Status::Success);
        return true;
    });
    EXPECT_EQ(st, Status::Success);
    HKey t = Create(lm_, "T");
    EXPECT_EQ(SubKeys(t), std::vector<std::string>{"Kept"});
    store_->CloseKey(t);
    // A failing call inside is what the transaction reports.
    st = store_->Transaction(reg::kLocalMachine, [&] { return store_->DeleteKey(lm_, "T") == Status::Success; });
    EXPECT_EQ(st, Status::KeyHasChildren);
}

// Each TEST_P case runs once per backend, with names suffixed by NameOf.
INSTANTIATE_TEST_SUITE_P(Backends, Behaviour, testing::Values(Backend::Sqlite, Backend::Wine), NameOf);

// Wine missing, a prefix that is not one, a helper that is not there: one clear status, at
// once, never a hang.
TEST(WineRegistryUnavailable, AnswersWithoutHanging) {
    testing_support::TempDir dir;
    // Each row pairs a broken setup with the status every call must give. The third option is a
    // Wine program path, which is a file that does not exist in the first row and empty in the
    // others.
    const struct {
        const char* what;
        reg::WineOptions options;
        Status expected;
    } rows[] = {
        {"no wine program", {dir.path(), testing_support::WineHelperPath(), dir.file("no-wine"), 5000, 5000},
         Status::NotReady},
        {"not a prefix", {dir.path(), testing_support::WineHelperPath(), "", 5000, 5000}, Status::NotReady},
        {"no helper", {dir.path(), dir.file("missing.exe"), "", 5000, 5000}, Status::NotSupported},
    };
    for (const auto& r : rows) {
        // The NotReady rows need a real helper to get past the helper check, so they are skipped
        // when there is none. The "no helper" row always runs.
        if (r.expected != Status::NotSupported && !platform::FileExists(r.options.helper)) continue;
        auto store = reg::NewWineRegistry(r.options, CodePage::Utf8);
        HKey k = nullptr;
        EXPECT_EQ(store->OpenKey(reg::kLocalMachine, "Software", reg::kKeyRead, &k), r.expected) << r.what;
        EXPECT_EQ(store->SetValue(reg::kCurrentUser, "v", reg::kRegSz, nullptr, 0), r.expected) << r.what;
        // The prefix path is still reported as the store's location even when the store cannot be
        // used.
        EXPECT_EQ(store->StoreLocation(reg::kLocalMachine), dir.path()) << r.what;
    }
    // No call may create anything in the folder given as the prefix.
    EXPECT_TRUE(testing_support::ListFolder(dir.path()).empty());  // nothing made in the "prefix"
}

}  // namespace
