/*
 * Reads, parses and applies .reg files, and exports keys to the REGEDIT4 form. Import runs
 * ReadWholeFile, then ParseRegText, which detects the encoding and header, splits lines and lets a
 * Parser turn them into RegOp entries, then ApplyOps, which nests one store transaction per root
 * and replays the ops through an Applier. Export walks a key depth first with an Exporter and
 * writes the text to a temporary file renamed into place. Parsing yields all ops or none, so a
 * file with a fault anywhere changes nothing.
 */
#include "regedit/RegFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace regedit {

namespace reg = platform::reg;
using platform::CodePage;

namespace {

// A .reg file is small text; anything near this size is not one, and refusing it keeps
// the decoded copies of the file from exhausting memory.
constexpr std::size_t kMaxFileBytes = 64u * 1024 * 1024;
// The platform's registry nests at most this deep; it also bounds the export's recursion.
constexpr int kMaxKeyDepth = 512;
// Where the exporter wraps hex data, as the platform's editor does.
constexpr std::size_t kWrapColumn = 80;

// Compared with the first line after only trailing blanks are trimmed, so case and leading blanks
// must match exactly.
const char kHeader4[] = "REGEDIT4";
const char kHeader5[] = "Windows Registry Editor Version 5.00";

// Every "%s" gets the same arg and a lone '%' is copied: Fmt("a %s b %s", "x") gives "a x b x".
std::string Fmt(const char* pattern, const std::string& arg) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += arg;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// A null error discards the message, which IsExportOfKey relies on to test a file quietly.
bool Fail(RegError* error, int line, std::string message) {
    if (error) {
        error->line = line;
        error->message = std::move(message);
    }
    return false;
}

std::string StatusText(reg::Status s) {
    switch (s) {
    case reg::Status::AccessDenied: return "アクセスが拒否されました";
    case reg::Status::FileNotFound: return "キーが見つかりません";
    case reg::Status::CantWrite: return "レジストリに書き込めません";
    case reg::Status::BadDb: return "レジストリのデータベースが壊れています";
    case reg::Status::KeyDeleted: return "キーは削除されています";
    case reg::Status::InvalidParameter: return "名前またはデータが不正です";
    // Statuses without their own text show their number, signed through the int32 cast.
    default: return "エラー " + std::to_string(static_cast<std::int32_t>(s));
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only meaningful after IsHexDigit has accepted c.
unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Only the text side is folded to lower case, so word must be given in lower case; "DWORD:" in the
// file then matches "dword:". pos must not exceed text.size().
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char a = text[pos + i], b = word[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool OnlyBlanksFrom(std::string_view text, std::size_t pos) {
    for (; pos < text.size(); ++pos)
        if (!IsBlank(text[pos])) return false;
    return true;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Bytes one character of cp takes at text[pos] (a lead byte at the very end counts as one).
std::size_t CharLen(std::string_view text, std::size_t pos, CodePage cp) {
    if (pos + 1 < text.size() && platform::IsLeadByte(cp, static_cast<unsigned char>(text[pos])))
        return 2;
    return 1;
}

// True when the text's last byte is a lead byte without its trail byte.
bool EndsInsideChar(std::string_view text, CodePage cp) {
    // A byte's role depends on the bytes before it, so the walk starts at the beginning: with lead
    // L and trail T, "L T" ends cleanly while "L T L" ends inside a character.
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (platform::IsLeadByte(cp, static_cast<unsigned char>(text[pos])) && pos + 1 == text.size())
            return true;
        pos += CharLen(text, pos, cp);
    }
    return false;
}

// ---- decoding the file ----------------------------------------------------------------

void AppendUtf8(std::string* out, std::uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16LE (even length) to UTF-8. False at an unpaired surrogate; *badUnit is its index.
bool Utf16LeToUtf8(std::string_view bytes, std::string* out, std::size_t* badUnit) {
    // An odd final byte is ignored here; the caller checks the length.
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    out->clear();
    out->reserve(bytes.size());
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = unit(i);
        // A high surrogate followed by a low one joins: D83D DE00 give 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            if (badUnit) *badUnit = i;
            return false;
        }
        AppendUtf8(out, u);
    }
    return true;
}

int LineOfOffset(std::string_view text, std::size_t offset) {
    int line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
        else if (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n')) ++line;
    }
    return line;
}

// number is the 1-based line in the decoded text, as shown in messages.
struct Line {
    std::string_view text;
    int number;
};

// No empty line is produced after a final break: "a\r\n" gives one line "a", and empty text gives
// none.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    int number = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back({text.substr(start, i - start), number++});
            // A CRLF pair is consumed as a single break so it does not count as two lines.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back({text.substr(start), number});
    return lines;
}

// ---- the parser -----------------------------------------------------------------------

class Parser {
public:
    // textCp is the code page of the file's text (UTF-8 for the Unicode format or a BOM), acp the
    // store's; ops_ gets one RegOp per section and value line.
    Parser(CodePage textCp, CodePage acp, bool version5, std::vector<RegOp>* ops, RegError* error)
        : textCp_(textCp), acp_(acp), version5_(version5), ops_(ops), error_(error) {}

    // lines must outlive the run; index_ is a member because ParseHexData advances it over
    // continuation lines, and the loop carries on after them.
    bool Run(const std::vector<Line>& lines) {
        lines_ = &lines;
        // Line 0 is the header, checked by the caller.
        for (index_ = 1; index_ < lines.size(); ++index_) {
            std::string_view text = lines[index_].text;
            std::size_t pos = 0;
            while (pos < text.size() && IsBlank(text[pos])) ++pos;
            // Blank lines and lines whose first non-blank is ';' are skipped.
            if (pos == text.size() || text[pos] == ';') continue;
            bool ok = false;
            if (text[pos] == '[') ok = ParseSection(text, pos);
            else if (text[pos] == '"' || text[pos] == '@') ok = ParseValue(text, pos);
            else ok = Error("行の形式が不正です");
            if (!ok) return false;
        }
        return true;
    }

private:
    // Reports the line index_ stands on, so after a hex continuation it is the last line read.
    int LineNo() const { return (*lines_)[index_].number; }
    bool Error(const std::string& message) { return Fail(error_, LineNo(), message); }

    // Brings a text of the file into the store's code page; refuses what the ACP cannot hold.
    bool ToAcp(std::string_view text, std::string* out) {
        // Same code page on both sides: the bytes are already in the store's form.
        if (textCp_ == acp_) {
            out->assign(text);
            return true;
        }
        *out = platform::Utf8ToAcp(text, acp_);
        // Text that does not come back unchanged from the ACP holds characters the store cannot
        // represent.
        if (platform::AcpToUtf8(*out, acp_) != text)
            return Error("この環境の文字コードで表せない文字が含まれています");
        return true;
    }

    bool ParseSection(std::string_view text, std::size_t pos) {
        ++pos;  // '['
        std::size_t close = std::string_view::npos;
        // The last ']' of the line closes the name and a trail byte equal to ']' is skipped:
        // "[HKCU\a]b]" gives the key name "HKCU\a]b".
        for (std::size_t i = pos; i < text.size(); i += CharLen(text, i, textCp_))
            if (text[i] == ']') close = i;
        if (close == std::string_view::npos) return Error("キー名の \"]\" がありません");
        if (!OnlyBlanksFrom(text, close + 1)) return Error("\"]\" の後に余分な文字があります");
        bool deletion = false;
        // A '-' right after '[' makes the section a deletion of the key and its whole tree.
        if (pos < close && text[pos] == '-') {
            deletion = true;
            ++pos;
        }
        std::string_view full = text.substr(pos, close - pos);
        std::size_t sep = std::string_view::npos;
        // The first backslash that is a whole character splits the root name from the path.
        for (std::size_t i = 0; i < full.size(); i += CharLen(full, i, textCp_))
            if (full[i] == '\\') {
                sep = i;
                break;
            }
        std::string rootName(full.substr(0, sep));
        reg::HKey root = reg::RootFromName(rootName);
        if (!root) return Error(Fmt("ルート キー \"%s\" は使えません", platform::AcpToUtf8(rootName, textCp_)));
        std::string_view path = sep == std::string_view::npos ? std::string_view() : full.substr(sep + 1);
        if (sep != std::string_view::npos) {
            // No empty component: "a\\b", a trailing "\" and "root\" alone are refused.
            std::size_t componentStart = 0;
            // For a path "a\\b" (two backslashes) the second backslash sits at componentStart, so
            // the empty component is refused; i steps by characters so a trail byte never counts
            // as a separator.
            for (std::size_t i = 0; i <= path.size();) {
                if (i == path.size() || path[i] == '\\') {
                    if (i == componentStart) return Error("キー名が不正です");
                    componentStart = i + 1;
                    if (i == path.size()) break;
                    ++i;
                } else {
                    i += CharLen(path, i, textCp_);
                }
            }
        }
        // A root alone can be opened as a section but never deleted.
        if (deletion && path.empty()) return Error("ルート キーは削除できません");
        RegOp op;
        op.kind = deletion ? RegOp::DeleteTree : RegOp::CreateKey;
        op.root = root;
        if (!ToAcp(path, &op.path)) return false;
        op.line = LineNo();
        ops_->push_back(std::move(op));
        // The section's root and ACP path are kept for the value lines that follow it; a deletion
        // section refuses any value.
        haveSection_ = true;
        sectionDeletes_ = deletion;
        sectionRoot_ = root;
        sectionPath_ = ops_->back().path;
        return true;
    }

    // A quoted text at text[*pos] == '"'; \\ and \" are the only escapes.
    bool ParseQuoted(std::string_view text, std::size_t* pos, std::string* out) {
        // The check for '"' and '\\' looks at a single byte before CharLen, and lead bytes are
        // neither, so a trail byte equal to either is taken with its lead byte and neither ends
        // the text nor starts an escape.
        std::string raw;
        std::size_t i = *pos + 1;
        while (true) {
            if (i >= text.size()) return Error("引用符 (\") が閉じていません");
            char c = text[i];
            if (c == '"') break;
            if (c == '\\') {
                if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"'))
                    return Error("\"\\\" の後には \"\\\" か \"\"\" だけが書けます");
                raw += text[i + 1];
                i += 2;
                continue;
            }
            std::size_t n = CharLen(text, i, textCp_);
            raw.append(text.substr(i, n));
            i += n;
        }
        *pos = i + 1;
        // pos moves past the closing quote before the conversion, so the caller continues from
        // there.
        return ToAcp(raw, out);
    }

    bool ParseValue(std::string_view text, std::size_t pos) {
        if (!haveSection_) return Error("キーより前に値があります");
        if (sectionDeletes_) return Error("削除するキーには値を書けません");
        RegOp op;
        op.root = sectionRoot_;
        op.path = sectionPath_;
        op.line = LineNo();
        // "@" names the default value; op.name stays empty.
        if (text[pos] == '@') {
            ++pos;
        } else if (!ParseQuoted(text, &pos, &op.name)) {
            return false;
        }
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != '=') return Error("値の名前の後に \"=\" がありません");
        ++pos;
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size()) return Error("値のデータがありません");

        // "name"=- deletes the value and allows nothing but blanks after it.
        if (text[pos] == '-') {
            if (!OnlyBlanksFrom(text, pos + 1)) return Error("値の形式が不正です");
            op.kind = RegOp::DeleteValue;
        } else if (text[pos] == '"') {
            std::string value;
            if (!ParseQuoted(text, &pos, &value)) return false;
            if (!OnlyBlanksFrom(text, pos)) return Error("文字列の後に余分な文字があります");
            op.kind = RegOp::SetValue;
            op.type = reg::REG_SZ;
            op.data.assign(value.begin(), value.end());
            op.data.push_back(0);
        } else if (StartsWithNoCase(text, pos, "dword:")) {
            pos += 6;
            std::uint32_t v = 0;
            std::size_t digits = 0;
            while (pos < text.size() && IsHexDigit(text[pos])) {
                if (++digits > 8) return Error("DWORD 値が大きすぎます (16 進 8 桁まで)");
                v = (v << 4) | HexValue(text[pos++]);
            }
            if (digits == 0 || !OnlyBlanksFrom(text, pos)) return Error("DWORD 値が不正です");
            op.kind = RegOp::SetValue;
            op.type = reg::REG_DWORD;
            op.data = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                       static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        } else if (StartsWithNoCase(text, pos, "hex")) {
            pos += 3;
            std::uint32_t type = reg::REG_BINARY;
            // Without "(N)" the type is REG_BINARY; "hex(7):" gives type 7, and an empty "hex():"
            // is refused.
            if (pos < text.size() && text[pos] == '(') {
                ++pos;
                std::size_t digits = 0;
                type = 0;
                while (pos < text.size() && IsHexDigit(text[pos])) {
                    if (++digits > 8) return Error("値の型の番号が大きすぎます");
                    type = (type << 4) | HexValue(text[pos++]);
                }
                if (digits == 0 || pos >= text.size() || text[pos] != ')') return Error("値の型 hex(...) が不正です");
                ++pos;
            }
            if (pos >= text.size() || text[pos] != ':') return Error("値の形式が不正です");
            ++pos;
            op.kind = RegOp::SetValue;
            op.type = type;
            // ParseHexData may move index_ onto later lines, so conversion errors below report the
            // line the value started on.
            int valueLine = LineNo();
            if (!ParseHexData(pos, &op.data)) return false;
            // Only the Unicode format holds string types as UTF-16LE; data of odd length cannot be
            // UTF-16 and are stored as they are.
            if (version5_ && (type == reg::REG_SZ || type == reg::REG_EXPAND_SZ || type == reg::REG_MULTI_SZ) &&
                op.data.size() % 2 == 0) {
                // Such data are UTF-16LE in this format; the store holds the ACP form.
                std::string utf8;
                std::string_view units(reinterpret_cast<const char*>(op.data.data()), op.data.size());
                if (!Utf16LeToUtf8(units, &utf8, nullptr)) return Fail(error_, valueLine, "文字列データが UTF-16 として不正です");
                std::string acp;
                // A UTF-8 store takes the decoded text directly, with no round trip needed.
                if (acp_ == CodePage::Utf8) {
                    acp = utf8;
                } else {
                    acp = platform::Utf8ToAcp(utf8, acp_);
                    if (platform::AcpToUtf8(acp, acp_) != utf8)
                        return Fail(error_, valueLine, "この環境の文字コードで表せない文字が含まれています");
                }
                op.data.assign(acp.begin(), acp.end());
            }
        } else {
            return Error("値の形式が不正です");
        }
        ops_->push_back(std::move(op));
        return true;
    }

