// The detail settings page: four choice lists and eight flags, each one registry value.
#include <QCheckBox>

#include "pages/ComboItems.h"
#include "pages/PageKeys.h"
#include "platform/CodePage.h"
#include "shell/MainForm.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"

namespace {

struct ListValue {
    QComboBox* TForm1::*Combo;
    const char* Name;
};
constexpr ListValue kLists[] = {
    {&TForm1::ComboPerformanceClass, "VideoDecoder.PerformanceClass"},
    {&TForm1::ComboBobWeave, "VideoDecoder.BobWeave"},
    {&TForm1::ComboSurfaceFlipMode, "Display.SurfaceFlipMode"},
    {&TForm1::ComboSurfaceFlipPosition, "Display.SurfaceFlipPosition"},
};

struct FlagValue {
    QCheckBox* TForm1::*Check;
    const char* Name;
    std::int32_t OnValue;  // written when checked; also the only value shown checked when not 1
};
constexpr std::int32_t kAnyNonZero = 1;
constexpr FlagValue kDeviceFlags[] = {
    {&TForm1::CheckDSUseDisplayThread, "Display.DsUseDisplayThread", kAnyNonZero},
    {&TForm1::CheckIgnoreDownscalingCaps, "Display.IgnoreDownScalingCaps", kAnyNonZero},
    {&TForm1::CheckAlwaysNeedsColorKey, "Display.AlwaysNeedsColorKey", kAnyNonZero},
    {&TForm1::CheckInvertFlipOddEven, "Display.InvertFlipOddEven", kAnyNonZero},
    {&TForm1::CheckDVDMax, "Display.DVDMax", kAnyNonZero},
    {&TForm1::CheckSynchronizeFieldFlips, "Display.SynchronizeFieldFlips", 7},
    {&TForm1::CheckUseIgnoreDirectBob, "Display.UseIgorDirectBob", kAnyNonZero},
};
constexpr FlagValue kTimeSource = {&TForm1::CheckTimeSource, "TimeSource", kAnyNonZero};

bool ShownChecked(const FlagValue& flag, std::int32_t stored) {
    return flag.OnValue == kAnyNonZero ? stored != 0 : stored == flag.OnValue;
}

}  // namespace

void TForm1::LoadDetailPage() {
    TMyRegistry reg;
    reg.SetRoot(HKEY_LOCAL_MACHINE);
    reg.OpenExistingKey(kDeviceKey);
    for (const ListValue& list : kLists) {
        QComboBox* combo = this->*list.Combo;
        const std::int32_t code = reg.ReadIntegerValue(list.Name);
        combo->setCurrentIndex(FindItemByCode(ComboItems(combo), kLastItemNumber, code));
    }
    for (const FlagValue& flag : kDeviceFlags)
        (this->*flag.Check)->setChecked(ShownChecked(flag, reg.ReadIntegerSafe(flag.Name)));
    reg.CloseCurrentKey();
    reg.OpenExistingKey(kSchedulerKey);
    (this->*kTimeSource.Check)->setChecked(ShownChecked(kTimeSource, reg.ReadIntegerSafe(kTimeSource.Name)));
    reg.CloseCurrentKey();
}

void TForm1::ApplyDetailPage() {
    if (ShowMessageBox(platform::Utf8ToAcp(kMsgConfirmChange), TMsgKind::Information, TMsgButtons::YesNo) != IDYES)
        return;
    {
        TIniFile ini(FIniFileName);
        const std::string last = EntrySectionName(kLastProfileNumber);
        TMyRegistry reg;
        reg.SetRoot(HKEY_LOCAL_MACHINE);
        reg.DeleteKeyTree(kDisplayKey);
        reg.OpenExistingKey(kDeviceKey);

        for (const ListValue& list : kLists) {
            QComboBox* combo = this->*list.Combo;
            std::int32_t code = -1;
            std::string description;
            ParseItemCode(ComboSelectedText(combo), code, description);
            if (list.Combo == &TForm1::ComboPerformanceClass) ini.WriteKeyText(last, "DriverDesc$", description);
            ini.WriteKeyInteger(last, list.Name, code);
            reg.WriteIntegerValue(list.Name, code);
        }
        auto writeFlag = [&](const FlagValue& flag) {
            const std::int32_t number = (this->*flag.Check)->isChecked() ? flag.OnValue : 0;
            ini.WriteKeyInteger(last, flag.Name, number);
            reg.WriteIntegerValue(flag.Name, number);
        };
        for (const FlagValue& flag : kDeviceFlags) writeFlag(flag);
        reg.CloseCurrentKey();
        reg.OpenExistingKey(kSchedulerKey);
        writeFlag(kTimeSource);
        reg.CloseCurrentKey();
    }
    ShowMessageBox(platform::Utf8ToAcp(kMsgDone), TMsgKind::Information, TMsgButtons::Ok);
}
