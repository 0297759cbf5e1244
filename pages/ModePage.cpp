// The operation mode page: one per-user value, 1 for the native mode, 0 for the normal one.
#include "pages/PageKeys.h"
#include "pages/Pages.h"
#include "storage/Registry.h"

namespace pages {

namespace {
// On load, any stored value other than 1, such as 2, shows the normal mode.
constexpr std::int32_t kNativeMode = 1;
constexpr std::int32_t kNormalMode = 0;
}  // namespace

using resources::StrId;

void TPages::LoadModePage() {
    storage::TMyRegistry reg(FEnv);
    // This page uses the current user's root, unlike the other pages' local machine root.
    reg.SetRoot(platform::reg::kCurrentUser);
    reg.OpenExistingKey(kPlayerGeneralKey);
    const bool native = reg.ReadIntegerSafe(kModeValue) == kNativeMode;
    // Both radio buttons are set explicitly, so exactly one of them ends up checked.
    FView.SetChecked(TCheckId::RdNormalMode, !native);
    FView.SetChecked(TCheckId::RdNativeMode, native);
    reg.CloseCurrentKey();
}

void TPages::ApplyModePage() {
    if (Show(StrId::MsgConfirmChange, TMsgKind::Information, TMsgButtons::YesNo) != kIdYes) return;
    storage::TMyRegistry reg(FEnv);
    reg.SetRoot(platform::reg::kCurrentUser);
    reg.OpenExistingKey(kPlayerGeneralKey);
    // Only the native radio button decides the value: 1 when it is checked, 0 otherwise.
    reg.WriteIntegerIfValid(kModeValue, FView.Checked(TCheckId::RdNativeMode) ? kNativeMode : kNormalMode);
    reg.CloseCurrentKey();
    Show(StrId::MsgDone, TMsgKind::Information, TMsgButtons::Ok);
}

}  // namespace pages