    // Comma-separated bytes from text[pos] of the current line on, through lines continued
    // by a trailing "\". Leaves index_ on the last line used.
    bool ParseHexData(std::size_t pos, std::vector<unsigned char>* data) {
        std::string_view text = (*lines_)[index_].text;
        bool afterComma = false;  // a byte must follow
        bool afterByte = false;   // a comma, "\" or the end must follow
        while (true) {
            while (pos < text.size() && IsBlank(text[pos])) ++pos;
            if (pos >= text.size()) {
                if (afterComma) return Error("16 進データが \",\" で終わっています");
                return true;
            }
            char c = text[pos];
            if (c == '\\') {
                if (afterByte) return Error("16 進データの行の続きの前に \",\" がありません");
                if (!OnlyBlanksFrom(text, pos + 1)) return Error("16 進データが不正です");
                // A "\" on the last line has nothing to continue with.
                if (index_ + 1 >= lines_->size()) return Error("ファイルが途中で終わっています (16 進データの続きがありません)");
                ++index_;
                text = (*lines_)[index_].text;
                pos = 0;
                continue;
            }
            if (c == ',') {
                if (!afterByte) return Error("16 進データが不正です");
                afterByte = false;
                afterComma = true;
                ++pos;
                continue;
            }
            if (IsHexDigit(c)) {
                if (afterByte) return Error("16 進データの区切りの \",\" がありません");
                unsigned v = HexValue(c);
                ++pos;
                // One or two digits make a byte; "a" alone gives 0x0A, and a third digit is
                // refused.
                if (pos < text.size() && IsHexDigit(text[pos])) v = (v << 4) | HexValue(text[pos++]);
                if (pos < text.size() && IsHexDigit(text[pos])) return Error("16 進データのバイトは 2 桁までです");
                data->push_back(static_cast<unsigned char>(v));
                afterByte = true;
                afterComma = false;
                continue;
            }
            return Error("16 進データが不正です");
        }
    }

