// Writers killed at random moments: an apply through the storage layer, and the registry
// editor's silent import. After every kill the store opens, the profile file parses, and
// every value is whole: an apply leaves each value its old or its new text, in write order;
// an import leaves all of it or none.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Hardening.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "regedit/RegImport.h"
#include "storage/Errors.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"
#include "support/Installation.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace reg = platform::reg;
using hardening::ApplyTarget;
using hardening::Card;
using hardening::Clock;
using testing_support::ReadFileBytes;
using storage::Exception;
using storage::kProfileSettings;
using testing_support::TempDir;
using testing_support::TestEnv;
using testing_support::WriteFileBytes;

namespace {

constexpr auto kTimeBudget = std::chrono::seconds(18);
constexpr int kMaxRounds = 400;

const Card kCardA{"Card A", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
const Card kCardB{"Card B 設定", {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012}};
const Card* const kCards[2] = {&kCardA, &kCardB};

// Hidden files a killed profile-file write left in the folder.
int TempFilesIn(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] == '.' && std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return n;
}

// The profile file with [Entry99] holding, for each of its keys in the easy page's write
// order, the text of the card whose label stands at that key (0: A, 1: B).
std::string ProfileText(const std::vector<int>& fileLabels) {
    std::string text = "[Entry01]\r\nDriverDesc=Some card\r\nDisplay.DVDMax=1\r\n\r\n[Entry99]\r\n";
    std::size_t k = 0;
    text += "DriverDesc$=" + kCards[fileLabels[k++]]->name + "\r\n";
    for (std::size_t i = 0; i < kProfileSettings.size(); ++i) {
        if (hardening::IsTimeSource(kProfileSettings[i].Name)) continue;
        text += std::string(kProfileSettings[i].Name) + "=" + std::to_string(kCards[fileLabels[k++]]->values[i]) + "\r\n";
    }
    return text + "\r\n[PerformanceClass]\r\nItem00=0 Software\r\n";
}

// What a killed apply left, in write order: for each write the card it holds (0: A, 1: B),
// or a description of what is wrong.
struct Observed {
    std::vector<int> labels;      // every write, in order
    std::vector<int> fileLabels;  // the profile-file writes among them
    std::string problem;
};

Observed Observe(TestEnv& env, const ApplyTarget& t) {
    env.Reopen();  // a fresh connection, as the next run of the tool would open it
    Observed o;
    const auto label = [&](const auto& value, const auto& a, const auto& b, const std::string& what) {
        const int l = value == a ? 0 : value == b ? 1 : -1;
        if (l < 0 && o.problem.empty()) o.problem = what + " holds neither card's value";
        o.labels.push_back(l < 0 ? 0 : l);
        return l < 0 ? 0 : l;
    };
    try {
        storage::TMyRegistry r(env.env());
        r.SetRoot(reg::kLocalMachine);
        if (!r.OpenExistingKey(t.DeviceKey())) {
            o.problem = "the device key does not open";
            return o;
        }
        storage::TIniFile ini(env.env(), t.iniPath);
        label(r.ReadStringValue("DriverDesc"), kCardA.name, kCardB.name, "DriverDesc");
        o.fileLabels.push_back(label(ini.ReadKeyText(t.section, "DriverDesc$", "(missing)"), kCardA.name, kCardB.name,
                                     "[Entry99] DriverDesc$"));
        for (std::size_t i = 0; i < kProfileSettings.size(); ++i) {
            const std::string name = kProfileSettings[i].Name;
            if (hardening::IsTimeSource(name.c_str())) continue;
            label(r.ReadIntegerValue(name), kCardA.values[i], kCardB.values[i], name);
            o.fileLabels.push_back(label(ini.ReadKeyInteger(t.section, name, INT_MIN), kCardA.values[i],
                                         kCardB.values[i], "[Entry99] " + name));
        }
        r.CloseCurrentKey();
        if (!r.OpenExistingKey(t.SchedulerKey())) {
            o.problem = "the scheduler key does not open";
            return o;
        }
        label(r.ReadIntegerValue("TimeSource"), kCardA.values[11], kCardB.values[11], "TimeSource");
    } catch (const Exception& e) {
        o.problem = e.what();
    }
    return o;
}

class KilledWriter : public ::testing::Test {
protected:
    void SetUp() override {
        target.settingsKey = "\\" + testing_support::kSettingsKeyPath;
        target.iniPath = dir.file("quilltool.ini");
        testing_support::CreateKey(registry.registry(), reg::kLocalMachine, testing_support::kSchedulerKeyPath);
        WriteFileBytes(target.iniPath, ProfileText(std::vector<int>(12, 0)));
    }

