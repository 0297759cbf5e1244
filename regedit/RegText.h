#pragma once
// The bytes of a .reg file as text: reading the file, finding its encoding by its
// byte-order mark, splitting it into numbered lines, and the double-byte rules the parser
// and the exporter share. No registry, no Qt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "regedit/RegError.h"

namespace regedit {

// A .reg file is small text; anything near this size is not one, and refusing it keeps
// the decoded copies of the file from exhausting memory.
inline constexpr std::size_t kMaxRegFileBytes = 64u * 1024 * 1024;

// Reads a whole regular file into *bytes. Refuses (line 0) what cannot be opened or read,
// what is no regular file (a folder, a device) and what is larger than kMaxRegFileBytes.
// Messages show path converted from acp. error may be null.
bool ReadRegFile(const std::string& path, std::string* bytes, RegError* error, platform::CodePage acp);

// A file's text without its byte-order mark.
struct DecodedText {
    std::string_view text;                       // into the bytes, or into the caller's storage
    platform::CodePage cp = platform::CodePage::Utf8;  // the code page text is in
    bool utf16 = false;                          // the file was UTF-16LE
};

// Finds the encoding of a file's bytes by its mark: FF FE is UTF-16LE, converted to UTF-8
// in *storage (which out->text then views); EF BB BF is UTF-8, skipped; without a mark the
// text is in acp. Refuses more than kMaxRegFileBytes (line 0), UTF-16BE (line 1), an
// unpaired surrogate and an odd byte at the end (the line they are on).
bool DecodeRegBytes(std::string_view bytes, platform::CodePage acp, std::string* storage, DecodedText* out,
                    RegError* error);

struct TextLine {
    std::string_view text;  // without its line break
    int number;             // 1-based
};

// Splits at CR LF, LF and a lone CR. A last line without a break counts; an empty text has
// no lines.
std::vector<TextLine> SplitLines(std::string_view text);

// The 1-based line text[offset] is on, by the same breaks as SplitLines (offset at or past
// the end: the last line, or the empty one after a final break).
int LineOfOffset(std::string_view text, std::size_t offset);

// UTF-16LE units (bytes of even length) to UTF-8. False at an unpaired surrogate, whose
// unit index goes to *badUnit (when not null); *out then holds nothing useful.
bool Utf16LeToUtf8(std::string_view bytes, std::string* out, std::size_t* badUnit);

// Bytes the character of cp at text[pos] takes: 2 for a lead byte with a byte after it,
// else 1 (so a lead byte at the very end counts as one).
std::size_t CharLen(std::string_view text, std::size_t pos, platform::CodePage cp);

// True when the text's last byte is a lead byte of cp without its trail byte.
bool EndsInsideChar(std::string_view text, platform::CodePage cp);

}  // namespace regedit