    CodePage textCp_;
    CodePage acp_;
    bool version5_;
    std::vector<RegOp>* ops_;
    RegError* error_;
    // lines_ and index_ are set by Run and read by LineNo and ParseHexData.
    const std::vector<Line>* lines_ = nullptr;
    std::size_t index_ = 0;
    bool haveSection_ = false;
    bool sectionDeletes_ = false;
    reg::HKey sectionRoot_ = nullptr;
    std::string sectionPath_;
};

// O_NONBLOCK keeps opening a FIFO from waiting for a writer before fstat refuses everything that
// is not a regular file.
bool ReadWholeFile(const std::string& path, std::string* bytes, RegError* error) {
    const std::string shown = platform::AcpToUtf8(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(error, 0, Fmt("ファイル %s を開けません: ", shown) + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(error, 0, Fmt("%s はファイルではありません", shown));
    }
    bytes->clear();
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return Fail(error, 0, Fmt("ファイル %s を読めません: ", shown) + std::strerror(e));
        }
        if (n == 0) break;
        // The limit is tested before each chunk is appended, so no more than kMaxFileBytes is ever
        // held.
        if (bytes->size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            ::close(fd);
            return Fail(error, 0, Fmt("ファイル %s は大きすぎます", shown));
        }
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// ---- the exporter -----------------------------------------------------------------------

bool SplitKeyName(const std::string& fullKeyName, reg::HKey* root, std::string* path) {
    std::size_t sep = fullKeyName.find('\\');  // the root name is ASCII
    *root = reg::RootFromName(fullKeyName.substr(0, sep));
    if (!*root) return false;
    *path = sep == std::string::npos ? std::string() : fullKeyName.substr(sep + 1);
    while (!path->empty() && path->front() == '\\') path->erase(0, 1);
    return true;
}

// Escapes only '\\' and '"' by whole characters; callers keep line breaks and NULs out of quoted
// text.
std::string Escape(std::string_view text, CodePage cp) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = CharLen(text, i, cp);
        if (n == 1 && (text[i] == '\\' || text[i] == '"')) out += '\\';
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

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
        if (i + 1 < data.size()) line += ',';
    }
    *out += line + "\r\n";
}

