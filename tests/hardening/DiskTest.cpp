// The profile file and the registry store on a full disk, a read-only file system and in
// read-only places: a write is refused with the tool's message, and what was there before
// stays whole and readable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Hardening.h"
#include "platform/CodePage.h"
#include "platform/Env.h"
#include "platform/Registry.h"
#include "regedit/RegExport.h"
#include "storage/Errors.h"
#include "storage/IniFile.h"
#include "storage/Registry.h"
#include "support/Installation.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using storage::Exception;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

const std::string kDevice = "\\" + testing_support::kSettingsKeyPath + "\\DevDB";

std::string WriteError(const std::string& path) { return path + " に書き込めません"; }
std::string SetError(const std::string& name) { return "'" + name + "' の設定に失敗しました"; }

// The folder's names, without the one a fresh file system may bring.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names = testing_support::ListFolder(dir);
    std::erase(names, "lost+found");
    return names;
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A small file system of its own at a folder, made the first way that works here: a tmpfs,
// a loop device with a fresh file system, or a tmpfs in a mount namespace of our own.
// QUILL_TEST_SMALL_FS=loop or =namespace starts further down that list.
class SmallFileSystem {
public:
    bool Mount(const std::string& at, const std::string& scratch, std::size_t bytes) {
        at_ = at;
        const std::string size = "size=" + std::to_string(bytes);
        const char* from = std::getenv("QUILL_TEST_SMALL_FS");
        const std::string start = from ? from : "";
        if (start.empty() && ::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) == 0) return Mounted("tmpfs");
        tried_ += std::string("tmpfs: ") + std::strerror(errno) + "; ";

        const std::string image = scratch + "/fs.img";
        const std::string kb = std::to_string(bytes / 1024);
        if (start != "namespace" && Run("truncate -s " + std::to_string(bytes) + " " + Quoted(image)) &&
            (Run("mkfs.ext2 -q -F -b 1024 " + Quoted(image) + " " + kb) || Run("mkfs.vfat " + Quoted(image))) &&
            Run("mount -o loop " + Quoted(image) + " " + Quoted(at)))
            return Mounted("loop device");
        tried_ += "loop device: no mkfs, no loop device or no right to mount; ";

