// Reset: delete the settings key and hand the backup file to the registry editor, which
// imports it after asking the user.
#include "pages/PageKeys.h"
#include "pages/Pages.h"
#include "platform/Paths.h"
#include "regedit/RegImport.h"
#include "storage/Registry.h"

namespace pages {

void TPages::Reset() {
    const std::string backup = BackupFilePath();
    if (FEnv.FileExists(backup) && regedit::IsTooLargeToImport(backup)) {
        // There is a backup, but no import would read it: say so, not that it is missing.
        FView.ShowMessageBox(resources::FmtLoadStr(resources::StrId::MsgBackupTooLarge, FEnv.Acp(), {backup}),
                             TMsgKind::Warning, TMsgButtons::Ok);
        FView.Close();
        return;
    }
    // The key is deleted before the import, so a backup that cannot bring it back (cut off,
    // another key's export, anything but an export) counts as no backup at all; so does one
    // that would touch anything but the settings key.
    if (FEnv.FileExists(backup) && regedit::IsExportOfKey(backup, SettingsKeyFullName(), FEnv.Acp())) {
        {
            storage::TMyRegistry reg(FEnv);
            reg.SetRoot(platform::reg::kLocalMachine);
            reg.DeleteKeyTree(kSettingsKey);
        }
        FEnv.StartProgram(kRegistryEditor, platform::CommandLineArgument(backup));
        return;
    }
    Show(resources::StrId::MsgNoBackup, TMsgKind::Warning, TMsgButtons::Ok);
    FView.Close();
}

}  // namespace pages
