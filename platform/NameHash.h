#pragma once
// Section and key names of profile files: their hash and their comparison, both under the
// folding FoldUpper does (ASCII letters only, never the trail byte of a double-byte
// character), so that names equal to a read hash alike.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/CodePage.h"

namespace platform {

// The hash of the name as FoldUpper(name, cp) would give it, without building that text
// unless a double-byte character could be in it.
std::uint32_t NameHash(std::string_view name, CodePage cp);

// Byte equality of two texts of the same length. Names are short, so this beats a call
// to memcmp; inline because every lookup of a name starts with it.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
    const auto load8 = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    for (std::size_t i = 0; i + 8 < n; i += 8)
        if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
}

// Whether the names are equal once folded as FoldUpper folds them.
inline bool FoldEqual(std::string_view a, std::string_view b, CodePage cp) {
    if (a.size() != b.size()) return false;
    if (SameBytes(a.data(), b.data(), a.size())) return true;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (IsLeadByte(cp, static_cast<unsigned char>(a[i]))) {
            // Folding leaves lead bytes alone, so b has the same one here or differs.
            if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
            ++i;
        } else if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace platform
