// Reset: delete the settings key and hand the backup file to the registry editor, which
// imports it after asking the user.
#include "pages/BackupFile.h"
#include "pages/PageKeys.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "regedit/RegFile.h"
#include "shell/MainForm.h"
#include "storage/Registry.h"

void TForm1::BtnResetClick() {
    const std::string backup = BackupFilePath();
    // The key is deleted before the import, so a backup that cannot bring it back (cut off,
    // another key's export, anything but an export) counts as no backup at all.
    if (platform::FileExists(backup) && regedit::IsExportOfKey(backup, SettingsKeyFullName())) {
        {
            TMyRegistry reg;
            reg.SetRoot(HKEY_LOCAL_MACHINE);
            reg.DeleteKeyTree(kSettingsKey);
        }
        platform::StartProgram(kRegistryEditor, platform::CommandLineArgument(backup));
        return;
    }
    ShowMessageBox(platform::Utf8ToAcp(kMsgNoBackup), TMsgKind::Warning, TMsgButtons::Ok);
    close();
}
