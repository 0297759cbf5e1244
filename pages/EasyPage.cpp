// The easy setup page: pick a card profile, apply its values to the device key.
#include <string_view>

#include "pages/PageKeys.h"
#include "pages/Pages.h"
#include "storage/IniFile.h"
#include "storage/Registry.h"

namespace pages {

using resources::StrId;
using storage::TProfileEntry;

namespace {
// Index i of this array pairs with section i of kChoiceListSections; the static_assert checks only
// that the counts match, not the order.
constexpr TListId kChoiceLists[] = {TListId::ComboPerformanceClass, TListId::ComboBobWeave,
                                    TListId::ComboSurfaceFlipMode, TListId::ComboSurfaceFlipPosition};
static_assert(std::size(kChoiceLists) == storage::kChoiceListSections.size());
}  // namespace

void TPages::LoadProfileFile() {
    storage::TIniFile ini(FEnv, FIniFileName);
    storage::LoadProfiles(ini, FProfiles);
    for (std::size_t i = 0; i < storage::kChoiceListSections.size(); ++i) {
        FView.AppendItems(kChoiceLists[i], storage::LoadChoiceList(ini, storage::kChoiceListSections[i]));
    }
}

int TPages::FindProfileIndex(const std::string& name) const { return storage::FindProfileIndex(FProfiles, name); }

void TPages::FillCardList() {
    // Sorted like the platform's sorted list: an equal name goes after the ones already there.
    std::vector<std::string> shown = FView.Items(TListId::ComboVGA);
    // Profiles with an empty name are skipped.
    for (const TProfileEntry& entry : FProfiles) {
        if (entry.Name.empty()) continue;
        std::size_t lo = 0, hi = shown.size();
        // This is an upper-bound search. Inserting B into A, C: mid=1, B<C gives hi=1; mid=0, B<A
        // is false, so lo=1. B lands at position 1, and an equal name goes after its match.
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (FView.CompareNames(entry.Name, shown[mid]) < 0) hi = mid;
            else lo = mid + 1;
        }
        FView.InsertItem(TListId::ComboVGA, static_cast<int>(lo), entry.Name);
        // The local copy is updated in step with the list, so the next search sees the new item
        // without reading the list again.
        shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(lo), entry.Name);
    }
}

void TPages::LoadEasyPage() {
    storage::TMyRegistry reg(FEnv);
    reg.SetRoot(platform::reg::kLocalMachine);
    reg.OpenExistingKey(kSettingsKey);
    const std::string current = reg.ReadStringValue("EasySetting");
    const std::vector<std::string> items = FView.Items(TListId::ComboVGA);
    int position = 0;
    // Matching here is by exact bytes, while the sort above used CompareNames, which ignores case.
    if (FindProfileIndex(current) >= 0) {
        // The found profile by its name among the list's items, not by its section number.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i] == current) {
                position = static_cast<int>(i);
                break;
            }
        }
    }
    // An unknown or empty EasySetting selects position 0; an empty list selects nothing.
    FView.SetItemIndex(TListId::ComboVGA, items.empty() ? -1 : position);
    reg.CloseCurrentKey();
}

void TPages::ApplyEasyPage() {
    const int selected = FView.ItemIndex(TListId::ComboVGA);
    const int n = selected < 0 ? -1 : FindProfileIndex(FView.Items(TListId::ComboVGA)[static_cast<std::size_t>(selected)]);
    // A rejected selection covers nothing selected, a name with no profile, and the profile at
    // index 0.
    if (n <= 0) {
        Show(StrId::MsgBadSelection, TMsgKind::Warning, TMsgButtons::Ok);
        return;
    }
    if (Show(StrId::MsgConfirmChange, TMsgKind::Information, TMsgButtons::YesNo) != kIdYes) return;

    storage::TMyRegistry reg(FEnv);
    reg.SetRoot(platform::reg::kLocalMachine);
    storage::TIniFile ini(FEnv, FIniFileName);
    const std::string last = storage::EntrySectionName(storage::kLastProfileNumber);

    reg.DeleteKeyTree(kDisplayKey);
    // The device key is created if it is missing; it is then opened for the writes below.
    reg.EnsureKey(kDeviceKey);
    reg.OpenExistingKey(kDeviceKey);

    const TProfileEntry& p = FProfiles[static_cast<std::size_t>(n)];
    reg.WriteStringValue("DriverDesc", p.Name);
    // The registry value is named DriverDesc, and the ini key DriverDesc$.
    ini.WriteKeyText(last, "DriverDesc$", p.Name);
    for (const storage::TProfileSetting& setting : storage::kProfileSettings) {
        if (std::string_view(setting.Name) == "TimeSource") continue;  // registry only, below
        // Each setting is read through its member pointer. The registry write goes through
        // WriteIntegerIfValid, while the ini write is unconditional.
        reg.WriteIntegerIfValid(setting.Name, p.*setting.Field);
        ini.WriteKeyInteger(last, setting.Name, p.*setting.Field);
    }
    reg.CloseCurrentKey();

    reg.OpenExistingKey(kSchedulerKey);
    reg.WriteIntegerIfValid("TimeSource", p.TimeSource);
    reg.CloseCurrentKey();

    Show(StrId::MsgDone, TMsgKind::Information, TMsgButtons::Ok);
}

}  // namespace pages
