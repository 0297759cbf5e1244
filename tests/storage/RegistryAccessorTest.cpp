// The registry accessor against a real store in a temp folder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/CodePage.h"
#include "storage/Registry.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using testing_support::Bytes;
using testing_support::Dword;
using testing_support::ScopedRegistry;
using testing_support::Stored;
using testing_support::Sz;

namespace {

const std::string kSettings = "\\Software\\Morvalen\\Software Quillarion\\2.0";

// The accessor's paths start with a backslash, the store's do not.
Stored Query(HKEY root, const std::string& path, const std::string& name) {
    return testing_support::Get(root, path.substr(1), name);
}
void Put(HKEY root, const std::string& path, const std::string& name, std::uint32_t type,
         const std::vector<unsigned char>& data) {
    testing_support::Put(root, path.substr(1), name, type, data);
}
bool KeyExists(HKEY root, const std::string& path) { return testing_support::KeyExists(root, path.substr(1)); }

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const ERegistryException& e) {
        return e.what();
    }
    return "(nothing raised)";
}

class RegistryAccessor : public ::testing::Test {
protected:
    void SetUp() override { platform::SetAcpForTests(platform::CodePage::Utf8); }
    ScopedRegistry store;
};

}  // namespace

TEST_F(RegistryAccessor, FreshAccessorStartsOnCurrentUserWithFullAccessAndNoKey) {
    TMyRegistry r;
    EXPECT_EQ(r.RootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(r.Access(), 0xF003Fu);
    EXPECT_EQ(r.CurrentKey(), nullptr);
    EXPECT_EQ(r.CurrentPath(), "");
}

// What each read gives for what the store holds.
TEST_F(RegistryAccessor, ReadsTable) {
    struct Row {
        const char* what;
        std::uint32_t type;
        std::vector<unsigned char> data;
        std::string integer;  // ReadIntegerValue: the number, or the message
        std::int32_t safe;    // ReadIntegerSafe
        std::string text;     // ReadStringValue: the text, or the message
    };
    const std::vector<Row> rows = {
        {"dword 7", reg::REG_DWORD, Dword(7), "7", 7, "'V' のデータ型が不正です"},
        {"dword -1", reg::REG_DWORD, Dword(0xFFFFFFFF), "-1", -1, "'V' のデータ型が不正です"},
        {"string of one char", reg::REG_SZ, Sz("1"), "'V' のデータ型が不正です", 0, "1"},
        {"string of three chars", reg::REG_SZ, Sz("123"), "'V' のデータ型が不正です", 0, "123"},
        {"string of five chars", reg::REG_SZ, Sz("12345"), "'V' の取得に失敗しました", 0, "12345"},
        {"empty string", reg::REG_SZ, Sz(""), "'V' のデータ型が不正です", 0, ""},
        {"zero-length string", reg::REG_SZ, {}, "'V' のデータ型が不正です", 0, ""},
        {"binary of four bytes", reg::REG_BINARY, Dword(1), "'V' のデータ型が不正です", 0, "'V' のデータ型が不正です"},
        {"expandable string kept as stored", reg::REG_EXPAND_SZ, Sz("%TEMP%\\x"), "'V' の取得に失敗しました", 0, "%TEMP%\\x"},
        {"text up to the first NUL", reg::REG_SZ, Bytes(std::string("ab\0cd", 5)), "'V' の取得に失敗しました", 0, "ab"},
        {"string without NUL", reg::REG_SZ, Bytes("xyz"), "'V' のデータ型が不正です", 0, "xyz"},
        {"Japanese text", reg::REG_SZ, Sz("日本語"), "'V' の取得に失敗しました", 0, "日本語"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Put(HKEY_LOCAL_MACHINE, kSettings, "V", row.type, row.data);
        TMyRegistry r;
        r.SetRoot(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenExistingKey(kSettings));
        std::string integer;
        try {
            integer = std::to_string(r.ReadIntegerValue("V"));
        } catch (const ERegistryException& e) {
            integer = e.what();
        }
        EXPECT_EQ(integer, row.integer);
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
    Put(HKEY_LOCAL_MACHINE, kSettings, "Other", reg::REG_SZ, Sz("x"));
    TMyRegistry r;
    r.SetRoot(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenExistingKey(kSettings));
    EXPECT_EQ(r.ReadStringValue("EasySetting"), "");
    EXPECT_EQ(Message([&] { r.ReadIntegerValue("Display.DVDMax"); }), "'Display.DVDMax' の取得に失敗しました");
    EXPECT_EQ(r.ReadIntegerSafe("Display.DVDMax"), 0);

    // A failed open leaves no key open: reads are empty or 0, writes are refused.
    TMyRegistry fresh;
    fresh.SetRoot(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(fresh.OpenExistingKey("\\Software\\Missing"));
    EXPECT_EQ(fresh.ReadStringValue("Other"), "");
    EXPECT_EQ(fresh.ReadIntegerSafe("Other"), 0);
    EXPECT_EQ(Message([&] { fresh.WriteIntegerValue("TimeSource", 1); }), "'TimeSource' の設定に失敗しました");
    EXPECT_EQ(Message([&] { fresh.WriteStringValue("QL2KMnt", "2.00"); }), "'QL2KMnt' の設定に失敗しました");
    EXPECT_EQ(Message([&] { fresh.WriteIntegerIfValid("TimeSource", 0); }), "'TimeSource' の設定に失敗しました");
    // Nothing landed anywhere, not under the root either.
    std::uint32_t values = 99;
    ASSERT_EQ(reg::QueryInfoKey(HKEY_LOCAL_MACHINE, nullptr, nullptr, &values, nullptr, nullptr), reg::Status::Success);
    EXPECT_EQ(values, 0u);
}

TEST_F(RegistryAccessor, WritesStoreTheExactTypesAndBytes) {
    Put(HKEY_LOCAL_MACHINE, kSettings, "Keep", reg::REG_DWORD, Dword(5));
    TMyRegistry r;
    r.SetRoot(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenExistingKey(kSettings));
    r.WriteStringValue("QL2KMnt", "2.00");
    r.WriteIntegerValue("Neg", -1);
    r.WriteIntegerIfValid("Zero", 0);
    r.WriteIntegerIfValid("Keep", -1);
    r.WriteIntegerIfValid("Never", -5);

    Stored marker = Query(HKEY_LOCAL_MACHINE, kSettings, "QL2KMnt");
    EXPECT_EQ(marker.type, reg::REG_SZ);
    EXPECT_EQ(marker.data, Sz("2.00"));
    EXPECT_EQ(marker.data.size(), 5u);
    Stored neg = Query(HKEY_LOCAL_MACHINE, kSettings, "Neg");
    EXPECT_EQ(neg.type, reg::REG_DWORD);
    EXPECT_EQ(neg.data, Dword(0xFFFFFFFF));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, kSettings, "Zero").data, Dword(0));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, kSettings, "Keep").data, Dword(5));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, kSettings, "Never").status, reg::Status::FileNotFound);
}

