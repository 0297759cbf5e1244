// Fuzzes the .reg parser, the backup check and (for some inputs) import and export.
//
// Input: one byte of options, then the file's bytes. Options: bit 0 a Shift_JIS ACP (else
// UTF-8); bit 1 also apply the file to a store holding a small tree (kBase), export both
// roots, import that export into an empty store and export again: the two exports must be
// equal.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/SqliteRegistry.h"
#include "regedit/RegExport.h"
#include "regedit/RegImport.h"
#include "regedit/RegParse.h"

namespace reg = platform::reg;
using platform::CodePage;
using regedit::RegError;
using regedit::RegOp;

namespace {

// Only so many operations go through the store, which is slow next to the parse.
constexpr std::size_t kMaxAppliedOps = 64;

// Compares every field, line included, so a copy of the text in another encoding must put each
// operation on the same line as the original does.
bool SameOps(const std::vector<RegOp>& a, const std::vector<RegOp>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const RegOp &x = a[i], &y = b[i];
        if (x.kind != y.kind || x.root != y.root || x.path != y.path || x.name != y.name || x.type != y.type ||
            x.data != y.data || x.line != y.line)
            return false;
    }
    return true;
}

// Strict UTF-8 (no overlong forms, no surrogates), decoded to code points.
bool DecodeUtf8(std::string_view s, std::vector<std::uint32_t>* out) {
    // With a null out the bytes are only checked. Lead bytes C0, C1 and F5 to FF fail at once. E0
    // 80 80 decodes to 0 in three bytes and fails as overlong. F4 90 80 80 builds 4, 0x110,
    // 0x4400, 0x110000 and fails as past 0x10FFFF.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (b < 0x80) n = 1, cp = b;
        else if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
        else return false;
        // A sequence cut off by the end of the text fails instead of being read past the end.
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The range 0xD800 to 0xDFFF is refused, so no code point reaching Utf16LeWithBom can be
        // confused with half of a surrogate pair.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (out) out->push_back(cp);
        i += n;
    }
    return true;
}

// Writes the FF FE mark, then each code point as one or two little-endian 16-bit units. For
// example, U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give D83D and its low ten bits
// 0x200 give DE00.
std::string Utf16LeWithBom(const std::vector<std::uint32_t>& cps) {
    std::string out = "\xFF\xFE";
    auto unit = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::uint32_t cp : cps) {
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// LF and a lone CR each end a line, and CR LF counts once. The count starts at 1, so empty text is
// one line and a final break adds one. For example, "a\r\nb\r" counts 1 + 1 + 1 = 3.
int CountLines(std::string_view text) {
    int lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) ++lines;
    }
    return lines;
}

// No empty component: no "\" at either end, none doubled (a trail byte is no "\").
bool SoundPath(std::string_view path, CodePage cp) {
    // componentEmpty starts true, so a leading "\" fails at once. It is still true at the end
    // after a trailing "\", which also fails. A lead byte takes the next byte with it, so a trail
    // byte of 0x5C never counts as a separator. An empty path passes.
    bool componentEmpty = true;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (platform::IsLeadByte(cp, static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
            ++i;
            componentEmpty = false;
        } else if (path[i] == '\\') {
            if (componentEmpty) return false;
            componentEmpty = true;
        } else {
            componentEmpty = false;
        }
    }
    return path.empty() || !componentEmpty;
}

// Root name alone when the path is empty, else root, "\" and path, which is the form IsExportOfKey
// is asked about.
std::string FullName(const RegOp& op) {
    std::string name = reg::RootName(op.root);
    if (!op.path.empty()) name += "\\" + op.path;
    return name;
}

// Swaps only ASCII letters and does not skip trail bytes, so it is used only under a UTF-8 ACP.
std::string SwapCase(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// An empty store in place of old, which is closed before its folder goes.
std::unique_ptr<reg::Registry> ResetStore(std::unique_ptr<reg::Registry> old, CodePage acp) {
    // Dropping old first closes the store before RemoveTree takes its folder. With nullptr, reset
    // does nothing. The folder is then made again empty for the new store.
    old.reset();
    const std::string dir = fuzz_support::ScratchDir() + "/registry";
    fuzz_support::RemoveTree(dir);
    ::mkdir(dir.c_str(), 0700);
    return reg::NewSqliteRegistry(dir, acp);
}

// Both roots are exported in a fixed order, HKLM then HKCU, so two stores with the same content
// give equal strings.
std::string ExportAll(reg::Registry& store, CodePage acp) {
    std::string all;
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
        std::string text;
        RegError error;
        FUZZ_CHECK(regedit::ExportKey(store, root, &text, &error, acp, regedit::RegFormat::Ansi),
                   "a root of the store cannot be exported");
        all += text;
    }
    return all;
}

