/*
 * Turns the bytes of a .reg file into RegOp records and hands them to a sink one at a time.
 * ParseRegText decodes the bytes, refuses NULs, checks the header line and picks the text's code
 * page. A Parser then walks the rest line by line: each section line sets the key that the value
 * lines after it refer to, and every operation is emitted as soon as it is read. Run and the value
 * parsers share the current line and its number, since hex data may pull continuation lines
 * through NextLine. The vector overload collects the operations and empties the vector on any
 * fault.
 */
#include "regedit/RegParse.h"

#include "regedit/Messages.h"
#include "regedit/RegText.h"

namespace regedit {

namespace reg = platform::reg;
using platform::CodePage;

namespace {

// Compared with the first line exactly and case-sensitively, after its trailing blanks are
// trimmed.
const char kHeader4[] = "REGEDIT4";
const char kHeader5[] = "Windows Registry Editor Version 5.00";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Precondition: c is a hex digit as IsHexDigit tests; any other byte falls to the last line and
// gives no meaningful value.
unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Only the text side is folded to lowercase, so word must be given in lowercase; e.g. "DWORD:" in
// the text matches "dword:". pos must be at most text.size().
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char a = text[pos + i], b = word[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// True also when pos is at or past the end of text.
bool OnlyBlanksFrom(std::string_view text, std::size_t pos) {
    for (; pos < text.size(); ++pos)
        if (!IsBlank(text[pos])) return false;
    return true;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

class Parser {
public:
    // each and error are held by reference and pointer, so both must outlive the Parser.
    Parser(CodePage textCp, CodePage acp, bool version5, const RegOpSink& each, RegError* error)
        : textCp_(textCp), acp_(acp), version5_(version5), each_(each), error_(error) {}

    // The text from the line after the header on, line by line.
    bool Run(std::string_view whole, std::size_t afterHeader) {
        text_ = whole;
        next_ = afterHeader;
        number_ = 1;
        while (NextLine()) {
            std::string_view text = line_;
            std::size_t pos = 0;
            while (pos < text.size() && IsBlank(text[pos])) ++pos;
            // Blank lines and lines whose first non-blank is ';' are skipped.
            if (pos == text.size() || text[pos] == ';') continue;
            bool ok = false;
            if (text[pos] == '[') ok = ParseSection(text, pos);
            else if (text[pos] == '"' || text[pos] == '@') ok = ParseValue(text, pos);
            else ok = Error(Text(Msg::BadLine));
            if (!ok) return false;
        }
        return true;
    }

private:
    int LineNo() const { return number_; }

    // The next line into line_, by the breaks of SplitLines; false (line_ kept) at the end.
    bool NextLine() {
        // A break is \n, \r or \r\n, counted once; e.g. for "a\r\nb", line_ becomes "a" and next_
        // points at "b".
        if (next_ >= text_.size()) return false;
        std::size_t i = next_;
        while (i < text_.size() && text_[i] != '\n' && text_[i] != '\r') ++i;
        line_ = text_.substr(next_, i - next_);
        ++number_;
        if (i < text_.size() && text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
        next_ = i + 1;
        return true;
    }
    // The fault is tagged with the number of line_; after ParseHexData has read continuation
    // lines, that is the last line it read.
    bool Error(const std::string& message) { return Fail(error_, LineNo(), message); }

    // Brings a text of the file into the store's code page; refuses what the ACP cannot hold.
    bool ToAcp(std::string_view text, std::string* out) {
        // With the same code page the bytes are copied unchecked. Otherwise textCp_ is UTF-8,
        // because ParseRegText picks only acp or UTF-8. The text is converted and converted back,
        // and if the round trip does not restore it, some character has no ACP form.
        if (textCp_ == acp_) {
            out->assign(text);
            return true;
        }
        *out = platform::Utf8ToAcp(text, acp_);
        if (platform::AcpToUtf8(*out, acp_) != text)
            return Error(Text(Msg::NotInCodePage));
        return true;
    }

    bool ParseSection(std::string_view text, std::size_t pos) {
        ++pos;  // '['
        // The last ']' on the line closes the name, so a name may itself contain ']'. Stepping by
        // CharLen keeps a trail byte of a double-byte character from being taken for ']' or '\'.
        std::size_t close = std::string_view::npos;
        for (std::size_t i = pos; i < text.size(); i += CharLen(text, i, textCp_))
            if (text[i] == ']') close = i;
        if (close == std::string_view::npos) return Error(Text(Msg::NoClosingBracket));
        if (!OnlyBlanksFrom(text, close + 1)) return Error(Text(Msg::TextAfterBracket));
        bool deletion = false;
        // "[-" marks the deletion of a tree; the '-' is not part of the name.
        if (pos < close && text[pos] == '-') {
            deletion = true;
            ++pos;
        }
        std::string_view full = text.substr(pos, close - pos);
        // The root is everything before the first '\'. With no '\', the section names a root alone
        // and path stays empty.
        std::size_t sep = std::string_view::npos;
        for (std::size_t i = 0; i < full.size(); i += CharLen(full, i, textCp_))
            if (full[i] == '\\') {
                sep = i;
                break;
            }
        std::string rootName(full.substr(0, sep));
        reg::HKey root = reg::RootFromName(rootName);
        if (!root) return Error(Format(Msg::BadRoot, {platform::AcpToUtf8(rootName, textCp_)}));
        std::string_view path = sep == std::string_view::npos ? std::string_view() : full.substr(sep + 1);
        if (sep != std::string_view::npos) {
            // No empty component: "a\\b", a trailing "\" and "root\" alone are refused.
            std::size_t componentStart = 0;
            int depth = 0;
            // E.g. "Software\Foo" has two components and depth 2.
            for (std::size_t i = 0; i <= path.size();) {
                if (i == path.size() || path[i] == '\\') {
                    if (i == componentStart) return Error(Text(Msg::BadKeyName));
                    // A deeper key would go in, but no export or deletion could reach it.
                    if (++depth > kMaxKeyDepth) return Error(Text(Msg::TreeTooDeep));
                    componentStart = i + 1;
                    if (i == path.size()) break;
                    ++i;
                } else {
                    i += CharLen(path, i, textCp_);
                }
            }
        }
        // A bare root may be created (a CreateKey with an empty path) but never deleted.
        if (deletion && path.empty()) return Error(Text(Msg::RootDeletion));
        RegOp op;
        op.kind = deletion ? RegOp::DeleteTree : RegOp::CreateKey;
        op.root = root;
        if (!ToAcp(path, &op.path)) return false;
        op.line = LineNo();
        // Later value lines take their root and path from here until the next section line.
        haveSection_ = true;
        sectionDeletes_ = deletion;
        sectionRoot_ = root;
        sectionPath_ = op.path;
        // A false answer from the sink ends the parse.
        return each_(op);
    }

    // A quoted text at text[*pos] == '"'. Escapes: \\, \", and \r and \n for the line
    // breaks the platform's editor writes so inside a string.
    bool ParseQuoted(std::string_view text, std::size_t* pos, std::string* out) {
        // Escapes are resolved on the file's bytes, then the whole text goes through ToAcp once.
        // Other bytes are copied a whole character at a time, so a trail byte equal to '\' or '"'
        // is not read as one. On success *pos is just past the closing quote.
        std::string raw;
        std::size_t i = *pos + 1;
        while (true) {
            if (i >= text.size()) return Error(Text(Msg::UnclosedQuote));
            char c = text[i];
            if (c == '"') break;
            if (c == '\\') {
                // A backslash at the end of the line sees '\0' and is refused as a bad escape;
                // NULs were refused before parsing, so none occurs in the line.
                const char next = i + 1 < text.size() ? text[i + 1] : '\0';
                if (next == '\\' || next == '"') raw += next;
                else if (next == 'r') raw += '\r';
                else if (next == 'n') raw += '\n';
                else return Error(Text(Msg::BadEscape));
                i += 2;
                continue;
            }
            std::size_t n = CharLen(text, i, textCp_);
            raw.append(text.substr(i, n));
            i += n;
        }
        *pos = i + 1;
        return ToAcp(raw, out);
    }

    bool ParseValue(std::string_view text, std::size_t pos) {
        // A value needs a section line above it, and not one that deletes its key.
        if (!haveSection_) return Error(Text(Msg::ValueBeforeKey));
        if (sectionDeletes_) return Error(Text(Msg::ValueInDeletedKey));
        RegOp op;
        op.root = sectionRoot_;
        op.path = sectionPath_;
        op.line = LineNo();
        // '@' names the default value, so op.name stays empty.
        if (text[pos] == '@') {
            ++pos;
        } else if (!ParseQuoted(text, &pos, &op.name)) {
            return false;
        }
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != '=') return Error(Text(Msg::NoEquals));
        ++pos;
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size()) return Error(Text(Msg::NoData));

        // A '-' with only blanks after it deletes the value.
        if (text[pos] == '-') {
            if (!OnlyBlanksFrom(text, pos + 1)) return Error(Text(Msg::BadValue));
            op.kind = RegOp::DeleteValue;
        } else if (text[pos] == '"') {
            std::string value;
            if (!ParseQuoted(text, &pos, &value)) return false;
            if (!OnlyBlanksFrom(text, pos)) return Error(Text(Msg::TextAfterString));
            op.kind = RegOp::SetValue;
            op.type = reg::kRegSz;
            // REG_SZ data are the ACP bytes plus one terminating NUL byte; e.g. "ab" gives 61 62
            // 00.
            op.data.assign(value.begin(), value.end());
            op.data.push_back(0);
        } else if (StartsWithNoCase(text, pos, "dword:")) {
            pos += 6;
            // At most 8 hex digits, stored little-endian: dword:00000102 gives v 0x102 and data 02
            // 01 00 00.
            std::uint32_t v = 0;
            std::size_t digits = 0;
            while (pos < text.size() && IsHexDigit(text[pos])) {
                if (++digits > 8) return Error(Text(Msg::DwordTooLong));
                v = (v << 4) | HexValue(text[pos++]);
            }
            if (digits == 0 || !OnlyBlanksFrom(text, pos)) return Error(Text(Msg::BadDword));
            op.kind = RegOp::SetValue;
            op.type = reg::kRegDword;
            op.data = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                       static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        } else if (StartsWithNoCase(text, pos, "hex")) {
            pos += 3;
            // "hex:" gives REG_BINARY; "hex(N):" takes N, read in hex, as the type, e.g. hex(2)
            // gives type 2.
            std::uint32_t type = reg::kRegBinary;
            if (pos < text.size() && text[pos] == '(') {
                ++pos;
                std::size_t digits = 0;
                type = 0;
                while (pos < text.size() && IsHexDigit(text[pos])) {
                    if (++digits > 8) return Error(Text(Msg::TypeTooLarge));
                    type = (type << 4) | HexValue(text[pos++]);
                }
                if (digits == 0 || pos >= text.size() || text[pos] != ')') return Error(Text(Msg::BadType));
                ++pos;
            }
            if (pos >= text.size() || text[pos] != ':') return Error(Text(Msg::BadValue));
            ++pos;
            op.kind = RegOp::SetValue;
            op.type = type;
            // Taken before ParseHexData moves on to continuation lines, so a conversion fault
            // below names the line where the value starts.
            int valueLine = LineNo();
            if (!ParseHexData(pos, &op.data)) return false;
            // Data of odd length cannot be UTF-16 and stay as given. NUL units become NUL bytes,
            // so terminators survive the conversion; e.g. 41 00 00 00 becomes 41 00.
            if (version5_ && (type == reg::kRegSz || type == reg::kRegExpandSz || type == reg::kRegMultiSz) &&
                op.data.size() % 2 == 0) {
                // Such data are UTF-16LE in this format; the store holds the ACP form.
                std::string utf8;
                std::string_view units(reinterpret_cast<const char*>(op.data.data()), op.data.size());
                if (!Utf16LeToUtf8(units, &utf8, nullptr)) return Fail(error_, valueLine, Text(Msg::BadUtf16Data));
                std::string acp;
                // A UTF-8 store takes the text as it is; any other store uses the same round-trip
                // check as ToAcp.
                if (acp_ == CodePage::Utf8) {
                    acp = utf8;
                } else {
                    acp = platform::Utf8ToAcp(utf8, acp_);
                    if (platform::AcpToUtf8(acp, acp_) != utf8)
                        return Fail(error_, valueLine, Text(Msg::NotInCodePage));
                }
                op.data.assign(acp.begin(), acp.end());
            }
        } else {
            return Error(Text(Msg::BadValue));
        }
        return each_(op);
    }

    // Comma-separated bytes from text[pos] of the current line on, through lines continued
    // by a trailing "\". Leaves line_ on the last line used.
    bool ParseHexData(std::size_t pos, std::vector<unsigned char>* data) {
        // The two flags enforce the pattern byte, comma, byte. "01,02" is accepted, and so is
        // "01," followed by a line break and "02". "01 02", ",01" and a comma at the end of the
        // data are refused. A "\" may follow a comma or start the data. An empty "hex:" gives
        // empty data.
        std::string_view text = line_;
        bool afterComma = false;  // a byte must follow
        bool afterByte = false;   // a comma, "\" or the end must follow
        while (true) {
            while (pos < text.size() && IsBlank(text[pos])) ++pos;
            if (pos >= text.size()) {
                if (afterComma) return Error(Text(Msg::HexEndsInComma));
                return true;
            }
            char c = text[pos];
            if (c == '\\') {
                if (afterByte) return Error(Text(Msg::HexNoCommaBeforeContinuation));
                if (!OnlyBlanksFrom(text, pos + 1)) return Error(Text(Msg::BadHex));
                // A continuation on the last line of the file is refused.
                if (!NextLine()) return Error(Text(Msg::HexTruncated));
                text = line_;
                pos = 0;
                continue;
            }
            if (c == ',') {
                if (!afterByte) return Error(Text(Msg::BadHex));
                afterByte = false;
                afterComma = true;
                ++pos;
                continue;
            }
            if (IsHexDigit(c)) {
                if (afterByte) return Error(Text(Msg::HexNoComma));
                unsigned v = HexValue(c);
                ++pos;
                // A byte is one or two hex digits; a third digit in a row is refused.
                if (pos < text.size() && IsHexDigit(text[pos])) v = (v << 4) | HexValue(text[pos++]);
                if (pos < text.size() && IsHexDigit(text[pos])) return Error(Text(Msg::HexByteTooLong));
                data->push_back(static_cast<unsigned char>(v));
                afterByte = true;
                afterComma = false;
                continue;
            }
            return Error(Text(Msg::BadHex));
        }
    }

    CodePage textCp_;
    CodePage acp_;
    bool version5_;
    const RegOpSink& each_;
    RegError* error_;
    std::string_view text_;
    std::size_t next_ = 0;  // where the line after line_ starts
    std::string_view line_;
    int number_ = 0;        // line_'s, 1-based
    bool haveSection_ = false;
    bool sectionDeletes_ = false;
    reg::HKey sectionRoot_ = nullptr;
    std::string sectionPath_;
};
}  // namespace

bool ParseRegText(std::string_view bytes, const RegOpSink& each, RegError* error, CodePage acp) {
    // storage owns the UTF-16 conversion that decoded.text may view, so it must live through the
    // whole parse.
    std::string storage;
    DecodedText decoded;
    if (!DecodeRegBytes(bytes, acp, &storage, &decoded, error)) return false;
    CodePage textCp = decoded.cp;
    const std::string_view text = decoded.text;

    // A NUL anywhere is refused before any other fault (a NUL never breaks a line).
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return Fail(error, LineOfOffset(text, nul), Text(Msg::NulCharacter));
    // The header runs from the start of the text to the first line break.
    std::size_t headerEnd = 0;
    while (headerEnd < text.size() && text[headerEnd] != '\n' && text[headerEnd] != '\r') ++headerEnd;
    const std::string_view header = TrimRight(text.substr(0, headerEnd));
    std::size_t afterHeader = headerEnd + 1;
    // \r\n is skipped as one break. afterHeader may pass text.size() when the header is the whole
    // text; Run then finds no more lines.
    if (headerEnd + 1 < text.size() && text[headerEnd] == '\r' && text[headerEnd + 1] == '\n') ++afterHeader;
    bool version5 = false;
    if (header == kHeader5) {
        version5 = true;
        if (!decoded.utf16) textCp = CodePage::Utf8;  // the 8-bit form of this format is UTF-8
    } else if (header != kHeader4) {
        return Fail(error, 1, Text(Msg::NotARegFile));
    }
    Parser parser(textCp, acp, version5, each, error);
    return parser.Run(text, afterHeader);
}

bool ParseRegText(std::string_view bytes, std::vector<RegOp>* ops, RegError* error, CodePage acp) {
    ops->clear();
    // Each operation is moved into the vector, and this sink never stops the parse.
    const RegOpSink keep = [ops](RegOp& op) {
        ops->push_back(std::move(op));
        return true;
    };
    if (!ParseRegText(bytes, keep, error, acp)) {
        // Operations read before the fault are dropped, so a failed parse leaves nothing to act
        // on.
        ops->clear();
        return false;
    }
    return true;
}

bool SplitKeyName(const std::string& fullKeyName, reg::HKey* root, std::string* path) {
    std::size_t sep = fullKeyName.find('\\');  // the root name is ASCII
    *root = reg::RootFromName(fullKeyName.substr(0, sep));
    if (!*root) return false;
    *path = sep == std::string::npos ? std::string() : fullKeyName.substr(sep + 1);
    while (!path->empty() && path->front() == '\\') path->erase(0, 1);
    return true;
}

}  // namespace regedit
