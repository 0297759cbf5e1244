#pragma once
#include <string>
// Registry paths and value names the pages share.

inline constexpr const char* kPlayerKey = "\\Software\\Morvalen\\QL2000 Media Player";
inline constexpr const char* kSettingsKey = "\\Software\\Morvalen\\Software Quillarion\\2.0";
// The settings key's subkeys: the settings key, a backslash and the subkey's name.
inline const std::string kDeviceKey = std::string(kSettingsKey) + "\\" + "DevDB";
inline const std::string kDisplayKey = std::string(kSettingsKey) + "\\" + "DevDB\\Display";
inline const std::string kSchedulerKey = std::string(kSettingsKey) + "\\" + "Scheduler";
inline constexpr const char* kPlayerGeneralKey = "\\Software\\Morvalen\\QL2000 Media Player\\1.0\\General";
inline constexpr const char* kModeValue = "MORVALENEXCLUSIVE";

// Fixed texts of the page operations (UTF-8; converted to the ACP when shown).
inline constexpr const char* kMsgConfirmChange = "設定を変更してもよろしいですか？";
inline constexpr const char* kMsgDone = "設定しました";

// Start-up and Reset.
inline constexpr const char* kMachineRootName = "HKEY_LOCAL_MACHINE";
inline constexpr const char* kFirstRunMarker = "QL2KMnt";
inline constexpr const char* kFirstRunMarkerText = "2.00";
inline constexpr const char* kRegistryEditor = "Regedit.exe";
inline constexpr const char* kBackupExt = ".reg";
inline constexpr const char* kProfileExt = ".ini";
inline constexpr const char* kMsgNoPlayer = "QuillPlayerがインストールされていないか、バージョンが違います";
inline constexpr const char* kMsgWrongProduct = "Software Quillarionのバージョンが違います";
inline constexpr const char* kMsgNoFileSuffix = "がありません";
inline constexpr const char* kMsgNoBackup =
    "バックアップファイルがみつかりません。\r"
    "Software Quillarionを再インストールして、メンテナンスツールを再実行してください。";
