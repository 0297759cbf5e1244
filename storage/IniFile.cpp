/*
 * Reads and writes keys of one profile file. Text reads go through the environment's profile
 * reader, and integer reads parse that text with TextToInt32, falling back to a default. Every
 * write goes straight to the file through the environment and then resets the reader, so the next
 * read parses the file again. A refused write raises Exception with the file's path.
 */
#include "storage/IniFile.h"

#include "resources/StringTable.h"
#include "storage/Errors.h"

namespace storage {

namespace {
constexpr std::size_t kReadBufferSize = 2048;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool TextToInt32(const std::string& text, std::int32_t& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    // Empty or all-blank text is no number, so ReadKeyInteger returns its default for a missing
    // key, which reads as "".
    if (i == n) return false;

    const bool hex = text[i] == '$' || text[i] == 'x' || text[i] == 'X' ||
                     (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X'));
    if (hex) {
        i += text[i] == '0' ? 2 : 1;
        if (i == n) return false;
        std::uint64_t v = 0;
        for (; i < n; ++i) {
            int d = HexDigit(text[i]);
            if (d < 0) return false;
            v = v * 16 + static_cast<std::uint64_t>(d);
            // The check after each digit keeps v within 32 bits. Those bits are then taken as
            // signed, so "$FFFFFFFF" gives -1 and "0x80000000" gives -2147483648.
            if (v > 0xFFFFFFFFull) return false;
        }
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return true;
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n) return false;
    std::int64_t v = 0;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // 2147483648 passes here only so that "-2147483648" can be negated below; without a minus
        // sign it fails the next check. Trailing blanks also fail, as a blank is no digit.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

std::string TIniFile::ReadKeyText(const std::string& section, const std::string& key, const std::string& def) {
    return FReader->Get(section, key, def, kReadBufferSize);
}

std::int32_t TIniFile::ReadKeyInteger(const std::string& section, const std::string& key, std::int32_t def) {
    std::int32_t value = 0;
    return TextToInt32(ReadKeyText(section, key, ""), value) ? value : def;
}

void TIniFile::WriteKeyText(const std::string& section, const std::string& key, const std::string& text) {
    const bool written = FEnv.ProfileWrite(section, key, text, FFileName);
    // Reset comes before the throw, so a refused write also drops the old parse.
    FReader->Reset();  // a later read sees the file as it is now
    if (!written) throw Exception(resources::FmtLoadStr(resources::StrId::ErrIniWrite, FEnv.Acp(), {FFileName}));
}

void TIniFile::WriteKeyInteger(const std::string& section, const std::string& key, std::int32_t number) {
    WriteKeyText(section, key, std::to_string(number));
}

}  // namespace storage
