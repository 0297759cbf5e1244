// The registry accessor against a real store in a temp folder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "storage/Errors.h"
#include "storage/Registry.h"
#include "support/ProductKeys.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using reg::HKey;
using reg::kCurrentUser;
using reg::kLocalMachine;
using storage::ERegistryException;
using storage::TMyRegistry;
using testing_support::Bytes;
using testing_support::Dword;
using testing_support::Stored;
using testing_support::Sz;

namespace {

// The accessor's paths start with a backslash.
const std::string kSettings = "\\" + testing_support::kSettingsKeyPath;

// Runs f and returns the text of the ERegistryException it throws, or "(nothing raised)" when f
// returns normally; an exception of any other type passes on and fails the test.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const ERegistryException& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// An accessor on a platform of the test's own (messages in UTF-8).
class RegistryAccessor : public ::testing::Test {
protected:
    // The accessor's paths start with a backslash, the store's do not.
    Stored Query(HKey root, const std::string& path, const std::string& name) {
        // substr(1) drops exactly one character, so each path given to these helpers must begin
        // with the backslash: "\\A\\B\\C" reaches the store as "A\\B\\C".
        return testing_support::Get(env.registry(), root, path.substr(1), name);
    }
    void Put(HKey root, const std::string& path, const std::string& name, std::uint32_t type,
             const std::vector<unsigned char>& data) {
        testing_support::Put(env.registry(), root, path.substr(1), name, type, data);
    }
    bool KeyExists(HKey root, const std::string& path) {
        return testing_support::KeyExists(env.registry(), root, path.substr(1));
    }

    // Each test gets its own TestEnv, and the accessor and these helpers share its registry, so a
    // value put here is what the accessor reads and the reverse.
    testing_support::TestEnv env;
};

}  // namespace

TEST_F(RegistryAccessor, FreshAccessorStartsOnCurrentUserWithFullAccessAndNoKey) {
    TMyRegistry r(env.env());
    // Before any SetRoot or open, the root is the current user and there is neither a key handle
    // nor a path.
    EXPECT_EQ(r.RootKey(), kCurrentUser);
    EXPECT_EQ(r.Access(), 0xF003Fu);
    EXPECT_EQ(r.CurrentKey(), nullptr);
    EXPECT_EQ(r.CurrentPath(), "");
}

// What each read gives for what the store holds.
TEST_F(RegistryAccessor, ReadsTable) {
    // One stored value and what each of the three readers gives for it; a reader that raises is
    // compared by its message, so a number and an error fit the same column.
    struct Row {
        const char* what;
        std::uint32_t type;
        std::vector<unsigned char> data;
        std::string integer;  // ReadIntegerValue: the number, or the message
        std::int32_t safe;    // ReadIntegerSafe
        std::string text;     // ReadStringValue: the text, or the message
    };
    // The integer column splits by size: data of at most four bytes that is not a dword gives the
    // type message, and longer data gives the retrieval message. Sz keeps its NUL, so Sz("123") is
    // four bytes and gets the type message, while Sz("12345") is six bytes and gets the retrieval
    // message.
    const std::vector<Row> rows = {
        {"dword 7", reg::kRegDword, Dword(7), "7", 7, "'V' のデータ型が不正です"},
        {"dword -1", reg::kRegDword, Dword(0xFFFFFFFF), "-1", -1, "'V' のデータ型が不正です"},
        {"string of one char", reg::kRegSz, Sz("1"), "'V' のデータ型が不正です", 0, "1"},
        {"string of three chars", reg::kRegSz, Sz("123"), "'V' のデータ型が不正です", 0, "123"},
        {"string of five chars", reg::kRegSz, Sz("12345"), "'V' の取得に失敗しました", 0, "12345"},
        {"empty string", reg::kRegSz, Sz(""), "'V' のデータ型が不正です", 0, ""},
        {"zero-length string", reg::kRegSz, {}, "'V' のデータ型が不正です", 0, ""},
        {"binary of four bytes", reg::kRegBinary, Dword(1), "'V' のデータ型が不正です", 0, "'V' のデータ型が不正です"},
        {"expandable string kept as stored", reg::kRegExpandSz, Sz("%TEMP%\\x"), "'V' の取得に失敗しました", 0, "%TEMP%\\x"},
        {"text up to the first NUL", reg::kRegSz, Bytes(std::string("ab\0cd", 5)), "'V' の取得に失敗しました", 0, "ab"},
        {"string without NUL", reg::kRegSz, Bytes("xyz"), "'V' のデータ型が不正です", 0, "xyz"},
        {"Japanese text", reg::kRegSz, Sz("日本語"), "'V' の取得に失敗しました", 0, "日本語"},
    };
    // Each row overwrites the same value V and opens it with a new accessor, so no row sees state
    // left by an earlier row's accessor.
    for (const Row& row : rows) {
        // Names the row in any failure reported inside this iteration.
        SCOPED_TRACE(row.what);
        Put(kLocalMachine, kSettings, "V", row.type, row.data);
        TMyRegistry r(env.env());
        r.SetRoot(kLocalMachine);
        ASSERT_TRUE(r.OpenExistingKey(kSettings));
        std::string integer;
        // A thrown message replaces the number, so both outcomes compare as one string.
        try {
            integer = std::to_string(r.ReadIntegerValue("V"));
        } catch (const ERegistryException& e) {
            integer = e.what();
        }
        EXPECT_EQ(integer, row.integer);
        // The safe read never raises: it gives the dword as signed, or 0 for every row the integer
        // read rejects.
        EXPECT_EQ(r.ReadIntegerSafe("V"), row.safe);
        std::string text;
        try {
            text = r.ReadStringValue("V");
        } catch (const ERegistryException& e) {
            text = e.what();
        }
        EXPECT_EQ(text, row.text);
    }
}

