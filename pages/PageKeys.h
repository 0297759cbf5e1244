#pragma once
// Registry paths, value names and file names the pages share.
#include <string>

namespace pages {

inline constexpr const char* kPlayerKey = "\\Software\\Morvalen\\QL2000 Media Player";
inline constexpr const char* kSettingsKey = "\\Software\\Morvalen\\Software Quillarion\\2.0";
// The settings key's subkeys: the settings key, a backslash and the subkey's name.
inline const std::string kDeviceKey = std::string(kSettingsKey) + "\\" + "DevDB";
inline const std::string kDisplayKey = std::string(kSettingsKey) + "\\" + "DevDB\\Display";
inline const std::string kSchedulerKey = std::string(kSettingsKey) + "\\" + "Scheduler";
inline constexpr const char* kPlayerGeneralKey = "\\Software\\Morvalen\\QL2000 Media Player\\1.0\\General";
inline constexpr const char* kModeValue = "MORVALENEXCLUSIVE";

// Start-up and Reset.
inline constexpr const char* kMachineRootName = "HKEY_LOCAL_MACHINE";
inline constexpr const char* kFirstRunMarker = "QL2KMnt";
inline constexpr const char* kFirstRunMarkerText = "2.00";
inline constexpr const char* kRegistryEditor = "Regedit.exe";
inline constexpr const char* kBackupExt = ".reg";
inline constexpr const char* kProfileExt = ".ini";

}  // namespace pages
