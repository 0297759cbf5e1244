#include "platform/NameHash.h"

#include <string>

namespace platform {

namespace {

std::uint64_t Load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

std::uint64_t Mix(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The eight bytes with the small ASCII letters made capitals, all other bytes kept.
std::uint64_t UpperWord(std::uint64_t w) {
    const std::uint64_t low7 = w & ~kHighBits;  // no carry from one byte into the next below
    const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
    const std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
    const std::uint64_t small = atLeastA & ~aboveZ & ~w & kHighBits;
    return w ^ (small >> 2);  // 0x80 >> 2 is the 0x20 that tells "a" from "A"
}

std::uint32_t HashWords(std::string_view s, bool upper) {
    const auto word = [upper](std::uint64_t w) { return upper ? UpperWord(w) : w; };
    std::uint64_t h = Mix(0, s.size());
    const char* p = s.data();
    std::size_t n = s.size();
    if (n >= 8) {
        for (; n > 8; p += 8, n -= 8) h = Mix(h, word(Load8(p)));
        h = Mix(h, word(Load8(s.data() + s.size() - 8)));
    } else {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i)
            w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        h = Mix(h, word(w));
    }
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace

// Only a double-byte character keeps a byte from being folded by itself, and it needs a
// byte of 0x80 or above; without one, the words are folded as they are hashed.
std::uint32_t NameHash(std::string_view s, CodePage cp) {
    if (cp == CodePage::ShiftJis) {
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return HashWords(FoldUpper(s, cp), false);
    }
    return HashWords(s, true);
}

}  // namespace platform
