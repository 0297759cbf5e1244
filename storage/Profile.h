#pragma once
// Card profiles of the profile file and the item codes of its choice lists.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace storage {

class TIniFile;

struct TProfileEntry {
    std::string Name;  // "DriverDesc"; empty: unused entry
    std::int32_t SurfaceFlipPosition = 0;
    std::int32_t DsUseDisplayThread = 0;
    std::int32_t PerformanceClass = 0;
    std::int32_t IgnoreDownScalingCaps = 0;
    std::int32_t AlwaysNeedsColorKey = 0;
    std::int32_t UseIgorDirectBob = 0;
    std::int32_t SynchronizeFieldFlips = 0;
    std::int32_t SurfaceFlipMode = 0;
    std::int32_t DVDMax = 0;
    std::int32_t BobWeave = 0;
    std::int32_t InvertFlipOddEven = 0;
    std::int32_t TimeSource = 0;
    std::int32_t Index = 0;
};

constexpr int kProfileCount = 100;
constexpr int kLastProfileNumber = 99;
constexpr int kLastItemNumber = 19;
using TProfiles = std::array<TProfileEntry, kProfileCount>;

// The twelve settings in the order they are read from a profile section. Each name is at
// once a key of the section, a registry value name and a key of [Entry99].
struct TProfileSetting {
    const char* Name;
    std::int32_t TProfileEntry::*Field;
};
inline constexpr std::array<TProfileSetting, 12> kProfileSettings = {{
    {"Display.SurfaceFlipPosition", &TProfileEntry::SurfaceFlipPosition},
    {"Display.DsUseDisplayThread", &TProfileEntry::DsUseDisplayThread},
    {"VideoDecoder.PerformanceClass", &TProfileEntry::PerformanceClass},
    {"Display.IgnoreDownScalingCaps", &TProfileEntry::IgnoreDownScalingCaps},
    {"Display.AlwaysNeedsColorKey", &TProfileEntry::AlwaysNeedsColorKey},
    {"Display.UseIgorDirectBob", &TProfileEntry::UseIgorDirectBob},
    {"Display.SynchronizeFieldFlips", &TProfileEntry::SynchronizeFieldFlips},
    {"Display.SurfaceFlipMode", &TProfileEntry::SurfaceFlipMode},
    {"Display.DVDMax", &TProfileEntry::DVDMax},
    {"VideoDecoder.BobWeave", &TProfileEntry::BobWeave},
    {"Display.InvertFlipOddEven", &TProfileEntry::InvertFlipOddEven},
    {"TimeSource", &TProfileEntry::TimeSource},
}};

// The four choice-list sections, in the order they are read.
inline constexpr std::array<const char*, 4> kChoiceListSections = {
    "PerformanceClass", "BobWeave", "SurfaceFlipMode", "SurfaceFlipPosition"};

// "Entry%2.2d" / "Item%2.2d".
std::string EntrySectionName(int number);
std::string ItemKeyName(int number);

// Reads Entry00..Entry99 into profiles (an entry without a name stays unused, all zero).
void LoadProfiles(TIniFile& ini, TProfiles& profiles);
// The non-empty items Item00..Item19 of a choice-list section, in number order.
std::vector<std::string> LoadChoiceList(TIniFile& ini, const char* section);

// Index of the first named profile whose name equals name byte for byte, or -1.
int FindProfileIndex(const TProfiles& profiles, const std::string& name);

// Splits an item text into its code and description. Returns whether a code was found
// (code -1 when not). Raises EConvertError (its message in cp) for a digit string above
// 2147483647.
bool ParseItemCode(const std::string& text, std::int32_t& code, std::string& description, platform::CodePage cp);
// Position of the first item among positions 0..last whose code equals code, or -1.
int FindItemByCode(const std::vector<std::string>& items, int last, std::int32_t code, platform::CodePage cp);

}  // namespace storage