TEST_F(RegistryAccessor, MissingValuesAndNoOpenKey) {
    Put(kLocalMachine, kSettings, "Other", reg::kRegSz, Sz("x"));
    TMyRegistry r(env.env());
    r.SetRoot(kLocalMachine);
    ASSERT_TRUE(r.OpenExistingKey(kSettings));
    // A missing value reads as an empty string, while the integer read raises and its safe form
    // gives 0.
    EXPECT_EQ(r.ReadStringValue("EasySetting"), "");
    EXPECT_EQ(Message([&] { r.ReadIntegerValue("Display.DVDMax"); }), "'Display.DVDMax' の取得に失敗しました");
    EXPECT_EQ(r.ReadIntegerSafe("Display.DVDMax"), 0);

    // A failed open leaves no key open: reads are empty or 0, writes are refused.
    TMyRegistry fresh(env.env());
    fresh.SetRoot(kLocalMachine);
    // The open fails, and with no key open before, the accessor still holds none.
    EXPECT_FALSE(fresh.OpenExistingKey("\\Software\\Missing"));
    EXPECT_EQ(fresh.ReadStringValue("Other"), "");
    EXPECT_EQ(fresh.ReadIntegerSafe("Other"), 0);
    // Every write without an open key raises the set message naming the value, even
    // WriteIntegerIfValid with 0, which would be written on an open key.
    EXPECT_EQ(Message([&] { fresh.WriteIntegerValue("TimeSource", 1); }), "'TimeSource' の設定に失敗しました");
    EXPECT_EQ(Message([&] { fresh.WriteStringValue("QL2KMnt", "2.00"); }), "'QL2KMnt' の設定に失敗しました");
    EXPECT_EQ(Message([&] { fresh.WriteIntegerIfValid("TimeSource", 0); }), "'TimeSource' の設定に失敗しました");
    // Nothing landed anywhere, not under the root either.
    std::uint32_t values = 99;
    // QueryInfoKey counts the values directly under the root; starting at 99 makes a call that
    // leaves the count untouched fail the check too.
    ASSERT_EQ(env.registry().QueryInfoKey(kLocalMachine, nullptr, nullptr, &values, nullptr, nullptr), reg::Status::Success);
    EXPECT_EQ(values, 0u);
}

