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

class Exporter {
public:
    Exporter(reg::Registry& registry, CodePage cp, RegError* error) : registry_(registry), cp_(cp), error_(error) {}

    bool Key(reg::HKey key, const std::string& fullName, int depth) {
        if (depth > kMaxKeyDepth) return Fail(error_, 0, Text(Msg::TreeTooDeep));
        if (HasLineBreakOrNul(fullName) || EndsInsideChar(fullName, cp_))
            return Fail(error_, 0, Format(Msg::KeyNameUnwritable, {Shown(fullName)}));
        out_ += "[" + fullName + "]\r\n";
        std::vector<reg::Value> values;
        reg::Status s = registry_.EnumValues(key, &values);
        if (s != reg::Status::Success)
            return Fail(error_, 0, Format(Msg::ValuesUnreadable, {Shown(fullName), StatusText(s)}));
        for (const reg::Value& v : values)
            if (!Value(v, fullName)) return false;
        out_ += "\r\n";

        std::uint32_t count = 0, maxLen = 0;
        s = registry_.QueryInfoKey(key, &count, &maxLen, nullptr, nullptr, nullptr);
        if (s != reg::Status::Success)
            return Fail(error_, 0, Format(Msg::KeyUnreadable, {Shown(fullName), StatusText(s)}));
        std::vector<std::string> names;
        std::vector<char> buffer(static_cast<std::size_t>(maxLen) + 1);
        for (std::uint32_t i = 0;; ++i) {
            std::uint32_t len = static_cast<std::uint32_t>(buffer.size());
            s = registry_.EnumKey(key, i, buffer.data(), &len);
            if (s == reg::Status::NoMoreItems) break;
            if (s == reg::Status::MoreData && buffer.size() < (1u << 20)) {
                buffer.resize(buffer.size() * 2);
                --i;
                continue;
            }
            if (s != reg::Status::Success)
                return Fail(error_, 0, Format(Msg::SubkeysUnreadable, {Shown(fullName), StatusText(s)}));
            names.emplace_back(buffer.data(), len);
        }
        for (const std::string& name : names) {
            reg::HKey sub = nullptr;
            s = registry_.OpenKey(key, name, reg::kKeyRead, &sub);
            if (s != reg::Status::Success)
                return Fail(error_, 0, Format(Msg::KeyCannotOpen, {Shown(fullName + "\\" + name), StatusText(s)}));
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

    bool Value(const reg::Value& v, const std::string& keyName) {
        if (HasLineBreakOrNul(v.name) || EndsInsideChar(v.name, cp_))
            return Fail(error_, 0, Format(Msg::ValueNameUnwritable, {Shown(keyName), Shown(v.name)}));
        std::string line = v.name.empty() ? "@=" : "\"" + Escape(v.name, cp_) + "\"=";
        const auto& d = v.data;
        if (v.type == reg::kRegSz && !d.empty() && d.back() == 0) {
            std::string_view text(reinterpret_cast<const char*>(d.data()), d.size() - 1);
            // Only text that reads back byte for byte is written as a quoted string.
            if (!HasLineBreakOrNul(text) && !EndsInsideChar(text, cp_)) {
                out_ += line + "\"" + Escape(text, cp_) + "\"\r\n";
                return true;
            }
        }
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
            std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
            line += buf;
        }
        AppendHex(&out_, std::move(line), d);
        return true;
    }

    reg::Registry& registry_;
    CodePage cp_;
    RegError* error_;
    std::string out_;
};

bool WriteFileAtomically(const std::string& path, const std::string& bytes, RegError* error, CodePage acp) {
    // The platform's one policy for replacing a file: whole or not at all, mode kept.
    bool writing = false;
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
               CodePage acp) {
    reg::HKey root = nullptr;
    std::string path;
    if (!SplitKeyName(fullKeyName, &root, &path))
        return Fail(error, 0, Format(Msg::BadRootOfKeyName, {platform::AcpToUtf8(fullKeyName, acp)}));
    std::string name = reg::RootName(root);
    if (!path.empty()) name += "\\" + path;
    Exporter exporter(registry, acp, error);
    exporter.Out() = "REGEDIT4\r\n\r\n";
    bool ok;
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
    *text = std::move(exporter.Out());
    return true;
}

bool ExportKeyToFile(reg::Registry& registry, const std::string& path, const std::string& fullKeyName,
                     RegError* error, CodePage acp) {
    std::string text;
    if (!ExportKey(registry, fullKeyName, &text, error, acp)) return false;
    return WriteFileAtomically(path, text, error, acp);
}

}  // namespace regedit
