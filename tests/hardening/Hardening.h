#pragma once
// Helpers of the hardening tests: the easy page's real apply without a window, and the real
// quill-regedit started as a child process.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "pages/Pages.h"
#include "platform/Env.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"
#include "support/ChildProcess.h"
#include "support/FakeView.h"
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

// The easy page's own apply of card: the card as the one profile, picked in the card list,
// the question answered Yes. Where it writes is the product's settings key and [Entry99]
// of the profile file at t.iniPath; t names them for the tests' own reads.
inline void ApplyEasyPage(platform::Env& env, const ApplyTarget& t, const Card& card) {
    using storage::kProfileSettings;
    testing_support::FakeView view;
    pages::TPages pages(env, view);
    pages.FIniFileName = t.iniPath;
    storage::TProfileEntry& profile = pages.FProfiles[1];
    profile.Name = card.name;
    profile.Index = 1;
    for (std::size_t i = 0; i < kProfileSettings.size(); ++i) profile.*kProfileSettings[i].Field = card.values[i];
    view.items[pages::TListId::ComboVGA] = {card.name};
    view.selected[pages::TListId::ComboVGA] = 0;
    pages.ApplyEasyPage();
    // The question and the report of success: anything else is no whole apply.
    if (view.boxes.size() != 2 || view.boxes[1] != "設定しました")
        throw std::runtime_error("the apply did not ask and report: " +
                                 (view.boxes.empty() ? std::string("no box") : view.boxes.back()));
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