TEST_F(RegistryAccessor, WritesStoreTheExactTypesAndBytes) {
    Put(kLocalMachine, kSettings, "Keep", reg::kRegDword, Dword(5));
    TMyRegistry r(env.env());
    r.SetRoot(kLocalMachine);
    ASSERT_TRUE(r.OpenExistingKey(kSettings));
    r.WriteStringValue("QL2KMnt", "2.00");
    r.WriteIntegerValue("Neg", -1);
    // WriteIntegerIfValid writes 0 but not -1 or -5, so Keep keeps its stored 5 and Never is not
    // created.
    r.WriteIntegerIfValid("Zero", 0);
    r.WriteIntegerIfValid("Keep", -1);
    r.WriteIntegerIfValid("Never", -5);

    Stored marker = Query(kLocalMachine, kSettings, "QL2KMnt");
    EXPECT_EQ(marker.type, reg::kRegSz);
    EXPECT_EQ(marker.data, Sz("2.00"));
    // The string is stored with its terminating NUL, so "2.00" takes five bytes.
    EXPECT_EQ(marker.data.size(), 5u);
    Stored neg = Query(kLocalMachine, kSettings, "Neg");
    EXPECT_EQ(neg.type, reg::kRegDword);
    // -1 is stored as a dword with all bits set.
    EXPECT_EQ(neg.data, Dword(0xFFFFFFFF));
    EXPECT_EQ(Query(kLocalMachine, kSettings, "Zero").data, Dword(0));
    EXPECT_EQ(Query(kLocalMachine, kSettings, "Keep").data, Dword(5));
    EXPECT_EQ(Query(kLocalMachine, kSettings, "Never").status, reg::Status::FileNotFound);
}

TEST_F(RegistryAccessor, PathsResolveFromRootOrCurrentKey) {
    Put(kLocalMachine, "\\A\\B\\C", "v", reg::kRegSz, Sz("abc"));
    Put(kLocalMachine, "\\B", "v", reg::kRegSz, Sz("top"));
    TMyRegistry r(env.env());
    r.SetRoot(kLocalMachine);
    ASSERT_TRUE(r.OpenExistingKey("A"));  // no key open: from the root
    EXPECT_EQ(r.CurrentPath(), "A");
    ASSERT_TRUE(r.OpenExistingKey("B"));  // relative: from the current key
    EXPECT_EQ(r.CurrentPath(), "A\\B");
    ASSERT_TRUE(r.OpenExistingKey("c"));  // names match without regard to case
    // The path keeps the case the caller typed, "c", not the stored "C".
    EXPECT_EQ(r.CurrentPath(), "A\\B\\c");
    // Value names also match without regard to case: "V" finds the stored "v".
    EXPECT_EQ(r.ReadStringValue("V"), "abc");
    ASSERT_TRUE(r.OpenExistingKey("\\B"));  // leading backslash: from the root
    EXPECT_EQ(r.CurrentPath(), "B");
    EXPECT_EQ(r.ReadStringValue("v"), "top");
    // A failed open keeps the key that was open.
    EXPECT_FALSE(r.OpenExistingKey("\\Nope"));
    EXPECT_EQ(r.CurrentPath(), "B");
    EXPECT_EQ(r.ReadStringValue("v"), "top");

    // Selecting the same root keeps the key; another root closes it.
    r.SetRoot(kLocalMachine);
    // The key under B is still open, so the relative read still finds "top".
    EXPECT_EQ(r.ReadStringValue("v"), "top");
    r.SetRoot(kCurrentUser);
    EXPECT_EQ(r.CurrentKey(), nullptr);
    EXPECT_EQ(r.CurrentPath(), "");
}