// Writes the REGEDIT4 form only; out_ accumulates and error_ gets the first refusal.
class Exporter {
public:
    Exporter(CodePage cp, RegError* error) : cp_(cp), error_(error) {}

    bool Key(reg::HKey key, const std::string& fullName, int depth) {
        if (depth > kMaxKeyDepth) return Fail(error_, 0, "キーの階層が深すぎます");
        if (HasLineBreakOrNul(fullName) || EndsInsideChar(fullName, cp_))
            return Fail(error_, 0, Fmt("キー名 %s は書き出せません", platform::AcpToUtf8(fullName, cp_)));
        out_ += "[" + fullName + "]\r\n";
        std::vector<reg::Value> values;
        reg::Status s = reg::EnumValues(key, &values);
        if (s != reg::Status::Success)
            return Fail(error_, 0, Fmt("キー %s の値を読めません: ", platform::AcpToUtf8(fullName, cp_)) + StatusText(s));
        for (const reg::Value& v : values)
            if (!Value(v, fullName)) return false;
        out_ += "\r\n";

        std::uint32_t count = 0, maxLen = 0;
        s = reg::QueryInfoKey(key, &count, &maxLen, nullptr, nullptr, nullptr);
        if (s != reg::Status::Success)
            return Fail(error_, 0, Fmt("キー %s を読めません: ", platform::AcpToUtf8(fullName, cp_)) + StatusText(s));
        std::vector<std::string> names;
        // One byte beyond the longest subkey name reported leaves room for a terminator.
        std::vector<char> buffer(static_cast<std::size_t>(maxLen) + 1);
        for (std::uint32_t i = 0;; ++i) {
            std::uint32_t len = static_cast<std::uint32_t>(buffer.size());
            s = reg::EnumKey(key, i, buffer.data(), &len);
            if (s == reg::Status::NoMoreItems) break;
            // On MoreData the buffer doubles and the same index is asked again (--i undoes the
            // ++i). Once it reaches 1 MiB, MoreData falls through to the failure below.
            if (s == reg::Status::MoreData && buffer.size() < (1u << 20)) {
                buffer.resize(buffer.size() * 2);
                --i;
                continue;
            }
            if (s != reg::Status::Success)
                return Fail(error_, 0, Fmt("キー %s のサブキーを読めません: ", platform::AcpToUtf8(fullName, cp_)) + StatusText(s));
            // len is the name's length as returned, so the name is taken without a terminator.
            names.emplace_back(buffer.data(), len);
        }
        // Names are gathered completely before any subkey is opened and walked.
        for (const std::string& name : names) {
            reg::HKey sub = nullptr;
            s = reg::OpenKey(key, name, reg::KEY_READ, &sub);
            if (s != reg::Status::Success)
                return Fail(error_, 0, Fmt("キー %s を開けません: ", platform::AcpToUtf8(fullName + "\\" + name, cp_)) + StatusText(s));
            bool ok = Key(sub, fullName + "\\" + name, depth + 1);
            reg::CloseKey(sub);
            if (!ok) return false;
        }
        return true;
    }

