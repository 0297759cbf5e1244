// Two tools applying and the registry editor importing, all at once, against one store
// and one profile file: nobody sees a lock as a failure, and no write is lost.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "Hardening.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "storage/Errors.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"
#include "support/Installation.h"
#include "support/ProductKeys.h"
#include "support/RedirectedEnv.h"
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

// The writers and the import loop each stop at start plus this span; after that, each child gets
// up to 30 s more in WaitChild before the wait gives up.
constexpr auto kWriting = std::chrono::seconds(12);
// Two forked writers, each with its own target, while the parent acts as the third writer by
// running the registry editor's import.
constexpr int kWriters = 2;
// One parent key for both writers' settings keys and the import's key, so all three write inside
// one tree of the shared store.
const std::string kBase = "Software\\Hardening\\Concurrent";

// Each writer is an installation of its own: its profile file beside the other's in one
// folder, and its settings key in the shared store (the product's key path redirected).
ApplyTarget TargetOf(int who, const std::string& folder) {
    ApplyTarget t;
    // The leading backslash is part of the key path; where a path without it is needed, callers
    // drop the first character with substr(1).
    t.settingsKey = "\\" + kBase + "\\Tool" + std::to_string(who);
    t.iniPath = folder + "/quilltool" + std::to_string(who) + ".ini";
    return t;
}

// The card depends only on writer and round, so the parent can rebuild a writer's last card from
// the round count in its report file.
Card CardOf(int who, long round) {
    Card c;
    c.name = "Tool " + std::to_string(who) + " round " + std::to_string(round);
    // Round 3 gives 300, 301, 302 and so on, so value 11 is 311, which Missing expects under
    // TimeSource in the scheduler key.
    for (std::size_t i = 0; i < c.values.size(); ++i) c.values[i] = static_cast<std::int32_t>(round * 100 + i);
    return c;
}

// What of the card is not where the apply put it, or empty.
std::string Missing(platform::Env& env, const ApplyTarget& t, const Card& card) {
    // Each check that fails appends the name of the value that differs, so an empty result means
    // every value matched the card.
    std::string missing;
    storage::TMyRegistry r(env);
    r.SetRoot(reg::kLocalMachine);
    storage::TIniFile ini(env, t.iniPath);
    // A storage exception is folded into the returned text, so the writer counts it as a lost
    // write instead of letting it escape.
    try {
        r.OpenExistingKey(t.DeviceKey());
        if (r.ReadStringValue("DriverDesc") != card.name) missing += " DriverDesc";
        if (ini.ReadKeyText(t.section, "DriverDesc$", "") != card.name) missing += " [" + t.section + "] DriverDesc$";
        for (std::size_t i = 0; i < kProfileSettings.size(); ++i) {
            const std::string name = kProfileSettings[i].Name;
            // Settings that IsTimeSource picks are skipped here; TimeSource is checked under the
            // scheduler key instead, against values[11].
            if (hardening::IsTimeSource(name.c_str())) continue;
            if (r.ReadIntegerValue(name) != card.values[i]) missing += " " + name;
            // INT_MIN as the default makes a key that is absent from the profile file count as
            // missing.
            if (ini.ReadKeyInteger(t.section, name, INT_MIN) != card.values[i]) missing += " [" + t.section + "] " + name;
        }
        r.CloseCurrentKey();
        r.OpenExistingKey(t.SchedulerKey());
        if (r.ReadIntegerValue("TimeSource") != card.values[11]) missing += " TimeSource";
    } catch (const Exception& e) {
        missing += std::string(" (") + e.what() + ")";
    }
    return missing;
}

// Each import writes Counter and 300 string values, Value000 to Value299, all of them naming the
// round.
std::string ImportText(long round) {
    char buf[96];
    std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + kBase + "\\Import]\r\n";
    // With round 26, this gives dword:0000001a.
    std::snprintf(buf, sizeof buf, "\"Counter\"=dword:%08lx\r\n", round);
    text += buf;
    for (int v = 0; v < 300; ++v) {
        std::snprintf(buf, sizeof buf, "\"Value%03d\"=\"round %ld\"\r\n", v, round);
        text += buf;
    }
    return text;
}