TEST_F(RegistryAccessor, PathsResolveFromRootOrCurrentKey) {
    Put(HKEY_LOCAL_MACHINE, "\\A\\B\\C", "v", reg::REG_SZ, Sz("abc"));
    Put(HKEY_LOCAL_MACHINE, "\\B", "v", reg::REG_SZ, Sz("top"));
    TMyRegistry r;
    r.SetRoot(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenExistingKey("A"));  // no key open: from the root
    EXPECT_EQ(r.CurrentPath(), "A");
    ASSERT_TRUE(r.OpenExistingKey("B"));  // relative: from the current key
    EXPECT_EQ(r.CurrentPath(), "A\\B");
    ASSERT_TRUE(r.OpenExistingKey("c"));  // names match without regard to case
    EXPECT_EQ(r.CurrentPath(), "A\\B\\c");
    EXPECT_EQ(r.ReadStringValue("V"), "abc");
    ASSERT_TRUE(r.OpenExistingKey("\\B"));  // leading backslash: from the root
    EXPECT_EQ(r.CurrentPath(), "B");
    EXPECT_EQ(r.ReadStringValue("v"), "top");
    // A failed open keeps the key that was open.
    EXPECT_FALSE(r.OpenExistingKey("\\Nope"));
    EXPECT_EQ(r.CurrentPath(), "B");
    EXPECT_EQ(r.ReadStringValue("v"), "top");

    // Selecting the same root keeps the key; another root closes it.
    r.SetRoot(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(r.ReadStringValue("v"), "top");
    r.SetRoot(HKEY_CURRENT_USER);
    EXPECT_EQ(r.CurrentKey(), nullptr);
    EXPECT_EQ(r.CurrentPath(), "");
}

TEST_F(RegistryAccessor, EnsureKeyCreatesOrLeavesAloneAndKeepsTheCurrentKey) {
    Put(HKEY_LOCAL_MACHINE, kSettings + "\\DevDB\\Display", "x", reg::REG_DWORD, Dword(1));
    Put(HKEY_LOCAL_MACHINE, kSettings + "\\DevDB", "DriverDesc", reg::REG_SZ, Sz("Card"));
    TMyRegistry r;
    r.SetRoot(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenExistingKey(kSettings));
    EXPECT_TRUE(r.EnsureKey(kSettings + "\\DevDB"));
    EXPECT_EQ(r.CurrentPath(), kSettings.substr(1));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, kSettings + "\\DevDB", "DriverDesc").data, Sz("Card"));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, kSettings + "\\DevDB\\Display", "x").data, Dword(1));

    EXPECT_TRUE(r.EnsureKey("\\New\\Deep\\Key"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "\\New\\Deep\\Key"));
    EXPECT_TRUE(r.EnsureKey("Rel"));  // relative to the open key
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kSettings + "\\Rel"));

    // A key that cannot be created: the message names the path as given.
    ASSERT_EQ(reg::SetKeyProtected(HKEY_LOCAL_MACHINE, "New", true), reg::Status::Success);
    EXPECT_EQ(Message([&] { r.EnsureKey("\\New\\Other"); }), "キー \\New\\Other の作成に失敗しました");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "\\New\\Other"));
}