TEST_F(RegistryAccessor, EnsureKeyCreatesOrLeavesAloneAndKeepsTheCurrentKey) {
    Put(kLocalMachine, kSettings + "\\DevDB\\Display", "x", reg::kRegDword, Dword(1));
    Put(kLocalMachine, kSettings + "\\DevDB", "DriverDesc", reg::kRegSz, Sz("Card"));
    TMyRegistry r(env.env());
    r.SetRoot(kLocalMachine);
    ASSERT_TRUE(r.OpenExistingKey(kSettings));
    // An existing key is left as it is: its values and subkeys stay, true is returned, and the
    // open key does not change.
    EXPECT_TRUE(r.EnsureKey(kSettings + "\\DevDB"));
    EXPECT_EQ(r.CurrentPath(), kSettings.substr(1));
    EXPECT_EQ(Query(kLocalMachine, kSettings + "\\DevDB", "DriverDesc").data, Sz("Card"));
    EXPECT_EQ(Query(kLocalMachine, kSettings + "\\DevDB\\Display", "x").data, Dword(1));

    // Every missing level of the path is created.
    EXPECT_TRUE(r.EnsureKey("\\New\\Deep\\Key"));
    EXPECT_TRUE(KeyExists(kLocalMachine, "\\New\\Deep\\Key"));
    EXPECT_TRUE(r.EnsureKey("Rel"));  // relative to the open key
    EXPECT_TRUE(KeyExists(kLocalMachine, kSettings + "\\Rel"));

    // A key that cannot be created: the message names the path as given.
    ASSERT_EQ(env.registry().SetKeyProtected(kLocalMachine, "New", true), reg::Status::Success);
    // Protecting New blocks creating a key under it; the message keeps the leading backslash of
    // the path as passed.
    EXPECT_EQ(Message([&] { r.EnsureKey("\\New\\Other"); }), "キー \\New\\Other の作成に失敗しました");
    EXPECT_FALSE(KeyExists(kLocalMachine, "\\New\\Other"));
}

TEST_F(RegistryAccessor, DeleteKeyTreeRemovesTheWholeTreeAndNothingElse) {
    const std::string display = kSettings + "\\DevDB\\Display";
    // Levels nest three deep and one name is lower case (l1C), so the delete must go through each
    // level of subkeys.
    Put(kLocalMachine, display + "\\L1a\\L2\\L3", "deep", reg::kRegSz, Sz("x"));
    Put(kLocalMachine, display + "\\L1b", "v", reg::kRegDword, Dword(2));
    Put(kLocalMachine, display + "\\l1C\\L2", "v", reg::kRegDword, Dword(2));
    Put(kLocalMachine, display, "v", reg::kRegDword, Dword(3));
    // Displayed starts with the same letters as Display and must survive the delete.
    Put(kLocalMachine, kSettings + "\\DevDB\\Displayed", "v", reg::kRegDword, Dword(4));
    Put(kLocalMachine, kSettings + "\\DevDB", "v", reg::kRegDword, Dword(5));

    TMyRegistry r(env.env());
    r.SetRoot(kLocalMachine);
    ASSERT_TRUE(r.OpenExistingKey(kSettings));
    EXPECT_TRUE(r.DeleteKeyTree(display));
    EXPECT_FALSE(KeyExists(kLocalMachine, display));
    EXPECT_TRUE(KeyExists(kLocalMachine, kSettings + "\\DevDB\\Displayed"));
    EXPECT_EQ(Query(kLocalMachine, kSettings + "\\DevDB", "v").data, Dword(5));
    // The key that was open before is open again.
    EXPECT_EQ(r.CurrentPath(), kSettings.substr(1));
    // The write goes to the reopened key, not to the deleted one.
    r.WriteIntegerValue("after", 1);
    EXPECT_EQ(Query(kLocalMachine, kSettings, "after").data, Dword(1));

    // A missing key: false, no change, nothing raised.
    EXPECT_FALSE(r.DeleteKeyTree(display));
    EXPECT_TRUE(KeyExists(kLocalMachine, kSettings + "\\DevDB"));
}

TEST_F(RegistryAccessor, WriteProtectedKeyOpensLikeAMissingOne) {
    Put(kLocalMachine, kSettings, "QL2KMnt", reg::kRegSz, Sz("2.00"));
    ASSERT_EQ(env.registry().SetKeyProtected(kLocalMachine, kSettings.substr(1), true), reg::Status::Success);
    TMyRegistry r(env.env());
    r.SetRoot(kLocalMachine);
    // A protected key fails to open as if it were missing, so the following read gives "".
    EXPECT_FALSE(r.OpenExistingKey(kSettings));
    EXPECT_EQ(r.ReadStringValue("QL2KMnt"), "");
    // Deleting it fails quietly and leaves it.
    EXPECT_FALSE(r.DeleteKeyTree(kSettings));
    EXPECT_TRUE(KeyExists(kLocalMachine, kSettings));
}
