#pragma once
// Registry paths and value names the pages share.

inline constexpr const char* kPlayerKey = "\\Software\\Morvalen\\QL2000 Media Player";
inline constexpr const char* kSettingsKey = "\\Software\\Morvalen\\Software Quillarion\\2.0";
inline constexpr const char* kPlayerGeneralKey = "\\Software\\Morvalen\\QL2000 Media Player\\1.0\\General";
inline constexpr const char* kModeValue = "MORVALENEXCLUSIVE";

// Fixed texts of the page operations (UTF-8; converted to the ACP when shown).
inline constexpr const char* kMsgConfirmChange = "設定を変更してもよろしいですか？";
inline constexpr const char* kMsgDone = "設定しました";
