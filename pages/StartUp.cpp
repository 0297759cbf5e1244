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

// A store that cannot be read at all is not a missing player: says what is wrong and where.
// False when the store itself is fine (the key is missing or refused).
bool TPages::ShowStoreTrouble(const storage::TMyRegistry& reg) {
    namespace reg_ = platform::reg;
    std::string text;
    switch (reg.LastOpenStatus()) {
    case reg_::Status::BadDb:
        text = resources::FmtLoadStr(StrId::MsgRegistryDamaged, FEnv.Acp(), {reg.StoreLocation()});
        break;
    case reg_::Status::NotReady:
        text = resources::FmtLoadStr(StrId::MsgWineUnavailable, FEnv.Acp(), {reg.StoreLocation()});
        break;
    case reg_::Status::NotSupported:
        text = Text(StrId::MsgWineNotBuilt);
        break;
    default:
        return false;
    }
    FView.ShowMessageBox(text, TMsgKind::Error, TMsgButtons::Ok);
    return true;
}

bool TPages::CheckInstallation() {
    storage::TMyRegistry reg(FEnv);
    reg.SetRoot(platform::reg::kLocalMachine);
    reg.SetAccess(platform::reg::kKeyAllAccess);

    if (!reg.OpenExistingKey(kPlayerKey)) {
        if (!ShowStoreTrouble(reg)) Show(StrId::MsgNoPlayer, TMsgKind::Error, TMsgButtons::Ok);
        return false;
    }
    reg.CloseCurrentKey();

    if (!reg.OpenExistingKey(kSettingsKey)) {
        if (!ShowStoreTrouble(reg)) Show(StrId::MsgWrongProduct, TMsgKind::Error, TMsgButtons::Ok);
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
