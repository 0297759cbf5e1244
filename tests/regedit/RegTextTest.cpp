// The text layer of .reg files on its own: the byte-order marks, line numbers, reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "regedit/RegText.h"
#include "support/TestSupport.h"

using platform::CodePage;
using testing_support::TempDir;

namespace {

struct DecodeCase {
    const char* what;
    std::string bytes;
    CodePage acp;
    std::string text;  // expected text after decoding
    CodePage cp;       // expected code page of that text
    bool utf16;
};

TEST(RegTextDecode, TheMarkDecidesTheEncoding) {
    const std::vector<DecodeCase> cases = {
        {"no mark: the ACP", "REGEDIT4\r\n\x95\x5C", CodePage::ShiftJis, "REGEDIT4\r\n\x95\x5C", CodePage::ShiftJis, false},
        {"UTF-8 mark is dropped", "\xEF\xBB\xBFREGEDIT4", CodePage::ShiftJis, "REGEDIT4", CodePage::Utf8, false},
        {"UTF-16LE to UTF-8", std::string("\xFF\xFE" "R\0\x68\x88\r\0\n\0", 10), CodePage::ShiftJis,
         "R\xE8\xA1\xA8\r\n", CodePage::Utf8, true},
        {"surrogate pair to four bytes", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), CodePage::Utf8,
         "\xF0\x9F\x98\x80", CodePage::Utf8, true},
        {"a mark alone", "\xFF\xFE", CodePage::Utf8, "", CodePage::Utf8, true},
        {"empty", "", CodePage::Utf8, "", CodePage::Utf8, false},
    };
    for (const DecodeCase& c : cases) {
        std::string storage;
        regedit::DecodedText decoded;
        regedit::RegError error;
        ASSERT_TRUE(regedit::DecodeRegBytes(c.bytes, c.acp, &storage, &decoded, &error)) << c.what << ": " << error.message;
        EXPECT_EQ(std::string(decoded.text), c.text) << c.what;
        EXPECT_EQ(decoded.cp, c.cp) << c.what;
        EXPECT_EQ(decoded.utf16, c.utf16) << c.what;
    }
}

TEST(RegTextDecode, BrokenEncodingsNameTheirLine) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"\xFE\xFF" "anything", 1},
        // "a" CR LF "b" LF, then an unpaired low surrogate.
        {std::string("\xFF\xFE" "a\0\r\0\n\0b\0\n\0\x00\xDC", 14), 3},
        // A high surrogate with no low one after it, on line 2 after a lone CR.
        {std::string("\xFF\xFE" "a\0\r\0\x00\xD8x\0", 10), 2},
        // An odd byte at the end of line 2.
        {std::string("\xFF\xFE" "a\0\n\0b\0", 8) + "\x41", 2},
    };
    for (const auto& [bytes, line] : cases) {
        std::string storage;
        regedit::DecodedText decoded;
        regedit::RegError error;
        EXPECT_FALSE(regedit::DecodeRegBytes(bytes, CodePage::Utf8, &storage, &decoded, &error));
        EXPECT_EQ(error.line, line) << error.message;
        EXPECT_FALSE(error.message.empty());
    }
}

// The parser numbers lines by SplitLines and the decoder by LineOfOffset; they must agree
// on every kind of break, or a fault is reported on the wrong line.
TEST(RegTextLines, SplitAndOffsetAgreeOnEveryBreak) {
    const std::string text = "one\r\ntwo\nthree\rfour\r\r\n\n\rlast";
    const std::vector<regedit::TextLine> lines = regedit::SplitLines(text);
    const std::vector<std::string> expected = {"one", "two", "three", "four", "", "", "", "last"};
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(std::string(lines[i].text), expected[i]) << i;
        EXPECT_EQ(lines[i].number, static_cast<int>(i) + 1);
        const std::size_t offset = static_cast<std::size_t>(lines[i].text.data() - text.data());
        EXPECT_EQ(regedit::LineOfOffset(text, offset), lines[i].number) << i;
    }
    // A final break opens a line that SplitLines does not list; the offset is on it.
    EXPECT_EQ(regedit::SplitLines("a\r\n").size(), 1u);
    EXPECT_EQ(regedit::LineOfOffset("a\r\n", 3), 2);
    EXPECT_EQ(regedit::LineOfOffset("a\r", 2), 2);
    EXPECT_TRUE(regedit::SplitLines("").empty());
}

TEST(RegTextRead, RefusesWhatIsNoRegularFileWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.reg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe that has no writer must not block.
    auto read = std::async(std::launch::async, [&] {
        std::string bytes;
        regedit::RegError error;
        const bool ok = regedit::ReadRegFile(fifo, &bytes, &error, CodePage::Utf8);
        return std::make_pair(ok, error);
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        const int unblock = ::open(fifo.c_str(), O_RDWR);  // lets the waiting open return
        read.wait();
        ::close(unblock);
        FAIL() << "reading a pipe waited for a writer";
    }
    const auto [ok, error] = read.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.line, 0);
    EXPECT_NE(error.message.find("pipe.reg"), std::string::npos) << error.message;

    const std::string file = dir.file("名前.reg");
    testing_support::WriteFileBytes(file, std::string("REGEDIT4\r\n\0\xFF", 12));
    std::string bytes;
    regedit::RegError fileError;
    ASSERT_TRUE(regedit::ReadRegFile(file, &bytes, &fileError, CodePage::Utf8)) << fileError.message;
    EXPECT_EQ(bytes, std::string("REGEDIT4\r\n\0\xFF", 12));
}

}  // namespace
