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
