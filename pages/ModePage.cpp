// The operation mode page: one per-user value, 1 for the native mode, 0 for the normal one.
#include "pages/PageKeys.h"
#include "platform/CodePage.h"
#include "shell/MainForm.h"
#include "storage/Registry.h"

namespace {
constexpr std::int32_t kNativeMode = 1;
constexpr std::int32_t kNormalMode = 0;
}  // namespace

void TForm1::LoadModePage() {
    TMyRegistry reg;
    reg.SetRoot(HKEY_CURRENT_USER);
    reg.OpenExistingKey(kPlayerGeneralKey);
    if (reg.ReadIntegerSafe(kModeValue) == kNativeMode) {
        RdNormalMode->setChecked(false);
        RdNativeMode->setChecked(true);
    } else {
        RdNormalMode->setChecked(true);
        RdNativeMode->setChecked(false);
    }
    reg.CloseCurrentKey();
}

void TForm1::ApplyModePage() {
    if (ShowMessageBox(platform::Utf8ToAcp(kMsgConfirmChange), TMsgKind::Information, TMsgButtons::YesNo) != IDYES)
        return;
    TMyRegistry reg;
    reg.SetRoot(HKEY_CURRENT_USER);
    reg.OpenExistingKey(kPlayerGeneralKey);
    reg.WriteIntegerIfValid(kModeValue, RdNativeMode->isChecked() ? kNativeMode : kNormalMode);
    reg.CloseCurrentKey();
    ShowMessageBox(platform::Utf8ToAcp(kMsgDone), TMsgKind::Information, TMsgButtons::Ok);
}
