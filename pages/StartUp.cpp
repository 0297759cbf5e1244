// Start-up: the installation checks and the first-run backup; the backup file's path.
#include "pages/PageKeys.h"
#include "pages/Pages.h"
#include "platform/Paths.h"
#include "storage/Registry.h"

namespace pages {

using resources::StrId;

std::string SettingsKeyFullName() { return std::string(kMachineRootName) + kSettingsKey; }

// The short form of the executable's path, fetched whole, with the extension ".reg".
std::string TPages::BackupFilePath() const {
    return platform::ChangeFileExt(FEnv.ShortPathName(FEnv.ExecutablePath()), kBackupExt, FEnv.Acp());
}

bool TPages::CheckInstallation() {
    storage::TMyRegistry reg(FEnv);
    reg.SetRoot(platform::reg::kLocalMachine);
    reg.SetAccess(platform::reg::kKeyAllAccess);

    if (!reg.OpenExistingKey(kPlayerKey)) {
        Show(StrId::MsgNoPlayer, TMsgKind::Error, TMsgButtons::Ok);
        return false;
    }
    reg.CloseCurrentKey();

    if (!reg.OpenExistingKey(kSettingsKey)) {
        Show(StrId::MsgWrongProduct, TMsgKind::Error, TMsgButtons::Ok);
        return false;
    }
    if (reg.ReadStringValue(kFirstRunMarker).empty()) {
        // The export is not waited for; the marker goes in at once, so a failed export is
        // not tried again (Reset then finds no backup and says so).
        const std::string parameters = "/E " + platform::CommandLineArgument(BackupFilePath()) + " \"" +
                                       SettingsKeyFullName() + "\"";
        FEnv.StartProgram(kRegistryEditor, parameters);
        reg.WriteStringValue(kFirstRunMarker, kFirstRunMarkerText);
    }
    reg.CloseCurrentKey();

    FIniFileName = platform::ChangeFileExt(FEnv.ExecutablePath(), kProfileExt, FEnv.Acp());
    if (!FEnv.FileExists(FIniFileName)) {
        FView.ShowMessageBox(FIniFileName + Text(StrId::MsgNoFileSuffix), TMsgKind::Error, TMsgButtons::Ok);
        return false;
    }
    return true;
}

const TPageOperations& OperationsOf(TPageId page) {
    for (const TPageOperations& ops : kPageOperations)
        if (ops.page == page) return ops;
    return kPageOperations[0];
}

}  // namespace pages
