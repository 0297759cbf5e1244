/*
 * Loads the card profiles and choice lists from the profile file and reads item codes out of
 * choice-list texts. LoadProfiles fills the fixed array by section number, setting each field
 * through the member pointers of kProfileSettings. LoadChoiceList gathers a section's items, and
 * FindItemByCode finds one by the code ParseItemCode takes from its front.
 */
#include "storage/Profile.h"

#include <cstdio>

#include "resources/StringTable.h"
#include "storage/Errors.h"
#include "storage/IniFile.h"

namespace storage {

namespace {
// prefix + "%2.2d"; the numbers the file uses without the cost of a format call.
std::string NumberedName(const char* prefix, int number) {
    if (number >= 0 && number <= 99) {
        std::string name(prefix);
        name += static_cast<char>('0' + number / 10);
        name += static_cast<char>('0' + number % 10);
        return name;
    }
    // Numbers outside 0..99 keep the printf rule, so 100 gives "Entry100".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%2.2d", prefix, number);
    return buf;
}
}  // namespace

std::string EntrySectionName(int number) { return NumberedName("Entry", number); }

std::string ItemKeyName(int number) { return NumberedName("Item", number); }

void LoadProfiles(TIniFile& ini, TProfiles& profiles) {
    // The names once per load, not once per read.
    const std::string driverDesc = "DriverDesc";
    const std::string noText;
    std::array<std::string, kProfileSettings.size()> keys;
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kProfileSettings[i].Name;

    for (int n = 0; n <= kLastProfileNumber; ++n) {
        const std::string section = EntrySectionName(n);
        TProfileEntry& entry = profiles[static_cast<std::size_t>(n)];
        entry.Name = ini.ReadKeyText(section, driverDesc, noText);
        // A section without DriverDesc gets an empty Name, while its settings and Index keep
        // whatever the entry held before.
        if (entry.Name.empty()) continue;
        // A missing or non-integer key reads as -1, the default handed to ReadKeyInteger.
        for (std::size_t i = 0; i < keys.size(); ++i)
            entry.*kProfileSettings[i].Field = ini.ReadKeyInteger(section, keys[i], -1);
        entry.Index = n;
    }
}

std::vector<std::string> LoadChoiceList(TIniFile& ini, const char* section) {
    const std::string sectionName = section;
    const std::string noText;
    std::vector<std::string> items;
    for (int n = 0; n <= kLastItemNumber; ++n) {
        std::string text = ini.ReadKeyText(sectionName, ItemKeyName(n), noText);
        // Empty items are skipped without leaving a gap, so with only Item00 and Item03 set the
        // list holds them at positions 0 and 1.
        if (!text.empty()) items.push_back(std::move(text));
    }
    return items;
}

int FindProfileIndex(const TProfiles& profiles, const std::string& name) {
    for (const TProfileEntry& entry : profiles) {
        // The empty-name test means an empty name never matches. The result is the entry's Index,
        // its section number, not a position in any list.
        if (!entry.Name.empty() && entry.Name == name) return entry.Index;
    }
    return -1;
}

bool ParseItemCode(const std::string& text, std::int32_t& code, std::string& description,
                   platform::CodePage cp) {
    bool start = true;
    bool negative = false;
    std::string digits;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' && start) continue;
        if (c == '-' && start) {
            negative = true;
            start = false;
            continue;
        }
        if (c >= '0' && c <= '9') {
            digits += c;
            start = false;
            continue;
        }
        break;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '-')) ++i;
    // i is now past the spaces and dashes after the code, so "  12 - Fast" gives code 12 and
    // description "Fast". A space after a leading "-" ends the scan, so "- 3" has no code and the
    // description "3".
    description = text.substr(i);

    if (digits.empty()) {
        code = -1;
        return false;
    }
    std::int64_t value = 0;
    for (char d : digits) {
        value = value * 10 + (d - '0');
        // The limit is checked on the digits before the sign is applied, so "-2147483648" raises
        // too. Checking at each digit keeps value from overflowing on long digit runs.
        if (value > 2147483647LL) throw EConvertError(resources::FmtLoadStr(resources::StrId::ErrNotInteger, cp, {digits}));
    }
    code = static_cast<std::int32_t>(negative ? -value : value);
    return true;
}

int FindItemByCode(const std::vector<std::string>& items, int last, std::int32_t code, platform::CodePage cp) {
    for (int pos = 0; pos <= last; ++pos) {
        // Positions from items.size() up to last read as an empty text, which has no code and
        // never matches.
        const std::string& text = static_cast<std::size_t>(pos) < items.size() ? items[static_cast<std::size_t>(pos)]
                                                                              : std::string();
        std::int32_t itemCode = 0;
        std::string description;
        if (ParseItemCode(text, itemCode, description, cp) && itemCode == code) return pos;
    }
    return -1;
}

}  // namespace storage
