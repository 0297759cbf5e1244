// Fuzzes the registry store's names: key paths with "\", Shift_JIS trail bytes that look
// like "\" or a letter, and case folding. The input's first byte picks the code page; the
// rest, split at line breaks, are key paths below a key of the run's own. Each is created,
// given a value, opened and queried again with the case of its ASCII letters swapped, and
// checked against a plain model of the rules: "\" separates except as a trail byte, an
// empty component is refused, ASCII letters fold and trail bytes never do, a key keeps the
// spelling it was made with. Then the subkeys enumerate as the model holds them, in order,
// and the tree deletes leaf by leaf.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/SqliteRegistry.h"

namespace reg = platform::reg;
using platform::CodePage;

namespace {

constexpr char kTop[] = "Fuzz";

reg::Registry& Store(CodePage cp) {
    static std::map<CodePage, std::unique_ptr<reg::Registry>> stores;
    auto& s = stores[cp];
    if (!s) s = reg::NewSqliteRegistry(fuzz_support::ScratchDir() + (cp == CodePage::ShiftJis ? "/sjis" : "/utf8"), cp);
    return *s;
}

bool Lead(CodePage cp, char c) { return platform::IsLeadByte(cp, static_cast<unsigned char>(c)); }

// The components of a path, or false for an empty one between two "\".
bool Split(const std::string& path, CodePage cp, std::vector<std::string>* parts) {
    const std::string& p = path;
    std::string part;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (Lead(cp, p[i])) {
            part += p[i];
            if (i + 1 < p.size()) part += p[++i];
        } else if (p[i] == '\\') {
            if (part.empty()) return false;
            parts->push_back(part);
            part.clear();
        } else {
            part += p[i];
        }
    }
    if (!part.empty()) parts->push_back(part);
    return true;
}

// ASCII letters to upper case (swap: each letter's case turned), never a trail byte.
std::string MapLetters(const std::string& s, CodePage cp, bool swap) {
    std::string out = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (Lead(cp, out[i])) {
            ++i;
            continue;
        }
        char& c = out[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (swap && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct ModelKey {
    std::string spelling;
    std::map<std::string, std::string> children;  // folded name -> path in the model
    bool hasValue = false;
    std::uint8_t value = 0;
};

// A key's subkeys as the store enumerates them.
std::vector<std::string> Subkeys(reg::Registry& r, const std::string& path) {
    std::vector<std::string> names;
    reg::HKey key = nullptr;
    FUZZ_CHECK(r.OpenKey(reg::kCurrentUser, path, reg::kKeyRead, &key) == reg::Status::Success, "a made key does not open");
    for (std::uint32_t i = 0;; ++i) {
        char name[1024];
        std::uint32_t len = sizeof name;
        const reg::Status s = r.EnumKey(key, i, name, &len);
        if (s == reg::Status::NoMoreItems) break;
        FUZZ_CHECK(s == reg::Status::Success, "EnumKey failed");
        names.emplace_back(name, len);
    }
    r.CloseKey(key);
    return names;
}

void CheckTree(reg::Registry& r, const std::map<std::string, ModelKey>& model, const std::string& folded,
               const std::string& path, CodePage cp) {
    const ModelKey& k = model.at(folded);
    const std::vector<std::string> names = Subkeys(r, path);
    FUZZ_CHECK(names.size() == k.children.size(), "the subkeys are not the ones made");
    std::size_t i = 0;
    for (const auto& [foldedName, childFolded] : k.children) {
        const ModelKey& child = model.at(childFolded);
        FUZZ_CHECK(names[i] == child.spelling, "a subkey is not listed in order with the spelling it was made with");
        FUZZ_CHECK(MapLetters(names[i], cp, false) == foldedName, "a subkey's folded name differs");
        CheckTree(r, model, childFolded, path + "\\" + names[i], cp);
        ++i;
    }
}

void DeleteTree(reg::Registry& r, const std::string& path) {
    for (const std::string& name : Subkeys(r, path)) DeleteTree(r, path + "\\" + name);
    FUZZ_CHECK(r.DeleteKey(reg::kCurrentUser, path) == reg::Status::Success, "a leaf key does not delete");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 2000) return 0;
    const CodePage cp = data[0] & 1 ? CodePage::ShiftJis : CodePage::Utf8;
    reg::Registry& r = Store(cp);
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    std::map<std::string, ModelKey> model;  // by folded path below kTop
    model[""].spelling = kTop;
    {
        reg::HKey top = nullptr;
        FUZZ_CHECK(r.CreateKey(reg::kCurrentUser, kTop, reg::kKeyAllAccess, &top) == reg::Status::Success, "no top key");
        r.CloseKey(top);
    }

    std::size_t start = 0;
    std::uint8_t counter = 0;
    for (std::size_t i = 0; i <= input.size() && counter < 8; ++i) {
        if (i < input.size() && input[i] != '\n') continue;
        const std::string name = input.substr(start, i - start);
        start = i + 1;
        ++counter;
        if (name.find('\0') != std::string::npos || name.size() > 300) continue;
        const std::string path = std::string(kTop) + "\\" + name;
        std::vector<std::string> parts;
        // After kTop's "\", a leading "\" makes an empty component.
        const bool valid = (name.empty() || name[0] != '\\') && Split(name, cp, &parts);

        reg::HKey key = nullptr;
        bool created = false;
        const reg::Status s = r.CreateKey(reg::kCurrentUser, path, reg::kKeyAllAccess, &key, &created);
        if (!valid) {
            FUZZ_CHECK(s == reg::Status::InvalidParameter, "a path with an empty component was taken");
            continue;
        }
        FUZZ_CHECK(s == reg::Status::Success, "a sound path was refused");

        // The model: each missing component made with its spelling.
        std::string folded;
        bool madeAny = false;
        for (const std::string& part : parts) {
            const std::string parent = folded;
            const std::string f = MapLetters(part, cp, false);
            folded += "\\" + f;
            if (!model.count(folded)) {
                model[folded].spelling = part;
                model[parent].children[f] = folded;
                madeAny = true;
            }
        }
        FUZZ_CHECK(created == madeAny, "created says otherwise than the model");

        ModelKey& m = model[folded];
        m.hasValue = true;
        m.value = counter;
        FUZZ_CHECK(r.SetValue(key, name, reg::kRegBinary, &m.value, 1) == reg::Status::Success, "SetValue failed");
        r.CloseKey(key);

        // The same key and value through the other case.
        reg::HKey again = nullptr;
        FUZZ_CHECK(r.OpenKey(reg::kCurrentUser, MapLetters(path, cp, true), reg::kKeyRead, &again) == reg::Status::Success,
                   "the key does not open with its letters' case swapped");
        std::uint8_t got[4] = {};
        std::uint32_t type = 0, len = sizeof got;
        FUZZ_CHECK(r.QueryValue(again, MapLetters(name, cp, true), &type, got, &len) == reg::Status::Success &&
                       len == 1 && got[0] == m.value && type == reg::kRegBinary,
                   "the value does not read back through the other case");
        r.CloseKey(again);
    }

    CheckTree(r, model, "", kTop, cp);
    DeleteTree(r, kTop);
    reg::HKey gone = nullptr;
    FUZZ_CHECK(r.OpenKey(reg::kCurrentUser, kTop, reg::kKeyRead, &gone) == reg::Status::FileNotFound,
               "the deleted tree is still there");
    return 0;
}
