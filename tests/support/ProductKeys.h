#pragma once
// The product's registry keys and values as the tests name them: below
// HKEY_LOCAL_MACHINE (or HKEY_CURRENT_USER for the player's general key), without a
// leading backslash. Written out here, not taken from the code under test, so that a
// wrong path there fails a test.
#include <string>

namespace testing_support {

inline const std::string kPlayerKeyPath = "Software\\Morvalen\\QL2000 Media Player";
inline const std::string kSettingsKeyPath = "Software\\Morvalen\\Software Quillarion\\2.0";
inline const std::string kDeviceKeyPath = kSettingsKeyPath + "\\DevDB";
inline const std::string kDisplayKeyPath = kDeviceKeyPath + "\\Display";
inline const std::string kSchedulerKeyPath = kSettingsKeyPath + "\\Scheduler";
inline const std::string kPlayerGeneralKeyPath = kPlayerKeyPath + "\\1.0\\General";
// The settings key as the registry editor is given it.
inline const std::string kSettingsKeyFullName = "HKEY_LOCAL_MACHINE\\" + kSettingsKeyPath;

}  // namespace testing_support
