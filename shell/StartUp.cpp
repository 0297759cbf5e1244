// Start-up: the installation checks, the first-run backup, the profile file and the first
// page, then the window's texts.
#include "pages/BackupFile.h"
#include "pages/PageKeys.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "shell/Application.h"
#include "shell/MainForm.h"
#include "storage/Registry.h"

void TForm1::FormCreate() {
    // Runs under the guard: a failure shows the failure box and leaves the window as far
    // as it got.
    TMyRegistry reg;
    reg.SetRoot(HKEY_LOCAL_MACHINE);
    reg.SetAccess(KEY_ALL_ACCESS);

    if (!reg.OpenExistingKey(kPlayerKey)) {
        ShowMessageBox(platform::Utf8ToAcp(kMsgNoPlayer), TMsgKind::Error, TMsgButtons::Ok);
        RequestApplicationEnd();
        return;
    }
    reg.CloseCurrentKey();

    if (!reg.OpenExistingKey(kSettingsKey)) {
        ShowMessageBox(platform::Utf8ToAcp(kMsgWrongProduct), TMsgKind::Error, TMsgButtons::Ok);
        RequestApplicationEnd();
        return;
    }
    if (reg.ReadStringValue(kFirstRunMarker).empty()) {
        // The export is not waited for; the marker goes in at once, so a failed export is
        // not tried again (Reset then finds no backup and says so).
        const std::string parameters = "/E " + platform::CommandLineArgument(BackupFilePath()) + " \"" +
                                       SettingsKeyFullName() + "\"";
        platform::StartProgram(kRegistryEditor, parameters);
        reg.WriteStringValue(kFirstRunMarker, kFirstRunMarkerText);
    }
    reg.CloseCurrentKey();

    FIniFileName = platform::ChangeFileExt(platform::ExecutablePath(), kProfileExt, platform::Acp());
    if (!platform::FileExists(FIniFileName)) {
        ShowMessageBox(FIniFileName + platform::Utf8ToAcp(kMsgNoFileSuffix), TMsgKind::Error, TMsgButtons::Ok);
        RequestApplicationEnd();
        return;
    }

    Dispatch("LoadProfileFile");
    LoadProfileFile();
    Dispatch("FillCardList");
    FillCardList();
    Dispatch("LoadEasyPage");
    LoadEasyPage();
    SetActivePageByProgram(TabSheetEasy);

    SetCaptions();
}