TEST(Concurrency, TwoAppliesAndAnImportAtOnceLoseNothingAndFailNothing) {
    TestEnv registry;
    TempDir dir;
    const std::string& folder = dir.path();
    for (int who = 0; who < kWriters; ++who) {
        // [Entry01] lies outside the section the apply writes, and the final check expects it
        // untouched.
        WriteFileBytes(TargetOf(who, folder).iniPath, "[Entry01]\r\nDriverDesc=Some card\r\n");
        // The scheduler key is created first because Missing reads it with OpenExistingKey.
        testing_support::CreateKey(registry.registry(), reg::kLocalMachine, TargetOf(who, folder).SchedulerKey().substr(1));
    }
    registry.Reopen();

    const auto start = Clock::now();
    const auto stop = start + kWriting;
    pid_t writers[kWriters];
    for (int who = 0; who < kWriters; ++who) {
        writers[who] = fork();
        ASSERT_GE(writers[who], 0);
        // The parent goes on to fork the next writer, while the child runs the writer body below
        // and leaves through _exit, never returning into the test.
        if (writers[who] != 0) continue;
        // A writer: applies its own card again and again, and after each apply finds all of
        // it in place (nobody else writes there). Its last round goes to a file.
        const ApplyTarget t = TargetOf(who, folder);
        // The redirection maps the product's settings key path onto this writer's own key, so
        // ApplyEasyPage writes under Tool0 or Tool1.
        testing_support::RedirectedEnv writerEnv(registry.env(), reg::kLocalMachine, testing_support::kSettingsKeyPath,
                                                 t.settingsKey.substr(1));
        long round = 0;
        std::string failure;
        try {
            while (Clock::now() < stop && failure.empty()) {
                const Card card = CardOf(who, ++round);
                hardening::ApplyEasyPage(writerEnv, t, card);
                // The check reads through the plain environment, using the full paths in the
                // target.
                const std::string missing = Missing(registry.env(), t, card);
                if (!missing.empty()) failure = "round " + std::to_string(round) + " lost:" + missing;
            }
        } catch (const std::exception& e) {
            failure = "round " + std::to_string(round) + ": " + e.what();
        }
        // The report holds the round count on its first line and any failure text after it.
        WriteFileBytes(dir.file("writer" + std::to_string(who)), std::to_string(round) + "\n" + failure);
        // _exit ends the child without running destructors, which leaves the temp folder and the
        // store to the parent.
        _exit(failure.empty() ? 0 : 1);
    }

    // Meanwhile the registry editor imports, each time with a new counter.
    long imports = 0;
    std::vector<std::string> importFailures;
    const std::string file = dir.file("import.reg"), out = dir.file("import.out");
    while (Clock::now() < stop) {
        WriteFileBytes(file, ImportText(++imports));
        // The registry editor imports silently with /S, and its output goes to a file; a nonzero
        // status is kept together with that output.
        const int status = hardening::WaitChild(hardening::StartRegedit(registry.dir(), {"/S", file}, out), std::chrono::seconds(30));
        if (status != 0)
            importFailures.push_back("import " + std::to_string(imports) + ": status " + std::to_string(status) + ": " +
                                     ReadFileBytes(out));
    }

    long rounds[kWriters] = {};
    for (int who = 0; who < kWriters; ++who) {
        const int status = hardening::WaitChild(writers[who], std::chrono::seconds(30));
        const std::string report = ReadFileBytes(dir.file("writer" + std::to_string(who)));
        EXPECT_EQ(status, 0) << "writer " << who << ": " << report;
        // atol stops at the newline, which yields the writer's last round.
        rounds[who] = std::atol(report.c_str());
        EXPECT_GT(rounds[who], 0);
    }
    EXPECT_EQ(importFailures, std::vector<std::string>{});

    // At the end everything holds its last value.
    registry.Reopen();
    for (int who = 0; who < kWriters; ++who)
        EXPECT_EQ(Missing(registry.env(), TargetOf(who, folder), CardOf(who, rounds[who])), "") << "writer " << who;
    // A Counter equal to the import count shows that the last import survived the concurrent
    // applies.
    EXPECT_EQ(testing_support::GetValue(registry.registry(), reg::kLocalMachine, kBase + "\\Import", "Counter").data,
              testing_support::Dword(static_cast<std::uint32_t>(imports)));
    EXPECT_EQ(testing_support::GetValue(registry.registry(), reg::kLocalMachine, kBase + "\\Import", "Value299").data,
              testing_support::Sz("round " + std::to_string(imports)));
    for (int who = 0; who < kWriters; ++who)
        EXPECT_EQ(registry.env().ProfileRead("Entry01", "DriverDesc", "", 2048, TargetOf(who, folder).iniPath), "Some card");
    std::printf("concurrency: %.1f s; applies %ld and %ld, imports %ld, all without a failure\n",
                std::chrono::duration<double>(Clock::now() - start).count(), rounds[0], rounds[1], imports);
}

}  // namespace
