#pragma once
// Helpers of the hardening tests: the writes of an easy apply through the storage layer,
// and the real quill-regedit started as a child process.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"


namespace hardening {

using Clock = std::chrono::steady_clock;

// A card as the easy page applies it: the name and the twelve values in the order of
// kProfileSettings.
struct Card {
    std::string name;
    std::array<std::int32_t, 12> values{};
};

// Where an apply writes: a settings key with its device, display and scheduler keys, and
// the profile file with its last-applied section.
struct ApplyTarget {
    std::string settingsKey;  // absolute, "\..."
    std::string iniPath;
    std::string section = "Entry99";
    std::string DeviceKey() const { return settingsKey + "\\DevDB"; }
    std::string DisplayKey() const { return settingsKey + "\\DevDB\\Display"; }
    std::string SchedulerKey() const { return settingsKey + "\\Scheduler"; }
};

inline bool IsTimeSource(const char* name) { return std::string(name) == "TimeSource"; }

// The easy page's writes, in its order: each registry value, then its key in the
// profile file; "TimeSource" last, registry only.
inline void ApplyLikeEasyPage(platform::Env& env, const ApplyTarget& t, const Card& card) {
    using storage::kProfileSettings;
    storage::TMyRegistry reg(env);
    reg.SetRoot(platform::reg::kLocalMachine);
    storage::TIniFile ini(env, t.iniPath);
    reg.DeleteKeyTree(t.DisplayKey());
    reg.EnsureKey(t.DeviceKey());
    reg.OpenExistingKey(t.DeviceKey());
    reg.WriteStringValue("DriverDesc", card.name);
    ini.WriteKeyText(t.section, "DriverDesc$", card.name);
    for (std::size_t i = 0; i < kProfileSettings.size(); ++i) {
        if (IsTimeSource(kProfileSettings[i].Name)) continue;
        reg.WriteIntegerIfValid(kProfileSettings[i].Name, card.values[i]);
        ini.WriteKeyInteger(t.section, kProfileSettings[i].Name, card.values[i]);
    }
    reg.CloseCurrentKey();
    reg.OpenExistingKey(t.SchedulerKey());
    for (std::size_t i = 0; i < kProfileSettings.size(); ++i)
        if (IsTimeSource(kProfileSettings[i].Name)) reg.WriteIntegerIfValid("TimeSource", card.values[i]);
    reg.CloseCurrentKey();
}

// Starts quill-regedit with args on the store in registryDir; its standard output and
// error go to outFile.
inline pid_t StartRegedit(const std::string& registryDir, const std::vector<std::string>& args,
                          const std::string& outFile) {
    return testing_support::StartChild(testing_support::BinDir() + "/quill-regedit", args,
                                       testing_support::ChildEnvironment({"QUILL_REGISTRY_DIR=" + registryDir}),
                                       outFile);
}

using testing_support::WaitChild;

}  // namespace hardening