// What the store holds before the fuzzed file is applied, so that deletions and changes
// meet keys and values that exist.
constexpr std::string_view kBase =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\A]\r\n\"v\"=\"x\"\r\n@=dword:00000001\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\A\\B]\r\n\"w\"=hex:01,02\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\A\\B\\C]\r\n"
    "[HKEY_CURRENT_USER\\Software\\A]\r\n\"v\"=hex(2):25,00\r\n";

// Builds kBase in a fresh store and applies the ops. If the apply is refused, the store must be
// unchanged. Otherwise it exports each root, parses that export, imports the result into an empty
// store and requires the same export.
void CheckRoundTrip(const std::vector<RegOp>& ops, CodePage acp) {
    std::unique_ptr<reg::Registry> store = ResetStore(nullptr, acp);
    std::vector<RegOp> base;
    RegError baseError;
    FUZZ_CHECK(regedit::ParseRegText(kBase, &base, &baseError, acp) && regedit::ApplyOps(*store, base, &baseError, acp),
               "the base tree does not import");
    const std::string before = ExportAll(*store, acp);
    RegError error;
    // A refused apply must leave no partial change visible in either root's export, so a failure
    // part way through the ops counts as a failure of the check.
    if (!regedit::ApplyOps(*store, ops, &error, acp)) {
        FUZZ_CHECK(!error.message.empty(), "a refused import has no message");
        FUZZ_CHECK(ExportAll(*store, acp) == before, "a refused import left changes in the store");
        return;
    }
    const std::string first = ExportAll(*store, acp);

    // Each root's export on its own, into a fresh store.
    std::vector<RegOp> again;
    // Each root is exported and parsed separately. Its operations are added to again in root
    // order, so the import replays HKLM first and HKCU second.
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
        std::string text;
        FUZZ_CHECK(regedit::ExportKey(*store, root, &text, &error, acp, regedit::RegFormat::Ansi), "export failed");
        std::vector<RegOp> part;
        FUZZ_CHECK(regedit::ParseRegText(text, &part, &error, acp), "an export does not parse");
        // The Unicode format either refuses, with a message, or says the same in its own
        // encoding: the same operations, line numbers aside.
        std::string unicode;
        RegError unicodeError;
        if (regedit::ExportKey(*store, root, &unicode, &unicodeError, acp, regedit::RegFormat::Unicode)) {
            std::vector<RegOp> same;
            FUZZ_CHECK(regedit::ParseRegText(unicode, &same, &unicodeError, acp), "a Unicode export does not parse");
            FUZZ_CHECK(same.size() == part.size(), "a Unicode export holds other operations");
            for (std::size_t i = 0; i < same.size(); ++i)
                FUZZ_CHECK(same[i].kind == part[i].kind && same[i].root == part[i].root && same[i].path == part[i].path &&
                               same[i].name == part[i].name && same[i].type == part[i].type && same[i].data == part[i].data,
                           "a Unicode export holds other operations");
        } else {
            FUZZ_CHECK(!unicodeError.message.empty(), "a refused Unicode export has no message");
        }
        again.insert(again.end(), part.begin(), part.end());
    }
    // The new store has no kBase. Whatever the base tree left must therefore come back from the
    // export alone for the last check to hold.
    store = ResetStore(std::move(store), acp);
    FUZZ_CHECK(regedit::ApplyOps(*store, again, &error, acp), "an export does not import");
    FUZZ_CHECK(ExportAll(*store, acp) == first, "export, import and export again differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no options byte and is skipped.
    if (size == 0) return 0;
    const std::uint8_t opts = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const CodePage acp = (opts & 1) ? CodePage::ShiftJis : CodePage::Utf8;

    std::vector<RegOp> ops;
    RegError error;
    // The first byte's bit 0 chose the ACP, and the remaining bytes are parsed as they are.
    const bool ok = regedit::ParseRegText(bytes, &ops, &error, acp);
    if (!ok) {
        FUZZ_CHECK(ops.empty(), "a refused file left operations");
        FUZZ_CHECK(!error.message.empty(), "a refused file has no message");
        FUZZ_CHECK(DecodeUtf8(regedit::Describe(error), nullptr), "an error message is no UTF-8");
        // The error's line must lie between 0 and the number of lines CountLines finds, so it can
        // never point past the end of the file.
        FUZZ_CHECK(error.line >= 0 && error.line <= CountLines(bytes), "an error names a line the file does not have");
    } else {
        int lastLine = 2;
        for (const RegOp& op : ops) {
            FUZZ_CHECK(op.root == reg::kLocalMachine || op.root == reg::kCurrentUser, "an unknown root");
            FUZZ_CHECK(op.line >= lastLine, "operations out of line order");
            lastLine = op.line;
            FUZZ_CHECK(SoundPath(op.path, acp), "a key path with an empty component");
            // A deletion whose path is empty would take a whole root, so the parse must never
            // produce one.
            if (op.kind == RegOp::DeleteTree) FUZZ_CHECK(!op.path.empty(), "a deletion of a root");
        }
    }

    // The same text with a UTF-8 mark, or as UTF-16LE, parses the same under a UTF-8 ACP.
    const bool marked = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                              (bytes[0] == '\xFE' && bytes[1] == '\xFF') ||
                                              (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF"));
    std::vector<std::uint32_t> cps;
    // Only text read under a UTF-8 ACP, with no mark of its own and valid as strict UTF-8, is
    // tried again. Its code points build the UTF-16LE copy, and a UTF-8 mark is put before the raw
    // bytes.
    if (acp == CodePage::Utf8 && !marked && DecodeUtf8(bytes, &cps)) {
        const std::string withMark = "\xEF\xBB\xBF" + std::string(bytes);
        for (const std::string& other : {withMark, Utf16LeWithBom(cps)}) {
            std::vector<RegOp> otherOps;
            RegError otherError;
            const bool otherOk = regedit::ParseRegText(other, &otherOps, &otherError, acp);
            FUZZ_CHECK(otherOk == ok, "another encoding of the text parses otherwise");
            FUZZ_CHECK(SameOps(otherOps, ops), "another encoding of the text gives other operations");
            // On failure the line must match as well, though the messages are not compared.
            if (!ok) FUZZ_CHECK(otherError.line == error.line, "another encoding of the text fails on another line");
        }
    }

    // The backup check agrees with the parse.
    const std::string path = fuzz_support::ScratchDir() + "/backup.reg";
    // IsExportOfKey reads a path, so the input is written to a scratch file first.
    fuzz_support::WriteFileBytes(path, bytes);
    if (!ok) {
        // A file the parser refuses must never pass as a backup, shown here for one fixed key.
        FUZZ_CHECK(!regedit::IsExportOfKey(path, "HKEY_LOCAL_MACHINE\\Software", acp), "a refused file passes as a backup");
    } else {
        // A backup of a key holds nothing but that key and what lies below it.
        auto allWithin = [&](const RegOp& key) {
            // Every operation must share the key's root and have a path equal to the key's or
            // below it, compared after folding. Because the prefix test adds "\", Software\A
            // accepts Software\A\B but not Software\AB. A root key, whose path is empty, accepts
            // any path of its root.
            const std::string folded = platform::FoldUpper(key.path, acp);
            for (const RegOp& o : ops) {
                const std::string p = platform::FoldUpper(o.path, acp);
                if (o.root != key.root) return false;
                if (!folded.empty() && p != folded && p.rfind(folded + "\\", 0) != 0) return false;
            }
            return true;
        };
        // At most four key operations are checked, and each check reads the file again.
        int checked = 0;
        for (const RegOp& op : ops) {
            if (checked >= 4) break;
            if (op.kind == RegOp::CreateKey) {
                ++checked;
                FUZZ_CHECK(regedit::IsExportOfKey(path, FullName(op), acp) == allWithin(op),
                           "the backup check of a file's own key disagrees with what the file reaches");
                if (acp == CodePage::Utf8)
                    FUZZ_CHECK(regedit::IsExportOfKey(path, SwapCase(FullName(op)), acp) == allWithin(op),
                               "the backup check minds case");
            } else if (op.kind == RegOp::DeleteTree) {
                ++checked;
                // A deletion passes as a backup only if the same file also creates that key,
                // compared after folding, and stays within it.
                bool created = false;
                for (const RegOp& c : ops)
                    created = created || (c.kind == RegOp::CreateKey && c.root == op.root &&
                                          platform::FoldUpper(c.path, acp) == platform::FoldUpper(op.path, acp));
                FUZZ_CHECK(regedit::IsExportOfKey(path, FullName(op), acp) == (created && allWithin(op)),
                           "a deletion passes as a backup of the key");
            }
        }
    }

    // The store is used only when the parse succeeded, bit 1 is set and there are at most
    // kMaxAppliedOps operations.
    if (ok && (opts & 2) && ops.size() <= kMaxAppliedOps) CheckRoundTrip(ops, acp);
    return 0;
}