    std::string& Text() { return out_; }

private:
    bool Value(const reg::Value& v, const std::string& keyName) {
        if (HasLineBreakOrNul(v.name) || EndsInsideChar(v.name, cp_))
            return Fail(error_, 0, Fmt("キー %s の値の名前 ", platform::AcpToUtf8(keyName, cp_)) +
                                       platform::AcpToUtf8(v.name, cp_) + " は書き出せません");
        std::string line = v.name.empty() ? "@=" : "\"" + Escape(v.name, cp_) + "\"=";
        const auto& d = v.data;
        if (v.type == reg::REG_SZ && !d.empty() && d.back() == 0) {
            std::string_view text(reinterpret_cast<const char*>(d.data()), d.size() - 1);
            // Only text that reads back byte for byte is written as a quoted string.
            if (!HasLineBreakOrNul(text) && !EndsInsideChar(text, cp_)) {
                out_ += line + "\"" + Escape(text, cp_) + "\"\r\n";
                return true;
            }
        }
        if (v.type == reg::REG_DWORD && d.size() == 4) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x",
                          static_cast<unsigned>(d[0]) | (static_cast<unsigned>(d[1]) << 8) |
                              (static_cast<unsigned>(d[2]) << 16) | (static_cast<unsigned>(d[3]) << 24));
            out_ += line + buf + "\r\n";
            return true;
        }
        if (v.type == reg::REG_BINARY) {
            line += "hex:";
        } else {
            char buf[24];
            std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
            line += buf;
        }
        AppendHex(&out_, std::move(line), d);
        return true;
    }

    CodePage cp_;
    RegError* error_;
    std::string out_;
};

