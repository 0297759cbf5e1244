#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>

namespace platform {

namespace {

CodePage AcpFromCodeSet(std::string codeSet) {
    for (char& c : codeSet)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (codeSet == "SHIFT_JIS" || codeSet == "SHIFT-JIS" || codeSet == "SJIS" ||
        codeSet == "CP932" || codeSet == "WINDOWS-31J" || codeSet == "MS932")
        return CodePage::ShiftJis;
    // UTF-8, the C/POSIX locale's ASCII, and anything we have no rules for.
    return CodePage::Utf8;
}

const char* IconvName(CodePage cp) {
    return cp == CodePage::ShiftJis ? "CP932" : "UTF-8";
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c == 0xED) { len = 3; hi = 0x9F; }  // no surrogates
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return 0;
    if (i + len > text.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return len;
}

// UTF-8 to UTF-8 with every ill-formed byte replaced.
std::string SanitizeUtf8(std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            out += replacement;
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of in; an input sequence that cannot be converted is replaced by
    // replacement and skipped (skip(rest) says how many bytes it spans).
    template <class Skip>
    std::string Convert(std::string_view in, std::string_view replacement, Skip skip) {
        std::string out;
        out.reserve(in.size() * 3 / 2 + 4);
        char buf[1024];
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (srcLeft > 0) {
            char* dst = buf;
            std::size_t dstLeft = sizeof buf;
            const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            const int err = errno;
            out.append(buf, static_cast<std::size_t>(dst - buf));
            if (rc != static_cast<std::size_t>(-1)) continue;
            if (err == E2BIG) continue;
            // EILSEQ, or EINVAL for a sequence cut off at the end.
            std::size_t n = skip(std::string_view(src, srcLeft));
            if (n == 0 || n > srcLeft) n = 1;
            out += replacement;
            src += n;
            srcLeft -= n;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        return out;
    }

private:
    iconv_t cd_;
};

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

CodePage LocaleCodePage() {
    static const CodePage acp = [] {
        std::setlocale(LC_ALL, "");
        const char* codeSet = nl_langinfo(CODESET);
        return AcpFromCodeSet(codeSet ? codeSet : "");
    }();
    return acp;
}

bool IsLeadByte(CodePage cp, unsigned char b) {
    if (cp != CodePage::ShiftJis) return false;
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

std::size_t LastCharStart(std::string_view text, CodePage cp) {
    if (text.empty()) return 0;
    if (cp == CodePage::ShiftJis) {
        // A trail byte can look like any lead byte or ASCII character, so only a walk from
        // the start tells the characters apart.
        std::size_t i = 0, last = 0;
        while (i < text.size()) {
            last = i;
            i += (IsLeadByte(cp, static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
        }
        return last;
    }
    // UTF-8: step back over continuation bytes to a lead byte that covers them exactly.
    const std::size_t end = text.size();
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    if (Utf8SequenceLength(text, i) == end - i) return i;
    return end - 1;
}

std::string AppendFullStop(std::string text, CodePage cp) {
    if (text.empty()) return text;
    // A character sorts after "." exactly when its first byte does: a multi-byte one
    // starting with "." does not exist.
    if (static_cast<unsigned char>(text[LastCharStart(text, cp)]) > '.') text += '.';
    return text;
}

std::string AcpToUtf8(std::string_view acp, CodePage cp) {
    if (cp == CodePage::Utf8) return SanitizeUtf8(acp, kReplacementUtf8);
    Iconv conv("UTF-8", IconvName(cp));
    if (!conv.ok()) return SanitizeUtf8(acp, kReplacementUtf8);
    return conv.Convert(acp, kReplacementUtf8, [cp](std::string_view rest) -> std::size_t {
        // An invalid pair (a lead byte with an unassigned trail) goes as one character.
        if (rest.size() >= 2 && IsLeadByte(cp, static_cast<unsigned char>(rest[0]))) {
            const auto t = static_cast<unsigned char>(rest[1]);
            if (t >= 0x40 && t != 0x7F && t <= 0xFC) return 2;
        }
        return 1;
    });
}

std::string Utf8ToAcp(std::string_view utf8, CodePage cp) {
    if (cp == CodePage::Utf8) return SanitizeUtf8(utf8, kReplacementUtf8);
    Iconv conv(IconvName(cp), "UTF-8");
    if (!conv.ok()) return SanitizeUtf8(utf8, "?");
    return conv.Convert(utf8, "?", [](std::string_view rest) -> std::size_t {
        // A character without a counterpart goes whole; an ill-formed byte alone.
        const std::size_t len = Utf8SequenceLength(rest, 0);
        return len == 0 ? 1 : len;
    });
}

std::string FoldUpper(std::string_view text, CodePage cp) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (IsLeadByte(cp, b)) {
            ++i;  // the trail byte stays as it is
        } else if (b >= 'a' && b <= 'z') {
            out[i] = static_cast<char>(b - 'a' + 'A');
        }
    }
    return out;
}

std::u16string AcpToUtf16(std::string_view acp, CodePage cp) {
    const std::string utf8 = AcpToUtf8(acp, cp);  // well-formed from here on
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t u = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
            u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        if (u >= 0x10000) {
            u -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (u >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (u & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(u));
        }
    }
    return out;
}

std::string Utf16ToAcp(std::u16string_view utf16, CodePage cp) {
    std::string utf8;
    utf8.reserve(utf16.size() * 3);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t u = utf16[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;  // a lone surrogate
        }
        if (u < 0x80) {
            utf8.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (u >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            utf8.push_back(static_cast<char>(0xE0 | (u >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | (u >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return Utf8ToAcp(utf8, cp);
}

}  // namespace platform