        // A mount namespace of our own, as a user namespace's root if we are no root.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) == 0) {
            if (uid != 0) {
                std::ofstream("/proc/self/setgroups") << "deny";
                std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
                std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
            }
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            if (::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) == 0) return Mounted("tmpfs in a namespace");
        }
        tried_ += std::string("own mount namespace: ") + std::strerror(errno);
        return false;
    }
    bool Remount(bool readOnly) {
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0 ||
               Run(std::string("mount -o remount,") + (readOnly ? "ro " : "rw ") + Quoted(at_));
    }
    void Unmount() {
        if (!mounted_) return;
        if (::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    const std::string& Tried() const { return tried_; }
    const std::string& Kind() const { return kind_; }

private:
    bool Mounted(const char* kind) {
        mounted_ = true;
        kind_ = kind;
        return true;
    }
    std::string at_, tried_, kind_;
    bool mounted_ = false;
};

// Writes until the file system says it is full; the bytes it took.
std::size_t Fill(const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    std::size_t total = 0;
    static const char block[4096] = {};
    for (std::size_t chunk : {sizeof block, std::size_t{1}}) {
        while (true) {
            const ssize_t n = ::write(fd, block, chunk);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
    }
    ::fsync(fd);
    ::close(fd);
    return total;
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        mnt_ = dir_.file("mnt");
        ASSERT_EQ(mkdir(mnt_.c_str(), 0755), 0);
        if (!fs_.Mount(mnt_, dir_.path(), 512 * 1024))
            GTEST_SKIP() << "no small file system can be made here (" << fs_.Tried() << ")";
        Reopen();
    }
    void TearDown() override {
        env_.reset();
        fs_.Unmount();
    }

    // The platform with its store on the small file system; a new one as the next run of
    // the tool would open it.
    void Reopen() {
        env_.reset();
        platform::EnvOptions options;
        options.registryDir = RegistryDir();
        options.acp = platform::CodePage::Utf8;
        env_ = platform::NewPosixEnv(std::move(options));
    }
    std::string RegistryDir() const { return mnt_ + "/registry"; }
    platform::Env& Env() { return *env_; }
    reg::Registry& Reg() { return env_->Registry(); }

    TempDir dir_;
    std::string mnt_;
    SmallFileSystem fs_;
    std::unique_ptr<platform::Env> env_;
};

// Runs f; the message of the Exception it raised, or nothing.
template <class F>
std::optional<std::string> Raised(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

TEST_F(FullDisk, ProfileWriteIsRefusedAndTheOldFileStays) {
    const std::string path = mnt_ + "/quilltool.ini";
    std::string before = "[Entry01]\r\nDriverDesc=Card\r\n[Entry99]\r\nDriverDesc$=old\r\n";
    for (int i = 0; i < 40; ++i) before += "Key" + std::to_string(i) + "=" + std::string(60, 'v') + "\r\n";
    WriteFileBytes(path, before);
    ASSERT_GT(Fill(mnt_ + "/filler"), 0u) << fs_.Kind();
    const std::vector<std::string> entries = Entries(mnt_);

    storage::TIniFile ini(Env(), path);
    EXPECT_EQ(Raised([&] { ini.WriteKeyText("Entry99", "DriverDesc$", "a new and longer name"); }), WriteError(path));
    EXPECT_EQ(Raised([&] { ini.WriteKeyInteger("Entry99", "Display.DVDMax", 1); }), WriteError(path));
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(Entries(mnt_), entries) << "a temp file stayed behind";
    EXPECT_EQ(ini.ReadKeyText("Entry99", "DriverDesc$", ""), "old");

    // Room again: the same write lands.
    ASSERT_EQ(unlink((mnt_ + "/filler").c_str()), 0);
    ASSERT_NO_THROW(ini.WriteKeyText("Entry99", "DriverDesc$", "a new and longer name"));
    EXPECT_EQ(Env().ProfileRead("Entry99", "DriverDesc$", "", 2048, path), "a new and longer name");
}

TEST_F(FullDisk, RegistryWriteFailsWithItsMessageAndTheStoreKeepsTheOldValues) {
    {
        storage::TMyRegistry r(Env());
        r.SetRoot(reg::kLocalMachine);
        r.EnsureKey(kDevice);
        ASSERT_TRUE(r.OpenExistingKey(kDevice));
        r.WriteStringValue("DriverDesc", "Old card");
        for (int i = 0; i < 11; ++i) r.WriteIntegerValue("Value" + std::to_string(i), i);
    }
    ASSERT_GT(Fill(mnt_ + "/filler"), 0u) << fs_.Kind();

    // Small writes may still find room in the store's own files; each either lands whole
    // or fails with the message, and then nothing of it is there.
    std::int32_t counter = 0;
    std::optional<std::string> failure;
    for (std::int32_t i = 1; i <= 300 && !failure; ++i) {
        storage::TMyRegistry r(Env());
        r.SetRoot(reg::kLocalMachine);
        ASSERT_TRUE(r.OpenExistingKey(kDevice));
        failure = Raised([&] { r.WriteIntegerValue("Counter" + std::to_string(i % 50), i); });
        if (!failure) {
            ASSERT_EQ(r.ReadIntegerValue("Counter" + std::to_string(i % 50)), i);
            counter = i;
        } else {
            EXPECT_EQ(*failure, SetError("Counter" + std::to_string(i % 50)));
            EXPECT_NE(r.ReadIntegerSafe("Counter" + std::to_string(i % 50)), i);
        }
    }
    // A value larger than the whole disk never fits.
    {
        storage::TMyRegistry r(Env());
        r.SetRoot(reg::kLocalMachine);
        ASSERT_TRUE(r.OpenExistingKey(kDevice));
        EXPECT_EQ(Raised([&] { r.WriteStringValue("Big", std::string(1024 * 1024, 'b')); }), SetError("Big"));
        // A new key may or may not find room.
        const std::string deep = kDevice + "\\Display\\" + std::string(200, 'k');
        if (const auto e = Raised([&] { r.EnsureKey(deep); })) {
            EXPECT_EQ(*e, "キー " + deep + " の作成に失敗しました");
        }
    }

    // On the full disk, the store opens afresh and holds every value that was written.
    const auto check = [&] {
        Reopen();
        storage::TMyRegistry r(Env());
        r.SetRoot(reg::kLocalMachine);
        ASSERT_TRUE(r.OpenExistingKey(kDevice));
        EXPECT_EQ(r.ReadStringValue("DriverDesc"), "Old card");
        for (int i = 0; i < 11; ++i) EXPECT_EQ(r.ReadIntegerValue("Value" + std::to_string(i)), i);
        if (counter > 0) {
            EXPECT_EQ(r.ReadIntegerValue("Counter" + std::to_string(counter % 50)), counter);
        }
        EXPECT_EQ(r.ReadStringValue("Big"), "");
    };
    check();
    EXPECT_TRUE(failure) << "300 writes fitted on a full disk";

    // An import that does not fit changes nothing and says so; an export (the first run's
    // backup) that does not fit leaves no file behind.
    Reopen();
    const testing_support::Snapshot before = testing_support::TakeAll(Reg());
    std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE" + kDevice + "]\r\n";
    for (int i = 0; i < 2000; ++i) text += "\"Imported" + std::to_string(i) + "\"=\"" + std::string(100, 'i') + "\"\r\n";
    WriteFileBytes(dir_.file("import.reg"), text);
    const std::string out = dir_.file("import.out");
    EXPECT_EQ(hardening::WaitChild(hardening::StartRegedit(RegistryDir(), {"/S", dir_.file("import.reg")}, out)), 1) << ReadFileBytes(out);
    EXPECT_NE(ReadFileBytes(out).find("レジストリは変更されていません"), std::string::npos) << ReadFileBytes(out);
    EXPECT_EQ(testing_support::Dump(testing_support::TakeAll(Reg())), testing_support::Dump(before));
    // Closing the store emptied its log and so gave room back: full again for the export.
    Fill(mnt_ + "/filler2");
    const std::string backup = mnt_ + "/quilltool.reg";
    regedit::RegError error;
    EXPECT_FALSE(regedit::ExportKeyToFile(Reg(), backup, "HKEY_LOCAL_MACHINE" + kDevice, &error, Env().Acp(),
                                          regedit::RegFormat::Unicode));
    EXPECT_NE(error.message.find("書き込めません"), std::string::npos) << error.message;
    EXPECT_EQ(Entries(mnt_), (std::vector<std::string>{"filler", "filler2", "registry"}));
    std::printf("full %s: %d small store writes still fitted before the first refusal\n", fs_.Kind().c_str(), counter);

    // With room again the store is sound and takes writes.
    ASSERT_EQ(unlink((mnt_ + "/filler").c_str()), 0);
    ASSERT_EQ(unlink((mnt_ + "/filler2").c_str()), 0);
    check();
    {
        storage::TMyRegistry r(Env());
        r.SetRoot(reg::kLocalMachine);
        ASSERT_TRUE(r.OpenExistingKey(kDevice));
        ASSERT_NO_THROW(r.WriteStringValue("Big", std::string(100 * 1024, 'b')));
    }
    Reopen();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((mnt_ + "/registry/machine.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string integrity;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
        },
        &integrity, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(integrity, "ok");
}

// A file system mounted read-only refuses both; the profile file still reads. (The store
// cannot be opened at all there: it needs its shared-memory file beside the database.)
TEST_F(FullDisk, ReadOnlyFileSystemRefusesWritesAndChangesNothing) {
    const std::string path = mnt_ + "/quilltool.ini";
    const std::string before = "[Entry99]\r\nDriverDesc$=old\r\n";
    WriteFileBytes(path, before);
    {
        storage::TMyRegistry r(Env());
        r.SetRoot(reg::kLocalMachine);
        r.EnsureKey(kDevice);
        ASSERT_TRUE(r.OpenExistingKey(kDevice));
        r.WriteIntegerValue("Display.DVDMax", 1);
    }
    Reopen();
    if (!fs_.Remount(true)) GTEST_SKIP() << "the " << fs_.Kind() << " cannot be made read-only here";

    storage::TIniFile ini(Env(), path);
    EXPECT_EQ(Raised([&] { ini.WriteKeyText("Entry99", "DriverDesc$", "new"); }), WriteError(path));
    EXPECT_EQ(ini.ReadKeyText("Entry99", "DriverDesc$", ""), "old");
    EXPECT_EQ(ReadFileBytes(path), before);

    // Every open asks for full access, which a read-only store cannot give: the key opens
    // like a missing one, and a write says so in the tool's words.
    storage::TMyRegistry r(Env());
    r.SetRoot(reg::kLocalMachine);
    EXPECT_FALSE(r.OpenExistingKey(kDevice));
    EXPECT_EQ(Raised([&] { r.WriteIntegerValue("Display.DVDMax", 2); }), SetError("Display.DVDMax"));
    EXPECT_EQ(Raised([&] { r.EnsureKey(kDevice + "\\Display"); }), "キー " + kDevice + "\\Display の作成に失敗しました");
    Reopen();

    ASSERT_TRUE(fs_.Remount(false));
    EXPECT_EQ(testing_support::GetValue(Reg(), reg::kLocalMachine, kDevice.substr(1), "Display.DVDMax").data,
              testing_support::Dword(1));
    EXPECT_FALSE(testing_support::KeyExists(Reg(), reg::kLocalMachine, kDevice.substr(1) + "\\Display"));
    EXPECT_EQ(ReadFileBytes(path), before);
}

// A read-only folder refuses a change of the profile file and the making of a new one; a
// read-only store refuses every write. Nothing changes.
TEST(ReadOnlyPlaces, ProfileFolderAndStoreRefuseWithTheToolsMessages) {
    testing_support::TestEnv registry;
    TempDir dir;
    const std::string folder = dir.file("tool");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/quilltool.ini";
    const std::string before = "[Entry99]\r\nDriverDesc$=old\r\n";
    WriteFileBytes(path, before);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    storage::TIniFile ini(registry.env(), path);
    EXPECT_EQ(Raised([&] { ini.WriteKeyText("Entry99", "DriverDesc$", "new"); }), WriteError(path));
    storage::TIniFile fresh(registry.env(), folder + "/other.ini");
    EXPECT_EQ(Raised([&] { fresh.WriteKeyInteger("Entry99", "TimeSource", 1); }), WriteError(folder + "/other.ini"));
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"quilltool.ini"});

    {
        storage::TMyRegistry r(registry.env());
        r.SetRoot(reg::kLocalMachine);
        r.EnsureKey(kDevice);
        ASSERT_TRUE(r.OpenExistingKey(kDevice));
        r.WriteIntegerValue("Display.DVDMax", 1);
    }
    registry.Reopen();
    ASSERT_EQ(chmod((registry.dir() + "/machine.db").c_str(), 0444), 0);
    storage::TMyRegistry r(registry.env());
    r.SetRoot(reg::kLocalMachine);
    EXPECT_FALSE(r.OpenExistingKey(kDevice));
    EXPECT_EQ(Raised([&] { r.WriteIntegerValue("Display.DVDMax", 2); }), SetError("Display.DVDMax"));
    EXPECT_EQ(Raised([&] { r.EnsureKey(kDevice + "\\Display"); }), "キー " + kDevice + "\\Display の作成に失敗しました");
    r.DeleteKeyTree(kDevice);
    EXPECT_EQ(testing_support::GetValue(registry.registry(), reg::kLocalMachine, kDevice.substr(1), "Display.DVDMax").data,
              testing_support::Dword(1));
}

}  // namespace