bool WriteFileAtomically(const std::string& path, const std::string& bytes, RegError* error) {
    const std::string shown = platform::AcpToUtf8(path);
    // The temporary file sits next to the target, so the rename stays within one file system;
    // mkstemp replaces the X's with a unique suffix.
    std::string tmpl = path + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return Fail(error, 0, Fmt("ファイル %s を作成できません: ", shown) + std::strerror(errno));
    // The file gets the mode an ordinary new file would get, or the mode of the one replaced.
    struct stat st {};
    mode_t mode;
    // An existing regular file keeps its permission bits; otherwise the mode is 0666 minus the
    // umask.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    int e = ok ? 0 : errno;
    // The data reach the disk before the rename, so the target is never replaced by a file whose
    // contents are not yet written.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        e = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // The rename replaces the target in one step; until then the old file is untouched.
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    // On any failure the temporary file is removed and the error number of the first failing call
    // is reported.
    if (!ok) {
        ::unlink(tmpl.c_str());
        return Fail(error, 0, Fmt("ファイル %s に書き込めません: ", shown) + std::strerror(e));
    }
    return true;
}

// ---- applying ------------------------------------------------------------------------

class Applier {
public:
    // current_ is the key value ops write to, set by each CreateKey op; a root handle is used
    // directly and currentIsRoot_ keeps it from being closed.
    explicit Applier(RegError* error) : error_(error) {}
    ~Applier() { CloseCurrent(); }

    // ops must come from the Parser, which guarantees a section before its values; line_ follows
    // each op so refusals name the file line.
    bool Run(const std::vector<RegOp>& ops) {
        for (const RegOp& op : ops) {
            line_ = op.line;
            bool ok = true;
            switch (op.kind) {
            case RegOp::CreateKey: ok = Create(op); break;
            case RegOp::DeleteTree:
                // The key open from the previous section is closed before deleting a tree it might
                // belong to; values cannot follow a deletion section, so current_ stays null until
                // the next CreateKey.
                CloseCurrent();
                ok = DeleteTree(op.root, op.path, 0);
                break;
            case RegOp::SetValue: ok = Set(op); break;
            case RegOp::DeleteValue: ok = Remove(op); break;
            }
            if (!ok) return false;
        }
        CloseCurrent();
        return true;
    }

private:
    bool Refused(const std::string& what, reg::Status s) {
        return Fail(error_, line_, what + ": " + StatusText(s));
    }
    std::string Shown(const RegOp& op) const {
        std::string name = reg::RootName(op.root);
        if (!op.path.empty()) name += "\\" + op.path;
        return platform::AcpToUtf8(name);
    }

    void CloseCurrent() {
        if (current_ && !currentIsRoot_) reg::CloseKey(current_);
        current_ = nullptr;
        currentIsRoot_ = false;
    }

    // A section naming a root alone sets no key to open; its handle becomes current_.
    bool Create(const RegOp& op) {
        CloseCurrent();
        if (op.path.empty()) {
            current_ = op.root;
            currentIsRoot_ = true;
            return true;
        }
        reg::Status s = reg::CreateKey(op.root, op.path, reg::KEY_ALL_ACCESS, &current_);
        if (s != reg::Status::Success) {
            current_ = nullptr;
            return Refused(Fmt("キー %s を作成できません", Shown(op)), s);
        }
        return true;
    }

    bool Set(const RegOp& op) {
        // Empty data still pass a non-null pointer, with a size of 0.
        static const unsigned char kNoData = 0;
        const unsigned char* data = op.data.empty() ? &kNoData : op.data.data();
        reg::Status s = reg::SetValue(current_, op.name, op.type, data, static_cast<std::uint32_t>(op.data.size()));
        if (s != reg::Status::Success)
            return Refused(Fmt("値 %s を書き込めません", op.name.empty() ? "@" : platform::AcpToUtf8(op.name)), s);
        return true;
    }

    bool Remove(const RegOp& op) {
        reg::Status s = reg::DeleteValue(current_, op.name);
        // A value that is not there counts as removed.
        if (s != reg::Status::Success && s != reg::Status::FileNotFound)
            return Refused(Fmt("値 %s を削除できません", op.name.empty() ? "@" : platform::AcpToUtf8(op.name)), s);
        return true;
    }

