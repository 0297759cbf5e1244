/*
 * Builds the backup file's path from the executable's short path, and the settings key's name in
 * the registry editor's form.
 */
#include "pages/BackupFile.h"

#include "pages/PageKeys.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

std::string BackupFilePath() {
    return platform::ChangeFileExt(platform::ShortPathName(platform::ExecutablePath()), kBackupExt, platform::Acp());
}

std::string SettingsKeyFullName() { return std::string(kMachineRootName) + kSettingsKey; }