TEST_F(RegistryAccessor, DeleteKeyTreeRemovesTheWholeTreeAndNothingElse) {
    const std::string display = kSettings + "\\DevDB\\Display";
    Put(HKEY_LOCAL_MACHINE, display + "\\L1a\\L2\\L3", "deep", reg::REG_SZ, Sz("x"));
    Put(HKEY_LOCAL_MACHINE, display + "\\L1b", "v", reg::REG_DWORD, Dword(2));
    Put(HKEY_LOCAL_MACHINE, display + "\\l1C\\L2", "v", reg::REG_DWORD, Dword(2));
    Put(HKEY_LOCAL_MACHINE, display, "v", reg::REG_DWORD, Dword(3));
    Put(HKEY_LOCAL_MACHINE, kSettings + "\\DevDB\\Displayed", "v", reg::REG_DWORD, Dword(4));
    Put(HKEY_LOCAL_MACHINE, kSettings + "\\DevDB", "v", reg::REG_DWORD, Dword(5));

    TMyRegistry r;
    r.SetRoot(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenExistingKey(kSettings));
    EXPECT_TRUE(r.DeleteKeyTree(display));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, display));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kSettings + "\\DevDB\\Displayed"));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, kSettings + "\\DevDB", "v").data, Dword(5));
    // The key that was open before is open again.
    EXPECT_EQ(r.CurrentPath(), kSettings.substr(1));
    r.WriteIntegerValue("after", 1);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, kSettings, "after").data, Dword(1));

    // A missing key: false, no change, nothing raised.
    EXPECT_FALSE(r.DeleteKeyTree(display));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kSettings + "\\DevDB"));
}

TEST_F(RegistryAccessor, WriteProtectedKeyOpensLikeAMissingOne) {
    Put(HKEY_LOCAL_MACHINE, kSettings, "QL2KMnt", reg::REG_SZ, Sz("2.00"));
    ASSERT_EQ(reg::SetKeyProtected(HKEY_LOCAL_MACHINE, kSettings.substr(1), true), reg::Status::Success);
    TMyRegistry r;
    r.SetRoot(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(r.OpenExistingKey(kSettings));
    EXPECT_EQ(r.ReadStringValue("QL2KMnt"), "");
    // Deleting it fails quietly and leaves it.
    EXPECT_FALSE(r.DeleteKeyTree(kSettings));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kSettings));
}