    // Depth first; a key that is not there is nothing to delete.
    bool DeleteTree(reg::HKey root, const std::string& path, int depth) {
        // Depth first: subkey names are collected and the key closed before the recursion, then
        // each subtree is deleted and the key itself last. A key not found is nothing to delete.
        const std::string shown = platform::AcpToUtf8(std::string(reg::RootName(root)) + "\\" + path);
        if (depth > kMaxKeyDepth) return Fail(error_, line_, Fmt("キー %s の階層が深すぎます", shown));
        reg::HKey key = nullptr;
        reg::Status s = reg::OpenKey(root, path, reg::KEY_ALL_ACCESS, &key);
        if (s == reg::Status::FileNotFound) return true;
        if (s != reg::Status::Success) return Refused(Fmt("キー %s を削除できません", shown), s);
        std::vector<std::string> names;
        // Starts at 256 bytes and doubles on MoreData up to 1 MiB, as the exporter's loop does.
        std::vector<char> buffer(256);
        for (std::uint32_t i = 0;; ++i) {
            std::uint32_t len = static_cast<std::uint32_t>(buffer.size());
            s = reg::EnumKey(key, i, buffer.data(), &len);
            if (s == reg::Status::NoMoreItems) break;
            if (s == reg::Status::MoreData && buffer.size() < (1u << 20)) {
                buffer.resize(buffer.size() * 2);
                --i;
                continue;
            }
            if (s != reg::Status::Success) {
                reg::CloseKey(key);
                return Refused(Fmt("キー %s を削除できません", shown), s);
            }
            names.emplace_back(buffer.data(), len);
        }
        reg::CloseKey(key);
        for (const std::string& name : names)
            if (!DeleteTree(root, path + "\\" + name, depth + 1)) return false;
        s = reg::DeleteKey(root, path);
        // A key already gone by the time of the delete also counts as deleted.
        if (s != reg::Status::Success && s != reg::Status::FileNotFound)
            return Refused(Fmt("キー %s を削除できません", shown), s);
        return true;
    }

    RegError* error_;
    reg::HKey current_ = nullptr;
    bool currentIsRoot_ = false;
    int line_ = 0;
};

}  // namespace

std::string Describe(const RegError& error) {
    if (error.line <= 0) return error.message;
    return std::to_string(error.line) + " 行目: " + error.message;
}

// The first bytes choose the decoding: FE FF is refused, FF FE is decoded from UTF-16LE, EF BB BF
// is skipped and the rest read as UTF-8, anything else is read in acp. ops is cleared at the start
// and again on any failure, so it holds either every op or none.
bool ParseRegText(std::string_view bytes, std::vector<RegOp>* ops, RegError* error, CodePage acp) {
    ops->clear();
    if (bytes.size() > kMaxFileBytes) return Fail(error, 0, "ファイルが大きすぎます");

    std::string decoded;
    std::string_view text = bytes;
    CodePage textCp = acp;
    bool wide = false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
        return Fail(error, 1, "UTF-16 (ビッグ エンディアン) のファイルには対応していません");
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        wide = true;
        // The decoding takes whole units only; a 7-byte file decodes 4 bytes of body and is then
        // refused as cut off because its size is odd.
        std::string_view body = bytes.substr(2, (bytes.size() - 2) & ~std::size_t{1});
        std::size_t bad = 0;
        if (!Utf16LeToUtf8(body, &decoded, &bad)) {
            std::string before;
            // The line of a bad surrogate is found by decoding only the units before it and
            // counting their line breaks.
            Utf16LeToUtf8(body.substr(0, bad * 2), &before, nullptr);
            return Fail(error, LineOfOffset(before, before.size()), "UTF-16 の文字が不正です");
        }
        if (bytes.size() % 2 != 0)
            return Fail(error, LineOfOffset(decoded, decoded.size()), "ファイルが途中で終わっています");
        text = decoded;
        textCp = CodePage::Utf8;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = bytes.substr(3);
        textCp = CodePage::Utf8;
    }

    std::vector<Line> lines = SplitLines(text);
    // A NUL anywhere is refused with its line before the header is even checked.
    for (const Line& line : lines)
        if (line.text.find('\0') != std::string_view::npos)
            return Fail(error, line.number, "NUL 文字が含まれています");
    std::string_view header = lines.empty() ? std::string_view() : TrimRight(lines[0].text);
    bool version5 = false;
    // The header must match exactly after trimming trailing blanks. A version-5 file without FF FE
    // is read as UTF-8 whatever acp is, and a REGEDIT4 file with a UTF-8 BOM is also read as
    // UTF-8.
    if (header == kHeader5) {
        version5 = true;
        if (!wide) textCp = CodePage::Utf8;  // the 8-bit form of this format is UTF-8
    } else if (header != kHeader4) {
        return Fail(error, 1, "レジストリ ファイルではありません (1 行目が \"REGEDIT4\" ではありません)");
    }
    Parser parser(textCp, acp, version5, ops, error);
    if (!parser.Run(lines)) {
        ops->clear();
        return false;
    }
    return true;
}