    TestEnv registry;
    TempDir dir;
    ApplyTarget target;
};

TEST_F(KilledWriter, ApplyKilledAnywhereLeavesEveryValueOldOrNewInWriteOrder) {
    hardening::ApplyEasyPage(registry.env(), target, kCardA);
    const Observed seeded = Observe(registry, target);
    ASSERT_EQ(seeded.problem, "");
    ASSERT_EQ(ReadFileBytes(target.iniPath), ProfileText(seeded.fileLabels));

    // One apply's time sets the range of the kill moments.
    registry.Reopen();
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) hardening::ApplyEasyPage(registry.env(), target, *kCards[(i + 1) % 2]);
    const auto oneApply = (Clock::now() - t0) / 3;
    const int maxDelayUs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(oneApply * 3).count()) + 1000;

    std::mt19937 rng(std::random_device{}());
    int rounds = 0, midApply = 0, changed = 0, leftTemps = 0;
    std::vector<int> last = Observe(registry, target).labels;
    const std::string failureFile = dir.file("child-failure.txt");
    const std::string display = target.DisplayKey().substr(1);
    const auto start = Clock::now();
    while (rounds < kMaxRounds && Clock::now() - start < kTimeBudget) {
        ++rounds;
        // The child goes on with the apply that was under way: the card of the first write.
        const int first = last.front();
        registry.Reopen();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                for (int k = first;; k ^= 1) {
                    // The product fills the display subkey again; each apply deletes it.
                    testing_support::PutValue(registry.registry(), reg::kLocalMachine, display + "\\Overlay\\Modes", "Mode",
                                              reg::kRegDword, testing_support::Dword(3));
                    hardening::ApplyEasyPage(registry.env(), target, *kCards[k]);
                }
            } catch (const std::exception& e) {
                WriteFileBytes(failureFile, e.what());
            }
            _exit(3);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxDelayUs)(rng)));
        kill(pid, SIGKILL);
        const int status = hardening::WaitChild(pid);
        ASSERT_EQ(status, 128 + SIGKILL) << "the writer ended by itself: " << ReadFileBytes(failureFile);

        const Observed o = Observe(registry, target);
        ASSERT_EQ(o.problem, "") << "round " << rounds;
        ASSERT_EQ(ReadFileBytes(target.iniPath), ProfileText(o.fileLabels)) << "round " << rounds;
        int switches = 0;
        for (std::size_t i = 1; i < o.labels.size(); ++i) switches += o.labels[i] != o.labels[i - 1];
        ASSERT_LE(switches, 1) << "round " << rounds << ": a later write landed while an earlier one did not";
        if (switches == 1) ++midApply;
        if (o.labels != last) ++changed;
        if (TempFilesIn(dir.path()) > 0) ++leftTemps;
        last = o.labels;

        // What the killed deletion left of the display subkey goes at the next try.
        storage::TMyRegistry r(registry.env());
        r.SetRoot(reg::kLocalMachine);
        r.DeleteKeyTree(target.DisplayKey());
        ASSERT_FALSE(testing_support::KeyExists(registry.registry(), reg::kLocalMachine, display)) << "round " << rounds;
    }

    // A whole apply after all this lands, deletes the display subkey the product filled
    // again, and clears what killed file writes left behind.
    registry.Reopen();
    testing_support::PutValue(registry.registry(), reg::kLocalMachine, display + "\\Overlay", "Mode", reg::kRegDword,
                              testing_support::Dword(3));
    registry.Reopen();
    hardening::ApplyEasyPage(registry.env(), target, kCardB);
    EXPECT_FALSE(testing_support::KeyExists(registry.registry(), reg::kLocalMachine, display));
    const Observed done = Observe(registry, target);
    EXPECT_EQ(done.problem, "");
    EXPECT_EQ(done.labels, std::vector<int>(done.labels.size(), 1));
    EXPECT_EQ(TempFilesIn(dir.path()), 0);
    EXPECT_GE(rounds, 20);
    RecordProperty("rounds", rounds);
    RecordProperty("kills_mid_apply", midApply);
    std::printf("apply kills: %d rounds in %.1f s; one apply took %.1f ms; %d rounds changed something; %d found "
                "an apply half done (new values up to a write, old ones after it); %d found a temp file of a killed "
                "profile write\n",
                rounds, std::chrono::duration<double>(Clock::now() - start).count(),
                std::chrono::duration<double, std::milli>(oneApply).count(), changed, midApply, leftTemps);
}

