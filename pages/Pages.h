#pragma once
// The tool's operations: the start-up checks, the three pages' load and apply, and Reset.
// They reach the window only through TPageView and the platform only through its Env.
#include <array>
#include <string>

#include "pages/PageView.h"
#include "platform/Env.h"
#include "resources/StringTable.h"
#include "storage/Profile.h"
#include "storage/Registry.h"

namespace pages {

class TPages {
public:
    TPages(platform::Env& env, TPageView& view) : FEnv(env), FView(view) {}

    std::array<storage::TProfileEntry, storage::kProfileCount> FProfiles{};
    std::string FIniFileName;  // ACP bytes

    // The installation checks and the first-run backup; sets FIniFileName. False when a
    // check failed: its box has been shown and the program is to end.
    bool CheckInstallation();

    void LoadProfileFile();
    int FindProfileIndex(const std::string& name) const;
    void FillCardList();
    void LoadEasyPage();
    void ApplyEasyPage();
    void LoadDetailPage();
    void ApplyDetailPage();
    void LoadModePage();
    void ApplyModePage();
    // Deletes the settings key and has the registry editor import the backup; without a
    // usable backup, warns and closes the window.
    void Reset();

    platform::Env& Env() const { return FEnv; }

private:
    // A fixed text of the string table in the ACP.
    std::string Text(resources::StrId id) const { return resources::LoadStr(id, FEnv.Acp()); }
    int Show(resources::StrId id, TMsgKind kind, TMsgButtons buttons) {
        return FView.ShowMessageBox(Text(id), kind, buttons);
    }
    std::string BackupFilePath() const;
    bool ShowStoreTrouble(const storage::TMyRegistry& reg);

    platform::Env& FEnv;
    TPageView& FView;
};

// The three tab pages and which operations belong to each.
enum class TPageId { Easy, Detail, Mode };
struct TPageOperations {
    TPageId page;
    const char* loadName;
    void (TPages::*load)();
    const char* applyName;
    void (TPages::*apply)();
};
inline constexpr TPageOperations kPageOperations[] = {
    {TPageId::Easy, "LoadEasyPage", &TPages::LoadEasyPage, "ApplyEasyPage", &TPages::ApplyEasyPage},
    {TPageId::Detail, "LoadDetailPage", &TPages::LoadDetailPage, "ApplyDetailPage", &TPages::ApplyDetailPage},
    {TPageId::Mode, "LoadModePage", &TPages::LoadModePage, "ApplyModePage", &TPages::ApplyModePage},
};
const TPageOperations& OperationsOf(TPageId page);

// The settings key as the registry editor names it: "HKEY_LOCAL_MACHINE\Software\...".
std::string SettingsKeyFullName();

}  // namespace pages
