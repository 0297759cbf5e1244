// System errors in the tool's words: the end of messages that are Japanese from the start.
#include <gtest/gtest.h>

#include <cerrno>
#include <cctype>
#include <string>

#include "platform/ErrnoText.h"

namespace {

// A run of two or more ASCII letters is an English word (strerror's text, say).
bool HasAsciiWord(const std::string& s) {
    int run = 0;
    for (unsigned char c : s) {
        run = std::isalpha(c) ? run + 1 : 0;
        if (run >= 2) return true;
    }
    return false;
}

TEST(ErrnoText, EveryErrorIsToldInJapanese) {
    for (int e = 1; e < 134; ++e) {
        const std::string text = platform::ErrnoText(e);
        EXPECT_FALSE(text.empty()) << e;
        EXPECT_FALSE(HasAsciiWord(text)) << e << ": " << text;
    }
    EXPECT_EQ(platform::ErrnoText(ENOENT), "ファイルまたはフォルダがありません");
    EXPECT_EQ(platform::ErrnoText(ENOSPC), "ディスクに空きがありません");
    EXPECT_EQ(platform::ErrnoText(9999), "システム エラー 9999");
}

}  // namespace
