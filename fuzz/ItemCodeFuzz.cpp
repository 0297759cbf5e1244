// Fuzzes the item-code parse and the integer rules of the profile file. The input is the
// text; its lines are also a choice list for FindItemByCode. The code page (only the
// messages depend on it) follows the input's length, so that both are reached.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CodePage.h"
#include "storage/Errors.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"

using platform::CodePage;
using storage::EConvertError;
using storage::FindItemByCode;
using storage::kLastItemNumber;
using storage::ParseItemCode;
using storage::TextToInt32;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses an item text; false when it raised EConvertError (any other exception escapes).
bool Parse(const std::string& text, bool& found, std::int32_t& code, std::string& description, CodePage cp) {
    try {
        found = ParseItemCode(text, code, description, cp);
        return true;
    } catch (const EConvertError& e) {
        FUZZ_CHECK(std::string_view(e.what()).size() > 0, "EConvertError without a message");
        return false;
    }
}

// The digit string of an item text: after blanks, at most one minus sign, then digits.
// *descriptionAt: where the description begins, after the blanks and minus signs that
// follow the number.
std::string LeadingDigits(std::string_view text, std::size_t* descriptionAt) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] == '-') ++i;
    std::string digits;
    while (i < text.size() && IsDigit(text[i])) digits += text[i++];
    while (i < text.size() && (text[i] == ' ' || text[i] == '-')) ++i;
    *descriptionAt = i;
    return digits;
}

bool TooLarge(std::string_view digits) {
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    return digits.size() > 10 || (digits.size() == 10 && digits > "2147483647");
}

void CheckItemCode(const std::string& text, CodePage cp) {
    bool found = false;
    std::int32_t code = 0;
    std::string description;
    std::size_t descriptionAt = 0;
    const std::string digits = LeadingDigits(text, &descriptionAt);
    if (!Parse(text, found, code, description, cp)) {
        FUZZ_CHECK(TooLarge(digits), "EConvertError for a code in range");
        return;
    }
    FUZZ_CHECK(!TooLarge(digits), "a code above 2147483647 was taken");
    FUZZ_CHECK(found == !digits.empty(), "a code was found without digits, or missed");
    FUZZ_CHECK(description.size() <= text.size() &&
                   std::string_view(text).substr(text.size() - description.size()) == description,
               "the description is no suffix of the text");
    FUZZ_CHECK(description.size() == text.size() - descriptionAt, "the description begins elsewhere");
    if (!found) {
        FUZZ_CHECK(code == -1, "no code but not -1");
        return;
    }
    FUZZ_CHECK(code != INT32_MIN, "code -2147483648");
    std::int64_t magnitude = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    FUZZ_CHECK(code == magnitude || code == -magnitude, "the code is not the value of its digits");

    // The code and the description written out again parse to the same.
    const std::string again = std::to_string(code) + " " + description;
    bool found2 = false;
    std::int32_t code2 = 0;
    std::string description2;
    FUZZ_CHECK(Parse(again, found2, code2, description2, cp), "a found code does not parse again");
    FUZZ_CHECK(found2 && code2 == code && description2 == description, "a found code parses again differently");
}

// The rules of ReadKeyInteger, written out plainly.
bool ReferenceInt32(std::string_view t, std::int32_t& value) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    bool hex = false;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex = true;
        t.remove_prefix(2);
    } else if (!t.empty() && (t[0] == '$' || t[0] == 'x' || t[0] == 'X')) {
        hex = true;
        t.remove_prefix(1);
    }
    if (hex) {
        std::uint64_t v = 0;
        if (t.empty() || t.front() == '+' || t.front() == '-') return false;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v, 16);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v > 0xFFFFFFFFull) return false;
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return true;
    }
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || t.front() == '+' || t.front() == '-') return false;
    std::int64_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

void CheckInt32(const std::string& text) {
    std::int32_t got = 12345, want = 12345;
    const bool ok = TextToInt32(text, got);
    FUZZ_CHECK(ok == ReferenceInt32(text, want), "TextToInt32 accepts or refuses against the rules");
    if (!ok) return;
    FUZZ_CHECK(got == want, "TextToInt32 gives another number than the rules");
    std::int32_t again = 0;
    FUZZ_CHECK(TextToInt32(std::to_string(got), again) && again == got, "a number's decimal text does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CodePage cp = size % 2 ? CodePage::ShiftJis : CodePage::Utf8;
    CheckItemCode(text, cp);
    CheckInt32(text);

    // Each line an item of a choice list.
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size() && items.size() < 24; ++i) {
        if (i == text.size() || text[i] == '\n') {
            items.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        CheckItemCode(items[i], cp);
        CheckInt32(items[i]);
    }
    for (int pos = 0; pos < static_cast<int>(items.size()) && pos <= kLastItemNumber; ++pos) {
        bool found = false;
        std::int32_t code = 0;
        std::string description;
        if (!Parse(items[static_cast<std::size_t>(pos)], found, code, description, cp)) break;  // FindItemByCode would raise too
        if (!found) continue;
        int first = -1;
        try {
            first = FindItemByCode(items, kLastItemNumber, code, cp);
        } catch (const EConvertError&) {
            break;  // an earlier item's code is too large
        }
        FUZZ_CHECK(first >= 0 && first <= pos, "FindItemByCode missed an item with the code");
    }
    FUZZ_CHECK(FindItemByCode(items, -1, 0, cp) == -1, "a last position below 0 found an item");
    return 0;
}
