#include "platform/PrivateProfile.h"

#include "platform/AtomicFile.h"
#include "platform/NameHash.h"
#include "platform/ProfileParse.h"

namespace platform {

namespace {

// The longest prefix of at most max bytes that ends on a character boundary.
std::string_view CutText(std::string_view text, std::size_t max, CodePage cp) {
    if (text.size() <= max) return text;
    if (cp == CodePage::ShiftJis) {
        std::size_t i = 0;
        while (i < text.size()) {
            const bool pair = IsLeadByte(cp, static_cast<unsigned char>(text[i])) && i + 1 < text.size();
            const std::size_t len = pair ? 2 : 1;
            if (i + len > max) break;
            i += len;
        }
        return text.substr(0, i);
    }
    // UTF-8: step back to the lead byte of a sequence that the cut would split, but only
    // when that lead byte really announces a sequence reaching past the cut.
    std::size_t s = max;
    while (s > 0 && max - s < 3 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
    if (s < max) {
        const auto lead = static_cast<unsigned char>(text[s]);
        std::size_t len = 0;
        if (lead >= 0xC2 && lead <= 0xDF) len = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) len = 3;
        else if (lead >= 0xF0 && lead <= 0xF4) len = 4;
        if (s + len > max) return text.substr(0, s);
    }
    return text.substr(0, max);
}

// What a read answers, given the parse (null: no file) and the section's index in it.
std::string Answer(const ParsedProfile* p, int section, std::string_view key, std::string_view def,
                   std::size_t bufSize, CodePage cp) {
    if (p && section >= 0)
        if (const ParsedKey* k = p->FindKey(section, key)) return std::string(CutText(p->Value(*k), bufSize - 1, cp));
    std::string_view d = CutText(def, bufSize - 1, cp);
    while (!d.empty() && IsProfileBlank(d.back())) d.remove_suffix(1);
    return std::string(d);
}

}  // namespace

std::string ReadProfileKey(ProfileCache& cache, CodePage cp, const std::string& section, const std::string& key,
                           const std::string& def, std::size_t bufSize, const std::string& fileName) {
    if (bufSize == 0) return std::string();
    const auto p = cache.Load(fileName, cp);
    return Answer(p.get(), p ? p->FindSection(section) : -1, key, def, bufSize, cp);
}

bool WriteProfileKey(ProfileCache& cache, CodePage cp, const std::string& section, const std::string& key,
                     const std::string& value, const std::string& fileName) {
    cache.Forget(fileName);
    const int result = EditFileAtomically(fileName, kMaxProfileBytes, [&](std::optional<std::string> current) {
        return EditProfile(std::move(current).value_or(std::string()), section, key, value, cp);
    });
    // A parse made while the file was being replaced may be of the old bytes.
    cache.Forget(fileName);
    return result == 0;
}

PrivateProfileReader::PrivateProfileReader(ProfileCache& cache, CodePage cp, std::string fileName)
    : cache_(&cache), cp_(cp), fileName_(std::move(fileName)) {}
PrivateProfileReader::~PrivateProfileReader() = default;
PrivateProfileReader::PrivateProfileReader(const PrivateProfileReader&) = default;
PrivateProfileReader& PrivateProfileReader::operator=(const PrivateProfileReader&) = default;

void PrivateProfileReader::Load() {
    profile_ = cache_->Load(fileName_, cp_);
    loaded_ = true;
    haveLastSection_ = false;
}

void PrivateProfileReader::Reset() {
    loaded_ = false;
    profile_.reset();
    haveLastSection_ = false;
}

std::string PrivateProfileReader::Get(std::string_view section, std::string_view key, std::string_view def,
                                      std::size_t bufSize) {
    if (bufSize == 0) return std::string();
    if (!loaded_) Load();
    if (!haveLastSection_ || section.size() != lastSection_.size() ||
        !SameBytes(section.data(), lastSection_.data(), section.size())) {
        lastSectionIndex_ = profile_ ? profile_->FindSection(section) : -1;
        lastSection_.assign(section);
        haveLastSection_ = true;
    }
    return Answer(profile_.get(), lastSectionIndex_, key, def, bufSize, cp_);
}

}  // namespace platform