bool ApplyOps(const std::vector<RegOp>& ops, RegError* error) {
    // The distinct roots, in order of first use: sections on HKLM then HKCU give Transaction(HKLM,
    // Transaction(HKCU, apply all ops)). With no ops the Applier runs on nothing and succeeds.
    std::vector<reg::HKey> roots;
    for (const RegOp& op : ops) {
        bool known = false;
        for (reg::HKey r : roots) known = known || r == op.root;
        if (!known) roots.push_back(op.root);
    }
    // failure keeps the first fault: the Applier's message with its line, or else the first status
    // a Transaction returns; failed keeps an outer Transaction from replacing an inner fault.
    RegError failure;
    bool failed = false;
    // Nested so that every change is made before any root commits.
    std::function<bool(std::size_t)> run = [&](std::size_t level) -> bool {
        if (level == roots.size()) {
            Applier applier(&failure);
            if (!applier.Run(ops)) failed = true;
            return !failed;
        }
        reg::Status s = reg::Transaction(roots[level], [&] { return run(level + 1); });
        if (s != reg::Status::Success && !failed) {
            failed = true;
            failure = {0, "レジストリに書き込めません: " + StatusText(s)};
        }
        return s == reg::Status::Success;
    };
    // A fault anywhere, inside the Applier or from a Transaction, becomes the single error
    // returned.
    if (!run(0) || failed) return Fail(error, failure.line, failure.message);
    return true;
}

bool ImportFile(const std::string& path, RegError* error) {
    std::string bytes;
    // Nothing is applied unless the whole file was read and parsed.
    if (!ReadWholeFile(path, &bytes, error)) return false;
    std::vector<RegOp> ops;
    if (!ParseRegText(bytes, &ops, error)) return false;
    return ApplyOps(ops, error);
}

bool ExportKey(const std::string& fullKeyName, std::string* text, RegError* error, CodePage acp) {
    reg::HKey root = nullptr;
    std::string path;
    if (!SplitKeyName(fullKeyName, &root, &path))
        return Fail(error, 0, Fmt("キー名 %s のルート キーが不正です", platform::AcpToUtf8(fullKeyName, acp)));
    std::string name = reg::RootName(root);
    if (!path.empty()) name += "\\" + path;
    Exporter exporter(acp, error);
    // This exporter writes the REGEDIT4 header and the ACP text unchanged.
    exporter.Text() = "REGEDIT4\r\n\r\n";
    bool ok;
    if (path.empty()) {
        ok = exporter.Key(root, name, 0);
    } else {
        reg::HKey key = nullptr;
        // Only a key below the root is opened; a root alone is exported through its own handle.
        reg::Status s = reg::OpenKey(root, path, reg::KEY_READ, &key);
        if (s != reg::Status::Success)
            return Fail(error, 0, Fmt("キー %s を開けません: ", platform::AcpToUtf8(name, acp)) + StatusText(s));
        ok = exporter.Key(key, name, 0);
        reg::CloseKey(key);
    }
    if (!ok) return false;
    *text = std::move(exporter.Text());
    return true;
}

bool ExportKeyToFile(const std::string& path, const std::string& fullKeyName, RegError* error) {
    std::string text;
    // The file is written only after the whole text has been built.
    if (!ExportKey(fullKeyName, &text, error)) return false;
    return WriteFileAtomically(path, text, error);
}

// True when the file, parsed in the current ACP, has a section creating this very key: same root,
// and paths equal after FoldUpper. Any read or parse fault gives false with no message.
bool IsExportOfKey(const std::string& path, const std::string& fullKeyName) {
    reg::HKey root = nullptr;
    std::string keyPath;
    if (!SplitKeyName(fullKeyName, &root, &keyPath)) return false;
    std::string bytes;
    if (!ReadWholeFile(path, &bytes, nullptr)) return false;
    std::vector<RegOp> ops;
    const CodePage cp = platform::Acp();
    if (!ParseRegText(bytes, &ops, nullptr, cp)) return false;
    const std::string wanted = platform::FoldUpper(keyPath, cp);
    for (const RegOp& op : ops)
        if (op.kind == RegOp::CreateKey && op.root == root && platform::FoldUpper(op.path, cp) == wanted) return true;
    return false;
}

}  // namespace regedit
