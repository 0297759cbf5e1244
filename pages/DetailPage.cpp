// The detail settings page: four choice lists and eight flags, each one registry value.
#include "pages/PageKeys.h"
#include "pages/Pages.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"

namespace pages {

using resources::StrId;

namespace {

// Pairs a choice list with the integer value under the device key that selects its item; apply
// also uses the name as the ini key.
struct ListValue {
    TListId List;
    const char* Name;
};
constexpr ListValue kLists[] = {
    {TListId::ComboPerformanceClass, "VideoDecoder.PerformanceClass"},
    {TListId::ComboBobWeave, "VideoDecoder.BobWeave"},
    {TListId::ComboSurfaceFlipMode, "Display.SurfaceFlipMode"},
    {TListId::ComboSurfaceFlipPosition, "Display.SurfaceFlipPosition"},
};

struct FlagValue {
    TCheckId Check;
    const char* Name;
    // For example, SynchronizeFieldFlips with OnValue 7 shows checked only for a stored 7, while
    // the flags with OnValue 1 show checked for any nonzero value.
    std::int32_t OnValue;  // written when checked; also the only value shown checked when not 1
};
constexpr std::int32_t kAnyNonZero = 1;
constexpr FlagValue kDeviceFlags[] = {
    {TCheckId::CheckDSUseDisplayThread, "Display.DsUseDisplayThread", kAnyNonZero},
    {TCheckId::CheckIgnoreDownscalingCaps, "Display.IgnoreDownScalingCaps", kAnyNonZero},
    {TCheckId::CheckAlwaysNeedsColorKey, "Display.AlwaysNeedsColorKey", kAnyNonZero},
    {TCheckId::CheckInvertFlipOddEven, "Display.InvertFlipOddEven", kAnyNonZero},
    {TCheckId::CheckDVDMax, "Display.DVDMax", kAnyNonZero},
    {TCheckId::CheckSynchronizeFieldFlips, "Display.SynchronizeFieldFlips", 7},
    {TCheckId::CheckUseIgnoreDirectBob, "Display.UseIgorDirectBob", kAnyNonZero},
};
// TimeSource is stored under the scheduler key, not the device key, so it is kept out of
// kDeviceFlags and handled on its own.
constexpr FlagValue kTimeSource = {TCheckId::CheckTimeSource, "TimeSource", kAnyNonZero};

// Worked case: a stored 3 shows checked for a flag whose OnValue is 1 (3 != 0), but unchecked for
// SynchronizeFieldFlips (3 != 7).
bool ShownChecked(const FlagValue& flag, std::int32_t stored) {
    return flag.OnValue == kAnyNonZero ? stored != 0 : stored == flag.OnValue;
}

}  // namespace

void TPages::LoadDetailPage() {
    storage::TMyRegistry reg(FEnv);
    reg.SetRoot(platform::reg::kLocalMachine);
    reg.OpenExistingKey(kDeviceKey);
    for (const ListValue& list : kLists) {
        const std::int32_t code = reg.ReadIntegerValue(list.Name);
        // The stored code is looked up among the list's current items, so LoadProfileFile must
        // have filled the lists before this runs.
        FView.SetItemIndex(list.List,
                           storage::FindItemByCode(FView.Items(list.List), storage::kLastItemNumber, code, FEnv.Acp()));
    }
    for (const FlagValue& flag : kDeviceFlags) FView.SetChecked(flag.Check, ShownChecked(flag, reg.ReadIntegerSafe(flag.Name)));
    // The device key is closed before the scheduler key is opened, because TimeSource lives under
    // the scheduler key.
    reg.CloseCurrentKey();
    reg.OpenExistingKey(kSchedulerKey);
    FView.SetChecked(kTimeSource.Check, ShownChecked(kTimeSource, reg.ReadIntegerSafe(kTimeSource.Name)));
    reg.CloseCurrentKey();
}

void TPages::ApplyDetailPage() {
    // Nothing is written to the ini file or the registry unless the user answers Yes.
    if (Show(StrId::MsgConfirmChange, TMsgKind::Information, TMsgButtons::YesNo) != kIdYes) return;
    {
        storage::TIniFile ini(FEnv, FIniFileName);
        // Every value is also recorded in the ini section of the last profile number, next to the
        // registry.
        const std::string last = storage::EntrySectionName(storage::kLastProfileNumber);
        storage::TMyRegistry reg(FEnv);
        reg.SetRoot(platform::reg::kLocalMachine);
        // The Display subtree under the device key is removed before the device key's values are
        // rewritten.
        reg.DeleteKeyTree(kDisplayKey);
        reg.OpenExistingKey(kDeviceKey);

        for (const ListValue& list : kLists) {
            std::int32_t code = -1;
            std::string description;
            const int selected = FView.ItemIndex(list.List);
            const std::string text =
                selected < 0 ? std::string() : FView.Items(list.List)[static_cast<std::size_t>(selected)];
            storage::ParseItemCode(text, code, description, FEnv.Acp());
            // Only the performance class list stores its description, as DriverDesc$ in the ini
            // file; the registry gets no description here.
            if (list.List == TListId::ComboPerformanceClass) ini.WriteKeyText(last, "DriverDesc$", description);
            ini.WriteKeyInteger(last, list.Name, code);
            reg.WriteIntegerValue(list.Name, code);
        }
        auto writeFlag = [&](const FlagValue& flag) {
            // Checked writes OnValue and unchecked writes 0, so a stored 3 that loaded as checked
            // is saved back as 1.
            const std::int32_t number = FView.Checked(flag.Check) ? flag.OnValue : 0;
            ini.WriteKeyInteger(last, flag.Name, number);
            reg.WriteIntegerValue(flag.Name, number);
        };
        for (const FlagValue& flag : kDeviceFlags) writeFlag(flag);
        reg.CloseCurrentKey();
        reg.OpenExistingKey(kSchedulerKey);
        // TimeSource goes to the same ini section as the device flags, but into the scheduler key
        // in the registry.
        writeFlag(kTimeSource);
        reg.CloseCurrentKey();
    }
    Show(StrId::MsgDone, TMsgKind::Information, TMsgButtons::Ok);
}

}  // namespace pages
