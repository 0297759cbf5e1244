#pragma once
// The backup of the settings key beside the executable, written and read by the registry
// editor: made on the first run, restored by Reset.
#include <string>

// The short form of the executable's path, fetched whole, with the extension ".reg".
std::string BackupFilePath();
// The settings key as the registry editor names it: "HKEY_LOCAL_MACHINE\Software\...".
std::string SettingsKeyFullName();
