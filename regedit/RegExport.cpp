/*
 * Builds the bytes of a .reg file for a key and everything under it, in the REGEDIT4 ACP form or
 * the UTF-16LE "Version 5.00" form, and can write them to a file in one replacement. ExportKey
 * resolves the root, opens the key and drives an Exporter: Key appends the section line and each
 * value (through Value and AppendHex), then recurses into subkeys in the store's order. All text
 * is built in the ACP in one string. For the Unicode format it is converted once at the end, which
 * holds because every name and text was checked for a round trip on the way.
 */
#include "regedit/RegExport.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/ErrnoText.h"
#include "regedit/Messages.h"
#include "regedit/RegParse.h"
#include "regedit/RegText.h"

namespace regedit {

namespace reg = platform::reg;
using platform::CodePage;

namespace {

// Where the exporter wraps hex data, as the platform's editor does.
constexpr std::size_t kWrapColumn = 80;

// A quoted text's inside. lineBreaks: CR and LF as \r and \n (the Unicode format).
std::string Escape(std::string_view text, CodePage cp, bool lineBreaks = false) {
    // Walks by whole characters of cp, so a trail byte that equals '\\' or '"' in a double-byte
    // code page is copied as it is and not escaped.
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = CharLen(text, i, cp);
        // The backslash is only a prefix; the character itself is still appended below.
        if (n == 1 && (text[i] == '\\' || text[i] == '"')) {
            out += '\\';
        } else if (n == 1 && lineBreaks && (text[i] == '\r' || text[i] == '\n')) {
            // The raw CR or LF is replaced by its two-character escape and skipped, so it is not
            // appended a second time.
            out += text[i] == '\r' ? "\\r" : "\\n";
            i += n;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// UTF-8 to UTF-16LE; false for bytes that are no UTF-8 (or a surrogate's code).
bool Utf8ToUtf16Le(std::string_view utf8, std::string* out) {
    out->clear();
    // Two bytes per input byte covers every case: a 4-byte sequence gives 4 bytes of surrogates, a
    // 1-byte one gives 2.
    out->reserve(utf8.size() * 2);
    auto unit = [&](std::uint32_t u) {
        out->push_back(static_cast<char>(u & 0xFF));
        // Low byte first, so every unit comes out little-endian.
        out->push_back(static_cast<char>(u >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::size_t n;
        std::uint32_t cp;
        // C0 and C1 can only start overlong forms and F5 and above only code points past 0x10FFFF,
        // so they are refused as lead bytes.
        if (c < 0x80) { n = 1; cp = c; }
        else if (c >= 0xC2 && c < 0xE0) { n = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c < 0xF0) { n = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c < 0xF5) { n = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the input is refused, not read past.
        if (i + n > utf8.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(utf8[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Indexed by sequence length: a 3-byte sequence must give at least 0x800, so E0 80 80 (an
        // overlong zero) is refused.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Above the BMP a surrogate pair is written; for U+1F600, 0xF600 >> 10 = 0x3D gives D83D
        // and 0xF600 & 0x3FF = 0x200 gives DE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
        i += n;
    }
    return true;
}

// ACP bytes as UTF-16LE, only when they are text of cp that converts there and back
// unchanged.
bool AcpToUtf16Le(std::string_view acp, CodePage cp, std::string* out) {
    // Bytes that AcpToUtf8 cannot map faithfully come back different from acp, so the comparison
    // refuses them before any UTF-16 is produced.
    const std::string utf8 = platform::AcpToUtf8(acp, cp);
    return platform::Utf8ToAcp(utf8, cp) == acp && Utf8ToUtf16Le(utf8, out);
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// line holds the value's start, such as "@=hex:". A line of 76 characters still takes "xx,"
// (reaching 79) and wraps on the next byte with its "\" as the 80th character. The size() > 2 test
// keeps a continuation that holds only its two-blank indent from wrapping again.
void AppendHex(std::string* out, std::string line, const std::vector<unsigned char>& data) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Room for "xx," and the "\" of a continuation within the wrap column.
        if (line.size() + 4 > kWrapColumn && line.size() > 2) {
            *out += line + "\\\r\n";
            line = "  ";
        }
        line += digits[data[i] >> 4];
        line += digits[data[i] & 15];
        // No comma after the last byte; empty data leave the prefix alone on its line.
        if (i + 1 < data.size()) line += ',';
    }
    *out += line + "\r\n";
}

// One export per instance: out_ accumulates and is never cleared, and error_ receives the first
// refusal, after which every method returns false at once.
class Exporter {
public:
    Exporter(reg::Registry& registry, CodePage cp, RegFormat format, RegError* error)
        : registry_(registry), cp_(cp), unicode_(format == RegFormat::Unicode), error_(error) {}

    // The depth limit is checked before anything is appended, so a too-deep tree fails without
    // writing a partial section for it.
    bool Key(reg::HKey key, const std::string& fullName, int depth) {
        if (depth > kMaxKeyDepth) return Fail(error_, 0, Text(Msg::TreeTooDeep));
        // The name goes between brackets raw: a CR, LF or NUL would split or cut the line, and a
        // final lead byte would take the ']' into the name when the file is read back.
        if (HasLineBreakOrNul(fullName) || EndsInsideChar(fullName, cp_) || !Representable(fullName))
            return Fail(error_, 0, Format(Msg::KeyNameUnwritable, {Shown(fullName)}));
        out_ += "[" + fullName + "]\r\n";
        std::vector<reg::Value> values;
        reg::Status s = registry_.EnumValues(key, &values);
        if (s != reg::Status::Success)
            return Fail(error_, 0, Format(Msg::ValuesUnreadable, {Shown(fullName), StatusText(s)}));
        for (const reg::Value& v : values)
            if (!Value(v, fullName)) return false;
        // A blank line separates a key's values from the sections of its subkeys.
        out_ += "\r\n";

        std::uint32_t count = 0, maxLen = 0;
        s = registry_.QueryInfoKey(key, &count, &maxLen, nullptr, nullptr, nullptr);
        if (s != reg::Status::Success)
            return Fail(error_, 0, Format(Msg::KeyUnreadable, {Shown(fullName), StatusText(s)}));
        std::vector<std::string> names;
        s = reg::SubkeyNames(registry_, key, &names);
        if (s != reg::Status::Success)
            return Fail(error_, 0, Format(Msg::SubkeysUnreadable, {Shown(fullName), StatusText(s)}));
        for (const std::string& name : names) {
            reg::HKey sub = nullptr;
            s = registry_.OpenKey(key, name, reg::kKeyRead, &sub);
            if (s != reg::Status::Success)
                return Fail(error_, 0, Format(Msg::KeyCannotOpen, {Shown(fullName + "\\" + name), StatusText(s)}));
            // The subkey handle is closed before the result is checked, so a failure deeper down
            // still closes every handle opened on the way.
            bool ok = Key(sub, fullName + "\\" + name, depth + 1);
            registry_.CloseKey(sub);
            if (!ok) return false;
        }
        return true;
    }

    std::string& Out() { return out_; }

private:
    // A name of the store as messages show it.
    std::string Shown(const std::string& name) const { return platform::AcpToUtf8(name, cp_); }

    // Whether the file's encoding carries the text unchanged.
    bool Representable(std::string_view text) const {
        // The ANSI format carries any ACP bytes, so only the Unicode format needs the round-trip
        // test.
        std::string units;
        return !unicode_ || AcpToUtf16Le(text, cp_, &units);
    }

    bool Value(const reg::Value& v, const std::string& keyName) {
        if (HasLineBreakOrNul(v.name) || EndsInsideChar(v.name, cp_) || !Representable(v.name))
            return Fail(error_, 0, Format(Msg::ValueNameUnwritable, {Shown(keyName), Shown(v.name)}));
        // The default value (empty name) is written as "@".
        std::string line = v.name.empty() ? "@=" : "\"" + Escape(v.name, cp_) + "\"=";
        const auto& d = v.data;
        // Only REG_SZ data that end in their zero byte can be quoted; other REG_SZ data fall
        // through to hex(1).
        if (v.type == reg::kRegSz && !d.empty() && d.back() == 0) {
            std::string_view text(reinterpret_cast<const char*>(d.data()), d.size() - 1);
            // Only text that reads back byte for byte is written as a quoted string.
            const bool quotable = unicode_ ? !HasNul(text) && !EndsInsideChar(text, cp_) && Representable(text)
                                           : !HasLineBreakOrNul(text) && !EndsInsideChar(text, cp_);
            // In the Unicode format line breaks are allowed because Escape turns them into \r and
            // \n; in ANSI a line break forces hex(1).
            if (quotable) {
                out_ += line + "\"" + Escape(text, cp_, unicode_) + "\"\r\n";
                return true;
            }
        }
        // The bytes are little-endian: data 78 56 34 12 give "dword:12345678". A DWORD of another
        // size is written as hex(4).
        if (v.type == reg::kRegDword && d.size() == 4) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x",
                          static_cast<unsigned>(d[0]) | (static_cast<unsigned>(d[1]) << 8) |
                              (static_cast<unsigned>(d[2]) << 16) | (static_cast<unsigned>(d[3]) << 24));
            out_ += line + buf + "\r\n";
            return true;
        }
        if (v.type == reg::kRegBinary) {
            line += "hex:";
        } else {
            char buf[24];
            // Any other type is written as hex(N) with N in lowercase hex: type 7 gives "hex(7):",
            // REG_SZ data that could not be quoted give "hex(1):".
            std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
            line += buf;
        }
        if (unicode_ && (v.type == reg::kRegSz || v.type == reg::kRegExpandSz || v.type == reg::kRegMultiSz)) {
            // The format holds these as UTF-16LE; the store holds the ACP form.
            std::string units;
            // The whole of the data converts, terminating zero included; data that are no text of
            // cp stop the export and are not written as raw bytes.
            if (!AcpToUtf16Le(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), cp_, &units))
                return Fail(error_, 0, Format(Msg::ValueNotUnicode, {Shown(keyName), Shown(v.name.empty() ? "@" : v.name)}));
            AppendHex(&out_, std::move(line), std::vector<unsigned char>(units.begin(), units.end()));
            return true;
        }
        AppendHex(&out_, std::move(line), d);
        return true;
    }

    reg::Registry& registry_;
    CodePage cp_;
    bool unicode_;
    RegError* error_;
    std::string out_;
};

bool WriteFileAtomically(const std::string& path, const std::string& bytes, RegError* error, CodePage acp) {
    // The platform's one policy for replacing a file: whole or not at all, mode kept.
    bool writing = false;
    // writing tells whether the failure came after the new file was being written, which picks
    // between the "cannot write" and "cannot create" messages.
    const int e = platform::ReplaceFileAtomically(path, bytes, &writing);
    if (e == 0) return true;
    const std::string shown = platform::AcpToUtf8(path, acp);
    // What the module refuses to replace, named as such; the rest are failures of the write.
    if (e == EISDIR) return Fail(error, 0, Format(Msg::NotAFile, {shown}));
    if (e == EPERM) return Fail(error, 0, Format(Msg::ForeignLink, {shown}));
    return Fail(error, 0, Format(writing ? Msg::FileCannotWrite : Msg::FileCannotCreate, {shown, platform::ErrnoText(e)}));
}

}  // namespace

bool ExportKey(reg::Registry& registry, const std::string& fullKeyName, std::string* text, RegError* error,
               CodePage acp, RegFormat format) {
    reg::HKey root = nullptr;
    std::string path;
    // An unknown root stops here, before any key is opened.
    if (!SplitKeyName(fullKeyName, &root, &path))
        return Fail(error, 0, Format(Msg::BadRootOfKeyName, {platform::AcpToUtf8(fullKeyName, acp)}));
    std::string name = reg::RootName(root);
    if (!path.empty()) name += "\\" + path;
    Exporter exporter(registry, acp, format, error);
    // The header goes first; the walk appends to it.
    exporter.Out() = format == RegFormat::Unicode ? "Windows Registry Editor Version 5.00\r\n\r\n" : "REGEDIT4\r\n\r\n";
    bool ok;
    // A root alone is exported through its own handle, which is not opened and so not closed.
    if (path.empty()) {
        ok = exporter.Key(root, name, 0);
    } else {
        reg::HKey key = nullptr;
        reg::Status s = registry.OpenKey(root, path, reg::kKeyRead, &key);
        if (s != reg::Status::Success)
            return Fail(error, 0, Format(Msg::KeyCannotOpen, {platform::AcpToUtf8(name, acp), StatusText(s)}));
        ok = exporter.Key(key, name, 0);
        registry.CloseKey(key);
    }
    if (!ok) return false;
    if (format == RegFormat::Ansi) {
        *text = std::move(exporter.Out());
        return true;
    }
    // Every name and text was checked on the way, so the whole converts unchanged.
    std::string units;
    // This conversion runs over the whole text, header and brackets included; a failure is
    // reported as an unwritable name of the exported key.
    if (!AcpToUtf16Le(exporter.Out(), acp, &units))
        return Fail(error, 0, Format(Msg::KeyNameUnwritable, {platform::AcpToUtf8(name, acp)}));
    *text = "\xFF\xFE" + units;
    return true;
}

bool ExportKeyToFile(reg::Registry& registry, const std::string& path, const std::string& fullKeyName,
                     RegError* error, CodePage acp, RegFormat format) {
    std::string text;
    // The file is touched only once the whole text has been built.
    if (!ExportKey(registry, fullKeyName, &text, error, acp, format)) return false;
    return WriteFileAtomically(path, text, error, acp);
}

}  // namespace regedit