// ---- the registry editor's import ---------------------------------------------------------

// A file that replaces the whole tree: the tree's deletion, then keys and values that tell
// the two files apart in every value.
std::string ImportFile(char label, int keys, int values) {
    std::string text = "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\Hardening\\Tree]\r\n\r\n";
    char buf[64];
    for (int k = 0; k < keys; ++k) {
        std::snprintf(buf, sizeof buf, "Key%03d", k);
        text += "[HKEY_LOCAL_MACHINE\\Software\\Hardening\\Tree\\" + std::string(buf) + "]\r\n";
        for (int v = 0; v < values; ++v) {
            std::snprintf(buf, sizeof buf, "\"Value%03d\"=\"%c-%d-%d\"\r\n", v, label, k, v);
            text += buf;
        }
        std::snprintf(buf, sizeof buf, "\"Number\"=dword:%08x\r\n", (label == 'A' ? 0x1000 : 0x2000) + k);
        text += buf;
        if (label == 'A') text += "\"OnlyInA\"=hex:01,02,03\r\n";
        text += "\r\n";
    }
    return text;
}

TEST(KilledImport, ImportKilledAnywhereLeavesAllOrNothing) {
    TestEnv registry;
    TempDir dir;
    const reg::HKey HKLM = reg::kLocalMachine;
    const std::string files[2] = {dir.file("a.reg"), dir.file("b.reg")};
    WriteFileBytes(files[0], ImportFile('A', 60, 60));
    WriteFileBytes(files[1], ImportFile('B', 60, 60));
    testing_support::Put(registry.registry(), HKLM, "Software\\Hardening", "Outside", reg::kRegSz, testing_support::Sz("stays"));

    std::string states[2];
    regedit::RegError error;
    for (int i : {1, 0}) {
        ASSERT_TRUE(regedit::ImportFile(registry.registry(), files[i], &error, registry.acp())) << regedit::Describe(error);
        states[i] = testing_support::Dump(testing_support::Take(registry.registry(), HKLM, "Software\\Hardening"));
    }
    ASSERT_NE(states[0], states[1]);
    registry.Reopen();

    // One whole run of the program sets the range of the kill moments.
    const std::string out = dir.file("out.txt");
    auto t0 = Clock::now();
    ASSERT_EQ(hardening::WaitChild(hardening::StartRegedit(registry.dir(), {"/S", files[1]}, out)), 0) << ReadFileBytes(out);
    const auto oneRun = Clock::now() - t0;
    int current = 1;
    const int maxDelayUs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(oneRun * 13 / 10).count());

    std::mt19937 rng(std::random_device{}());
    int rounds = 0, killedRunning = 0, killedBeforeCommit = 0, finished = 0;
    const auto start = Clock::now();
    while (rounds < kMaxRounds && Clock::now() - start < kTimeBudget) {
        ++rounds;
        const int next = 1 - current;
        const pid_t pid = hardening::StartRegedit(registry.dir(), {"/S", files[next]}, out);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxDelayUs)(rng)));
        kill(pid, SIGKILL);
        const int status = hardening::WaitChild(pid);
        ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << "status " << status << ": " << ReadFileBytes(out);

        registry.Reopen();
        const std::string now = testing_support::Dump(testing_support::Take(registry.registry(), HKLM, "Software\\Hardening"));
        ASSERT_TRUE(now == states[0] || now == states[1]) << "round " << rounds << ": a torn import\n" << now;
        const int state = now == states[0] ? 0 : 1;
        if (status == 0) {
            ++finished;
            ASSERT_EQ(state, next) << "round " << rounds << ": the program said done, the store is unchanged";
        } else {
            ++killedRunning;
            if (state == current) ++killedBeforeCommit;
        }
        current = state;
    }
    EXPECT_GE(rounds, 10);
    RecordProperty("rounds", rounds);
    std::printf("import kills: %d rounds in %.1f s; one run took %.0f ms; %d killed while running (%d before "
                "the commit, %d after it), %d finished first\n",
                rounds, std::chrono::duration<double>(Clock::now() - start).count(),
                std::chrono::duration<double, std::milli>(oneRun).count(), killedRunning, killedBeforeCommit,
                killedRunning - killedBeforeCommit, finished);
}

}  // namespace
