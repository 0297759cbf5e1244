#pragma once
// The system's ANSI code page (ACP) and the double-byte rules that depend on it.
// Texts handed between storage/ and platform/ are std::string holding ACP bytes.
#include <string>
#include <string_view>

namespace platform {

enum class CodePage {
    Utf8,      // UTF-8; also used for the plain C/POSIX locale
    ShiftJis,  // code page 932
};

// The ACP of this process's locale, from its code set (setlocale(LC_ALL, "") is done once).
// Only the Env is built from it; everything else takes the code page it is handed.
CodePage LocaleCodePage();

// True when b starts a two-byte character in cp (Shift_JIS lead bytes 0x81-0x9F, 0xE0-0xFC).
// UTF-8 has no trail bytes in the ASCII range, so it never needs this test.
bool IsLeadByte(CodePage cp, unsigned char b);

// Offset of the first byte of the last character of text (text.size() when empty).
std::size_t LastCharStart(std::string_view text, CodePage cp);

// Appends "." when the last character sorts after "." by byte value (lead byte first).
std::string AppendFullStop(std::string text, CodePage cp);

// Conversions at the edge. Invalid bytes become U+FFFD / '?' instead of failing.
std::string AcpToUtf8(std::string_view acp, CodePage cp);
std::string Utf8ToAcp(std::string_view utf8, CodePage cp);
// The same between the ACP and UTF-16 (the wide-character form of Win32 functions).
// Embedded NULs go through as characters.
std::u16string AcpToUtf16(std::string_view acp, CodePage cp);
std::string Utf16ToAcp(std::u16string_view utf16, CodePage cp);

// ASCII-only upper-casing that never touches the trail byte of a double-byte character.
std::string FoldUpper(std::string_view text, CodePage cp);

}  // namespace platform
