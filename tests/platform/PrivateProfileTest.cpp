// The private-profile reader and writer: parsing rules, in-place edits, refused writes,
// the parse cache and crash safety of the atomic replacement.
#include "platform/PrivateProfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "support/TestSupport.h"

using namespace std::string_literals;
using platform::CodePage;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// Buffer size of most reads; a read returns at most bufSize - 1 bytes, so 2048 keeps a value of
// 2047 bytes and a buffer of 4 keeps "abc".
constexpr std::size_t kBuf = 2048;
// A default that no test file holds as a value, so getting it back shows that the key was not
// found.
const std::string kDef = "<def>";

// Names in the folder other than the given file: temp files a write left behind.
std::vector<std::string> OtherEntries(const std::string& dir, const std::string& except) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same answer as a folder with no
    // other entries.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // The excepted name is compared whole; an empty except removes no entry, since readdir
            // gives no empty names.
            if (n != "." && n != ".." && n != except) names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// Masks off the file-type bits and keeps permission and special bits, so the result compares
// directly with values given to chmod, such as 0640.
mode_t ModeOf(const std::string& path) {
    struct stat st{};
    // EXPECT rather than ASSERT lets the caller go on; on a failed stat the zeroed struct gives
    // mode 0, which fails the caller's comparison.
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Access and modification times are both set to t; an ASSERT failure here returns from this helper
// only, not from the calling test.
void SetMtime(const std::string& path, const timespec& t) {
    const timespec times[2] = {t, t};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Puts the file's times an hour back; returns the time set.
timespec SetOldMtime(const std::string& path) {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    // The time kept is what the caller later puts back after an in-place overwrite, so size, inode
    // and mtime all match the earlier parse.
    t.tv_sec -= 3600;
    SetMtime(path, t);
    return t;
}

// Hidden entries of the folder: temp files a write left behind.
std::vector<std::string> TempEntries(const std::string& dir) {
    std::vector<std::string> names;
    // Only names that start with a dot count as temp entries; other files of earlier rows in the
    // same folder are not reported.
    for (const auto& n : OtherEntries(dir, ""))
        if (n[0] == '.') names.push_back(n);
    return names;
}

// Overwrites the file's bytes in place (same inode), as an editor without rename would.
void OverwriteInPlace(const std::string& path, const std::string& bytes) {
    // O_TRUNC without O_CREAT needs the file to exist already, and the inode stays the same, so
    // only the content and times change.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Each test has a parse cache of its own and reads and writes under cp_.
class PrivateProfile : public ::testing::Test {
protected:
    // Argument order differs from ReadProfileKey: the file comes first here and the buffer size
    // last; def and bufSize fall back to kDef and kBuf.
    std::string Read(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def = kDef, std::size_t bufSize = kBuf) {
        return platform::ReadProfileKey(cache_, cp_, section, key, def, bufSize, file);
    }
    bool Write(const std::string& file, const std::string& section, const std::string& key,
               const std::string& value) {
        return platform::WriteProfileKey(cache_, cp_, section, key, value, file);
    }
    // The reader shares this fixture's cache and code page, so its parses show in
    // cache_.ParseCount.
    platform::PrivateProfileReader Reader(const std::string& file) { return {cache_, cp_, file}; }

    // gtest builds a new fixture object for each test, so each test starts with an empty folder
    // and an empty cache.
    TempDir dir_;
    platform::ProfileCache cache_;
    // Table-driven tests set cp_ before each row; Read, Write and Reader pass it on.
    CodePage cp_ = CodePage::Utf8;
};

// The defaults let most rows give only name, bytes, section, key and expected.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::string section, key;
    std::string expected;
    CodePage cp = CodePage::Utf8;
    std::size_t bufSize = kBuf;
    std::string def = kDef;
};

// What a read gives, case by case: ReadProfileKey and PrivateProfileReader both
// answer every one of these.
std::vector<ReadCase> ReadCases() {
    // Lengths just under the 2047-byte limit place a multibyte character across or at the border.
    // For example, x2046 followed by a two-byte character: its second byte would be the 2048th, so
    // the whole character is dropped and x2046 comes back.
    const std::string x2045(2045, 'x'), x2046(2046, 'x'), x2047(2047, 'x');
    // Rules the rows pin down: names match without regard to ASCII case; blanks and tabs around a
    // value are trimmed, then one matching pair of quotes is dropped; the first of duplicate
    // sections and keys wins; ";" and "#" start no comment; lines before the first section belong
    // to the section named ""; a section name runs to the last "]". In the SJIS row with 82 82 82
    // A0, the first pair ends at byte 2047 and is kept, and the pair starting at 2048 is cut.
    return {
        {"plain", "[A]\r\nk=v\r\n", "A", "k", "v"},
        {"names ignore case", "[Entry00]\r\nDriverDesc=x\r\n", "ENTRY00", "driverdesc", "x"},
        {"LF line ends", "[A]\nk=v\n[B]\nk=w\n", "B", "k", "w"},
        {"CR-only line ends", "[A]\rk=v\r[B]\rk=w", "B", "k", "w"},
        {"mixed line ends", "[A]\r\nj=1\rk=2\nl=3", "A", "l", "3"},
        {"no final line end", "[A]\r\nk=v", "A", "k", "v"},
        {"blanks around value dropped", "[A]\nk = \t v w \t\n", "A", "k", "v w"},
        {"double quotes dropped after trim", "[A]\nk=  \" v \"  \n", "A", "k", " v "},
        {"single quotes dropped", "[A]\nk='x'\n", "A", "k", "x"},
        {"mixed quotes kept", "[A]\nk=\"x'\n", "A", "k", "\"x'"},
        {"one quote char kept", "[A]\nk=\"\n", "A", "k", "\""},
        {"two quotes give empty", "[A]\nk=\"\"\n", "A", "k", ""},
        {"quote not at the end kept", "[A]\nk=\"a\"b\n", "A", "k", "\"a\"b"},
        {"only one pair dropped", "[A]\nk=\"\"x\"\"\n", "A", "k", "\"x\""},
        {"Key= is empty, not default", "[A]\nk=\n", "A", "k", ""},
        {"blank value is empty", "[A]\nk=  \t\n", "A", "k", ""},
        {"missing key", "[A]\nk=v\n", "A", "j", kDef},
        {"missing section", "[A]\nk=v\n", "B", "k", kDef},
        {"empty file", "", "A", "k", kDef},
        {"first of duplicate sections", "[A]\nk=1\n[A]\nk=2\nj=3\n", "A", "k", "1"},
        {"later duplicate section not searched", "[A]\nk=1\n[A]\nk=2\nj=3\n", "A", "j", kDef},
        {"duplicate section differing in case", "[a]\nk=1\n[A]\nk=2\n", "A", "k", "1"},
        {"first of duplicate keys", "[A]\nk=1\nK=2\n", "A", "k", "1"},
        {"line without = is no key", "[A]\njunk\nk=2\n", "A", "junk", kDef},
        {"key after a line without =", "[A]\nk\nk=2\n", "A", "k", "2"},
        {"; line is an ordinary key", "[A]\n;k=1\nk=2\n", "A", ";k", "1"},
        {"; line does not hide the key", "[A]\n;k=1\nk=2\n", "A", "k", "2"},
        {"# line is an ordinary key", "[A]\n#x=5\n", "A", "#x", "5"},
        {"; inside value kept", "[A]\nk=a ; b\n", "A", "k", "a ; b"},
        {"= inside value kept", "[A]\nk=a=b\n", "A", "k", "a=b"},
        {"key ends at first =", "[A]\nk=x=y\n", "A", "k=x", kDef},
        {"key name trimmed", "[A]\n \t k \t = 1\n", "A", "k", "1"},
        {"empty key name", "[A]\n=v\n", "A", "", "v"},
        {"argument names trimmed", "[A]\nk=1\n", " A ", "\tk ", "1"},
        {"line before first section", "k=0\n[A]\nk=1\n", "", "k", "0"},
        {"first section line after leading lines", "k=0\n[A]\nk=1\n", "A", "k", "1"},
        {"explicit empty section name", "[]\nk=1\n", "", "k", "1"},
        {"missing ] keeps lines in section before", "[A]\nx=1\n[B\ny=2\n", "A", "y", "2"},
        {"missing ] makes no section", "[A]\nx=1\n[B\ny=2\n", "B", "y", kDef},
        {"text after ] ignored", "[A] junk\nk=1\n", "A", "k", "1"},
        {"section name up to last ]", "[a]b]\nk=1\n", "a]b", "k", "1"},
        {"not the first ]", "[a]b]\nk=1\n", "a", "k", kDef},
        {"section name trimmed", " \t[  A \t]  \nk=1\n", "A", "k", "1"},
        {"blanks before [", "  [A]\nk=1\n", "A", "k", "1"},
        {"section line with = is still a section", "[A=1]\nk=1\n", "A=1", "k", "1"},
        {"NUL inside value", "[A]\nk=a\0b\n"s, "A", "k", "a\0b"s},
        {"NUL inside section name", "[A\0B]\nk=1\n"s, "A\0B"s, "k", "1"},
        {"long value cut to 2047", "[A]\nk=" + std::string(3000, 'x') + "\n", "A", "k", x2047},
        {"value of 2047 kept whole", "[A]\nk=" + x2047 + "\n", "A", "k", x2047},
        {"small buffer", "[A]\nk=abcdef\n", "A", "k", "abc", CodePage::Utf8, 4},
        {"buffer of one", "[A]\nk=abcdef\n", "A", "k", "", CodePage::Utf8, 1},
        {"buffer of zero", "[A]\nk=abcdef\n", "A", "k", "", CodePage::Utf8, 0},
        {"default cut", "", "A", "k", "abc", CodePage::Utf8, 4, "abcdef"},
        {"default loses trailing blanks", "", "A", "k", "ab", CodePage::Utf8, kBuf, "ab \t "},
        {"default loses blanks the cut leaves", "", "A", "k", "ab", CodePage::Utf8, 5, "ab  cd"},

        // Shift_JIS: 0x82A0 is a two-byte character; 0x8282 has a trail byte that is also a
        // lead byte; 0x8341 and 0x8361 have the trail bytes "A" and "a"; 0x815D has "]".
        {"SJIS cut before a character at the border", "[A]\nk=" + x2046 + "\x82\xA0y\n", "A", "k", x2046,
         CodePage::ShiftJis},
        {"SJIS character ending at the border kept", "[A]\nk=" + x2045 + "\x82\xA0yy\n", "A", "k",
         x2045 + "\x82\xA0", CodePage::ShiftJis},
        {"SJIS trail byte that looks like a lead byte", "[A]\nk=" + x2045 + "\x82\x82\x82\xA0\n", "A", "k",
         x2045 + "\x82\x82", CodePage::ShiftJis},
        {"SJIS default cut on a character", "", "A", "k", x2046, CodePage::ShiftJis, kBuf, x2046 + "\x82\xA0"},
        {"UTF-8 cut before a character at the border", "[A]\nk=" + x2045 + "\xE3\x81\x82\n", "A", "k", x2045},
        {"UTF-8 character ending at the border kept", "[A]\nk=" + std::string(2044, 'x') + "\xE3\x81\x82z\n", "A",
         "k", std::string(2044, 'x') + "\xE3\x81\x82"},
        {"UTF-8 invalid bytes cut as bytes", "[A]\nk=" + x2046 + "\x80\x80\n", "A", "k", x2046 + "\x80"},
        {"SJIS trail byte not folded (section)", "[\x83\x61]\nk=1\n", "\x83\x41", "k", kDef, CodePage::ShiftJis},
        {"SJIS trail byte not folded (key)", "[A]\n\x83\x61=1\n", "A", "\x83\x41", kDef, CodePage::ShiftJis},
        {"SJIS letters around a character folded", "[a\x83\x41" "b]\nx\x83\x61y=1\n", "A\x83\x41" "B",
         "X\x83\x61Y", "1", CodePage::ShiftJis},
        {"byte rules fold what SJIS would not", "[\x83\x61]\nk=1\n", "\x83\x41", "k", "1", CodePage::Utf8},
        {"SJIS trail ] closes no section", "[X]\n[A\x81\x5D\nj=1\n", "X", "j", "1", CodePage::ShiftJis},
        {"SJIS trail ] is not the last ]", "[AB]x\x81\x5D\nk=1\n", "AB", "k", "1", CodePage::ShiftJis},
        {"SJIS ] as trail inside the name", "[\x81\x5D]\nk=1\n", "\x81\x5D", "k", "1", CodePage::ShiftJis},
        {"same bytes under UTF-8 rules", "[X]\n[A\x81\x5D\nj=1\n", "A\x81", "j", "1", CodePage::Utf8},

        // A UTF-8 byte-order mark (editors add one) is no part of the first line under UTF-8,
        // and is only bytes anywhere else and under Shift_JIS.
        {"UTF-8 mark before the first section", "\xEF\xBB\xBF[Entry01]\r\nDriverDesc=Zulu\r\n", "Entry01",
         "DriverDesc", "Zulu"},
        {"UTF-8 mark before a leading key", "\xEF\xBB\xBFk=0\n[A]\n", "", "k", "0"},
        {"UTF-8 mark before a blank", "\xEF\xBB\xBF [A]\nk=1\n", "A", "k", "1"},
        {"UTF-8 mark on a later line is bytes", "[A]\n\xEF\xBB\xBF[B]\nk=1\n", "B", "k", kDef},
        {"UTF-8 mark twice: the second is bytes", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\nk=1\n", "A", "k", kDef},
        {"SJIS: the same bytes are no mark", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", kDef, CodePage::ShiftJis},

        // Names that differ only in the bit that tells a capital from a small letter, in a
        // byte that is no letter, are different names.
        {"key names differing in a non-letter's case bit", "[A]\n@k=1\n`k=2\n", "A", "`k", "2"},
        {"section names differing in a non-letter's case bit", "[x{]\nk=1\n[x[]\nk=2\n", "X[", "k", "2"},
        {"long key names differing in the middle only", "[A]\nDisplay.Value.One.End=1\nDisplay.Value.Two.End=2\n",
         "A", "display.value.two.end", "2"},
    };
}

TEST_F(PrivateProfile, ReadsByTheFileRules) {
    int n = 0;
    for (const auto& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        cp_ = c.cp;
        // A new file name for each row keeps a parse cached for an earlier row from answering this
        // one.
        const std::string file = dir_.file("read" + std::to_string(n++) + ".ini");
        WriteFileBytes(file, c.bytes);
        EXPECT_EQ(Read(file, c.section, c.key, c.def, c.bufSize), c.expected);
    }
}

// The same table through PrivateProfileReader, so both read paths must agree case by case.
TEST_F(PrivateProfile, ReaderGivesTheSameAnswers) {
    int n = 0;
    for (const auto& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        cp_ = c.cp;
        const std::string file = dir_.file("reader" + std::to_string(n++) + ".ini");
        WriteFileBytes(file, c.bytes);
        // A new reader for each row, so no row sees a section remembered from the row before.
        platform::PrivateProfileReader reader = Reader(file);
        EXPECT_EQ(reader.Get(c.section, c.key, c.def, c.bufSize), c.expected);
        // Again, now that the section is the one asked for last.
        EXPECT_EQ(reader.Get(c.section, c.key, c.def, c.bufSize), c.expected);
    }
}

// One parse answers every read of a reader, also when the file changes meanwhile; Reset
// lets the next read see the file as it is then.
TEST_F(PrivateProfile, ReaderParsesOnceUntilReset) {
    const std::string file = dir_.file("p.ini");
    WriteFileBytes(file, "[A]\nk=1\n[B]\nk=2\n");
    // Clearing first makes the baseline count independent of earlier reads in this test.
    cache_.Clear();
    const std::size_t parses = cache_.ParseCount();
    platform::PrivateProfileReader reader = Reader(file);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(reader.Get("A", "k", kDef, kBuf), "1");
        // A trimmed, lower-case section name and an upper-case key still match B's "k".
        EXPECT_EQ(reader.Get(" b ", "K", kDef, kBuf), "2");
        EXPECT_EQ(reader.Get("C", "k", kDef, kBuf), kDef);
    }
    // Thirty gets, including the missing section "C", cost exactly one parse.
    EXPECT_EQ(cache_.ParseCount(), parses + 1);

    // The sections trade places: a section remembered by its place would give B's text.
    OverwriteInPlace(file, "[B]\nk=3\n[A]\nk=4\n");
    // The reader still answers from its first parse, giving A's old value "1" rather than "4".
    EXPECT_EQ(reader.Get("A", "k", kDef, kBuf), "1");
    // Reset drops the parse, so the next Get parses the file as it is now.
    reader.Reset();
    EXPECT_EQ(reader.Get("A", "k", kDef, kBuf), "4");
    EXPECT_EQ(reader.Get("B", "k", kDef, kBuf), "3");

    platform::PrivateProfileReader later = Reader(dir_.file("later.ini"));
    // The reader's parse of a missing file gives the default.
    EXPECT_EQ(later.Get("A", "k", kDef, kBuf), kDef);
    WriteFileBytes(dir_.file("later.ini"), "[A]\nk=5\n");
    // Even though the file now exists, the reader answers from the parse made when it was missing.
    EXPECT_EQ(later.Get("A", "k", kDef, kBuf), kDef);
    later.Reset();
    EXPECT_EQ(later.Get("A", "k", kDef, kBuf), "5");
}

// Every byte value in a name: only the small ASCII letters match their capitals, and under
// Shift_JIS the byte after a lead byte is never folded.
TEST_F(PrivateProfile, EveryByteOfANameFoldsByTheRules) {
    for (const CodePage cp : {CodePage::Utf8, CodePage::ShiftJis}) {
        cp_ = cp;
        // CR, LF and "=" are skipped because they would end the line or the key name early.
        std::string bytes = "[A]\r\n";
        for (int b = 1; b < 256; ++b)
            if (b != '\r' && b != '\n' && b != '=')
                bytes += "k" + std::string(1, char(b)) + "z=" + std::to_string(b) + "\r\n";
        // One file per code page keeps one parse from answering for the other code page.
        const std::string file = dir_.file(cp == CodePage::Utf8 ? "bytes-utf8.ini" : "bytes-sjis.ini");
        WriteFileBytes(file, bytes);
        platform::PrivateProfileReader reader = Reader(file);
        for (int b = 1; b < 256; ++b) {
            if (b == '\r' || b == '\n' || b == '=') continue;
            // Whether b is a lead byte decides whether the "Z" after it is folded in the second
            // lookup.
            const bool lead = platform::IsLeadByte(cp, static_cast<unsigned char>(b));
            const bool small = b >= 'a' && b <= 'z';
            // A blank is trimmed from neither end of "k z", so it stays part of the name.
            std::string expected = small ? std::to_string(b - 32) : std::to_string(b);
            // Section "a" must match "[A]" as well.
            EXPECT_EQ(reader.Get("a", "k" + std::string(1, char(b)) + "z", kDef, kBuf), expected) << "byte " << b;
            // The code-page test decides the expectation: when b is a lead byte, "Z" pairs with it
            // as its trail byte and is not folded, so "K" b "Z" misses "k" b "z".
            if (lead) expected = kDef;  // "z" is that character's trail byte
            EXPECT_EQ(reader.Get("A", "K" + std::string(1, char(b)) + "Z", kDef, kBuf), expected) << "byte " << b;
        }
    }
}

// Many sections and keys, with later sections and keys of names already taken.
TEST_F(PrivateProfile, ReaderFindsEveryKeyOfALargeFile) {
    // Each section also gets five "KEYn" lines that lose to the earlier "Keyn" as the first of
    // duplicate keys.
    constexpr int kSections = 300, kKeys = 40;
    std::string bytes;
    for (int s = 0; s < kSections; ++s) {
        bytes += "[Section" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < kKeys; ++k)
            bytes += "Key" + std::to_string(k) + "=" + std::to_string(s * 1000 + k) + "\r\n";
        for (int k = 0; k < 5; ++k) bytes += "KEY" + std::to_string(k) + "=later key\r\n";
    }
    // Every seventh section appears again in capitals at the end; being a later duplicate, none of
    // its keys are searched.
    for (int s = 0; s < kSections; s += 7)
        bytes += "[SECTION" + std::to_string(s) + "]\r\nKey0=later section\r\nNew=x\r\n";
    const std::string file = dir_.file("large.ini");
    WriteFileBytes(file, bytes);

    platform::PrivateProfileReader reader = Reader(file);
    for (int s = 0; s < kSections; ++s) {
        const std::string section = "section" + std::to_string(s);
        for (int k = 0; k < kKeys; ++k)
            ASSERT_EQ(reader.Get(section, "key" + std::to_string(k), kDef, kBuf), std::to_string(s * 1000 + k))
                << section << " key" << k;
        // Key40 lies one past the keys each section holds.
        EXPECT_EQ(reader.Get(section, "Key" + std::to_string(kKeys), kDef, kBuf), kDef);
        // "New" exists only in the later duplicate sections, which are not searched.
        EXPECT_EQ(reader.Get(section, "New", kDef, kBuf), kDef);
    }
    // Section300 lies one past the last section.
    EXPECT_EQ(reader.Get("Section" + std::to_string(kSections), "Key0", kDef, kBuf), kDef);
    // Through ReadProfileKey and the same cache: the first Section7 holds Key3 = 7 * 1000 + 3 =
    // 7003, not the capital duplicate's value.
    EXPECT_EQ(Read(file, "SECTION7", "KEY3"), "7003");
}

// A path that is no readable regular file reads as an empty profile and cannot be written.
TEST_F(PrivateProfile, MissingFileOrFolderAtPathGivesDefault) {
    EXPECT_EQ(Read(dir_.file("none.ini"), "A", "k"), kDef);
    EXPECT_EQ(Read(dir_.file("none/none.ini"), "A", "k"), kDef);
    ASSERT_EQ(mkdir(dir_.file("folder.ini").c_str(), 0755), 0);
    EXPECT_EQ(Read(dir_.file("folder.ini"), "A", "k"), kDef);
    // A folder at the path refuses the write.
    EXPECT_FALSE(Write(dir_.file("folder.ini"), "A", "k", "v"));
    ASSERT_EQ(mkfifo(dir_.file("pipe.ini").c_str(), 0644), 0);
    EXPECT_EQ(Read(dir_.file("pipe.ini"), "A", "k"), kDef);  // must not block
    EXPECT_FALSE(Write(dir_.file("pipe.ini"), "A", "k", "v"));
}

struct WriteCase {
    const char* name;
    // When this holds nothing, no file is created before the write.
    std::optional<std::string> before;  // nothing: no file yet
    std::string section, key, value;
    std::string after;
    CodePage cp = CodePage::Utf8;
};

TEST_F(PrivateProfile, WritesChangeOnlyWhatTheyMust) {
    // A replace rewrites only the value after "=", keeping the key's text and blanks; the rest of
    // that line, "; c" included, is value and goes. A new key goes after the section's last
    // non-blank line, with the line end the file already uses; a file without one, or a new file,
    // gets CRLF. A new section goes at the end, after a line end added if the file lacked one.
    const std::vector<WriteCase> cases = {
        {"new file", std::nullopt, "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"empty file", "", "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"names trimmed when added", "", " A ", "\tk ", "v", "[A]\r\nk=v\r\n"},
        {"value written as given", "", "A", "k", " \"q\" ", "[A]\r\nk= \"q\" \r\n"},
        {"replace keeps every other byte",
         "; c\r\n[A]\r\nfoo=1\r\n\r\n# x\r\nKey = old ; c\r\nbar\r\n[B]\r\nKey=b", "a", "KEY", "new",
         "; c\r\n[A]\r\nfoo=1\r\n\r\n# x\r\nKey = new\r\nbar\r\n[B]\r\nKey=b"},
        {"replace without final line end", "[A]\nk=1", "A", "k", "22", "[A]\nk=22"},
        {"replace with CR-only line ends", "[A]\rk=1\r[B]\r", "A", "k", "2", "[A]\rk=2\r[B]\r"},
        {"replace empty value", "[A]\nk=\nj=1\n", "A", "k", "v", "[A]\nk=v\nj=1\n"},
        {"replace with empty value", "[A]\nk=old\n", "A", "k", "", "[A]\nk=\n"},
        {"replace in the first of duplicate sections", "[A]\nk=1\n[a]\nk=2\n", "A", "k", "3",
         "[A]\nk=3\n[a]\nk=2\n"},
        {"replace the first of duplicate keys", "[A]\nk=1\nK=2\n", "A", "k", "3", "[A]\nk=3\nK=2\n"},
        {"replace in leading section", "k=0\n[A]\nk=1\n", "", "k", "9", "k=9\n[A]\nk=1\n"},
        {"new key after last non-blank line", "[A]\r\nx=1\r\n\r\n \t\r\n[B]\r\ny=2\r\n", "A", "k", "v",
         "[A]\r\nx=1\r\nk=v\r\n\r\n \t\r\n[B]\r\ny=2\r\n"},
        {"new key after a comment line", "[A]\nx=1\n;c\n\n[B]\n", "A", "k", "v", "[A]\nx=1\n;c\nk=v\n\n[B]\n"},
        {"new key in a section with header only", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
        {"new key at end without final line end", "[A]\nx=1", "A", "k", "v", "[A]\nx=1\nk=v\n"},
        {"new key after header without line end", "[A]", "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"new key in the first of duplicate sections", "[A]\nx=1\n[A]\ny=2\n", "A", "k", "v",
         "[A]\nx=1\nk=v\n[A]\ny=2\n"},
        {"new key uses the file's CR", "[A]\rx=1\r[B]\r", "A", "k", "v", "[A]\rx=1\rk=v\r[B]\r"},
        {"new key after section line with trailing text", "[A] ; c\nx=1\n", "A", "k", "v",
         "[A] ; c\nx=1\nk=v\n"},
        {"lines after a missing ] belong to the section before", "[A]\nx=1\n[B\ny=2\n", "A", "k", "v",
         "[A]\nx=1\n[B\ny=2\nk=v\n"},
        {"missing ] makes no section to add to", "[A]\nx=1\n[B\ny=2\n", "B", "k", "v",
         "[A]\nx=1\n[B\ny=2\n[B]\nk=v\n"},
        {"new key in leading section", "x=1\n\n[A]\n", "", "k", "v", "x=1\nk=v\n\n[A]\n"},
        {"new section at end", "[A]\r\nx=1\r\n", "B", "k", "v", "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        {"new section after a missing final line end", "[A]\nx=1", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
        {"new section with CR-only line ends", "[A]\rx=1", "B", "k", "v", "[A]\rx=1\r[B]\rk=v\r"},
        {"file without any line end", "x=1", "B", "k", "v", "x=1\r\n[B]\r\nk=v\r\n"},
        {"new empty-named section", "[A]\n", "", "k", "v", "[A]\n[]\nk=v\n"},
        {"binary bytes elsewhere kept", "\x01\xFF\0[\n[A]\nk=1\n\xFE\xFF"s, "A", "k", "2",
         "\x01\xFF\0[\n[A]\nk=2\n\xFE\xFF"s},
        {"UTF-8 mark kept on a replace", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "2", "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
        {"UTF-8 mark kept when a key is added", "\xEF\xBB\xBF[A]\r\nx=1\r\n", "A", "k", "v",
         "\xEF\xBB\xBF[A]\r\nx=1\r\nk=v\r\n"},
        {"UTF-8 mark stays first before a new leading key", "\xEF\xBB\xBF\r\n[A]\r\n", "", "k", "v",
         "\xEF\xBB\xBFk=v\r\n\r\n[A]\r\n"},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", "A", "k", "v", "\xEF\xBB\xBF[A]\r\nk=v\r\n"},
        {"SJIS trail byte keeps sections apart", "[\x83\x61]\nk=1\n", "\x83\x41", "k", "2",
         "[\x83\x61]\nk=1\n[\x83\x41]\nk=2\n", CodePage::ShiftJis},
        {"SJIS ] trail byte inside a section name", "", "\x81\x5D", "k", "v", "[\x81\x5D]\r\nk=v\r\n",
         CodePage::ShiftJis},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cp_ = c.cp;
        const std::string file = dir_.file("write" + std::to_string(n++) + ".ini");
        // Rows without before text test writing into a file that does not exist yet.
        if (c.before) WriteFileBytes(file, *c.before);
        ASSERT_TRUE(Write(file, c.section, c.key, c.value));
        EXPECT_EQ(ReadFileBytes(file), c.after);
        // A successful write leaves no hidden temp file in the folder.
        EXPECT_EQ(TempEntries(dir_.path()), std::vector<std::string>{});
    }
}

// A write whose line could not be read back as written would change other keys or sections.
TEST_F(PrivateProfile, RefusesWritesThatWouldNotReadBack) {
    struct Bad {
        const char* name;
        std::string section, key, value;
        CodePage cp = CodePage::Utf8;
    };
    // Each would write a line that reads back differently. An LF in a value starts a new line
    // "[B]"; "=" in a key ends the key early; "[B]" as a key reads as a section header. Under
    // Shift_JIS a section ending in lead byte 81 pairs with the closing "]" as 81 5D, one
    // character, so the header has no "]".
    const std::vector<Bad> cases = {
        {"LF in value", "A", "k", "1\n[B]"},
        {"CR in value", "A", "k", "1\rx=2"},
        {"line end in key", "A", "k\nj", "1"},
        {"line end in section", "A\n", "k", "1"},
        {"= in key", "A", "k=j", "1"},
        {"key that reads as a section line", "A", "[B]", "1"},
        {"SJIS section ending in a lone lead byte", "A\x81", "k", "1", CodePage::ShiftJis},
    };
    const std::string file = dir_.file("p.ini");
    const std::string before = "[A]\r\nk=0\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cp_ = c.cp;
        WriteFileBytes(file, before);
        EXPECT_FALSE(Write(file, c.section, c.key, c.value));
        // A refused write leaves the file's bytes as they were.
        EXPECT_EQ(ReadFileBytes(file), before);
        // A refused write leaves no temp file.
        EXPECT_EQ(OtherEntries(dir_.path(), "p.ini").size(), 0u);
    }
}

TEST_F(PrivateProfile, WrittenValuesReadBack) {
    const std::string file = dir_.file("p.ini");
    std::map<std::pair<int, int>, std::string> expected;
    for (int i = 0; i < 100; ++i) {
        // Since 7 and 5 share no factor, the 100 writes cover all 35 pairs, and each pair's last
        // write sets its expected value.
        const int s = i % 7, k = i % 5;
        ASSERT_TRUE(Write(file, "Entry" + std::to_string(s), "Key" + std::to_string(k), std::to_string(i)));
        expected[{s, k}] = std::to_string(i);
    }
    // Reads use other capitals than the writes; had a write added a duplicate key instead of
    // replacing, the first, older value would come back.
    for (const auto& [sk, v] : expected)
        EXPECT_EQ(Read(file, "ENTRY" + std::to_string(sk.first), "key" + std::to_string(sk.second)), v);
}

TEST_F(PrivateProfile, KeepsModeAndOwner) {
    const std::string file = dir_.file("p.ini");
    WriteFileBytes(file, "[A]\nk=1\n");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(Write(file, "A", "k", "2"));
    EXPECT_EQ(ModeOf(file), 0640u);

    // A new file gets the mode any new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_TRUE(Write(dir_.file("new.ini"), "A", "k", "1"));
    // For example, a mask of 022 gives 0644.
    EXPECT_EQ(ModeOf(dir_.file("new.ini")), 0666u & ~mask);

    // Only root may give a file to another owner, so this part runs only as root.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(file.c_str(), 12345, 23456), 0);
        ASSERT_EQ(chmod(file.c_str(), 0604), 0);
        ASSERT_TRUE(Write(file, "A", "k", "3"));
        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
    }
}

TEST_F(PrivateProfile, ReadOnlyFileAndFolderRefuseWrites) {
    const std::string before = "[A]\r\nk=1\r\n";
    const std::string file = dir_.file("p.ini");
    WriteFileBytes(file, before);
    // With 0444 the file has no write bit for anyone.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);  // refused also for root
    EXPECT_FALSE(Write(file, "A", "k", "2"));
    // Adding a new section to the file is refused as well.
    EXPECT_FALSE(Write(file, "B", "k", "2"));
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_EQ(ModeOf(file), 0444u);
    // A refused write leaves the file readable with its old value.
    EXPECT_EQ(Read(file, "A", "k"), "1");

    // A file in a folder without write rights: neither changed nor created.
    const std::string sub = dir_.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    WriteFileBytes(sub + "/p.ini", before);
    // The folder keeps its file but allows no new entries.
    ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    EXPECT_FALSE(Write(sub + "/p.ini", "A", "k", "2"));
    // No file is created in a folder without write rights.
    EXPECT_FALSE(Write(sub + "/new.ini", "A", "k", "2"));
    EXPECT_EQ(ReadFileBytes(sub + "/p.ini"), before);
    EXPECT_EQ(OtherEntries(sub, "p.ini").size(), 0u);

    // The missing folder is not created.
    EXPECT_FALSE(Write(dir_.file("missing/p.ini"), "A", "k", "2"));
}

// As root, the permission checks above only see the write bits; an ordinary user is also
// refused a file or folder that has write bits for others only.
TEST_F(PrivateProfile, OrdinaryUserRefusedWithoutWriteRights) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const std::string before = "[A]\nk=1\n";
    const std::string sub = dir_.file("sub");
    // The ordinary user of the child must be able to pass through the test folder.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    WriteFileBytes(sub + "/p.ini", before);
    ASSERT_EQ(chmod((sub + "/p.ini").c_str(), 0644), 0);
    const std::string open = dir_.file("open");
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, so chmod makes the folder open to all.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    WriteFileBytes(open + "/p.ini", before);
    ASSERT_EQ(chmod((open + "/p.ini").c_str(), 0644), 0);

    // Forking keeps the change of user to the child; the parent stays root and checks the files
    // afterwards.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Group first, since after setuid the process may no longer change its group; exit code 10
        // fails the parent's check.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        // One bit for each result that differs from what is expected, so 0 means all three held.
        int code = 0;
        if (Write(sub + "/p.ini", "A", "k", "2")) code |= 1;     // folder not writable
        if (Write(open + "/p.ini", "A", "k", "2")) code |= 2;    // file not writable, folder is
        if (!Write(open + "/mine.ini", "A", "k", "2")) code |= 4;  // a new file in an open folder
        // _exit ends the child without running destructors such as the fixture's, with exactly
        // this status.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(sub + "/p.ini"), before);
    EXPECT_EQ(ReadFileBytes(open + "/p.ini"), before);
}

TEST_F(PrivateProfile, WriteThroughLinkChangesTheTarget) {
    const std::string real = dir_.file("real.ini");
    const std::string link = dir_.file("link.ini");
    WriteFileBytes(real, "[A]\nk=1\n");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(Write(link, "A", "k", "2"));
    struct stat st{};
    // lstat looks at the link itself: the write must leave it a link and change only the file it
    // points to.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(real), "[A]\nk=2\n");
}

// A write that fails half-way (here: the file size limit, as a full disk would) leaves the
// old file and no temp file.
TEST_F(PrivateProfile, FailedWriteLeavesOldFileIntact) {
    const std::string file = dir_.file("p.ini");
    // About 3 KB of filler, so a 5000-byte value pushes the file over the 4096-byte limit while a
    // one-byte value stays under it.
    const std::string before = "[A]\r\nk=1\r\n" + std::string(3000, ';') + "\r\n";
    WriteFileBytes(file, before);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignored, SIGXFSZ no longer kills the child, and a write past the limit fails with an
        // error instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{};
        // The limit applies to the child alone, since it is set after the fork.
        lim.rlim_cur = lim.rlim_max = 4096;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
        const bool big = Write(file, "A", "k", std::string(5000, 'x'));
        const bool unchanged = ReadFileBytes(file) == before && TempEntries(dir_.path()).empty();
        const bool small = Write(file, "A", "k", "2");
        // Each bit names a different failure; the message at the parent's check spells them out.
        _exit((big ? 1 : 0) | (unchanged ? 0 : 2) | (small ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: oversized write reported success; 2: file changed or temp file left; 4: small write failed";
    // The small write in the child is what the parent sees.
    EXPECT_EQ(ReadFileBytes(file), "[A]\r\nk=2\r\n" + std::string(3000, ';') + "\r\n");
    EXPECT_EQ(OtherEntries(dir_.path(), "p.ini").size(), 0u);
}

TEST_F(PrivateProfile, ParseIsReusedWhileTheFileIsUnchanged) {
    const std::string file = dir_.file("p.ini");
    WriteFileBytes(file, "[A]\nk=1\nj=2\n");
    // The old time is also put back after the outside change below.
    const timespec oldTime = SetOldMtime(file);
    // A parse made right after a change is not trusted; let the change settle first.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(Read(file, "A", "k"), "1");
    // Counted after the first read, so the twenty reads below may add no parse.
    const std::size_t parses = cache_.ParseCount();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Read(file, "A", i % 2 ? "k" : "j"), i % 2 ? "1" : "2");
    EXPECT_EQ(cache_.ParseCount(), parses);

    // An outside change of the same size, in place, that even puts the old mtime back:
    // size, inode and mtime are all as before.
    OverwriteInPlace(file, "[A]\nk=7\nj=8\n");
    // Size, inode and mtime now all match the parsed file.
    SetMtime(file, oldTime);
    // The read still gives the new value: matching size, inode and mtime do not keep the old
    // parse.
    EXPECT_EQ(Read(file, "A", "k"), "7");

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // After the pause the outside change is still seen.
    EXPECT_EQ(Read(file, "A", "j"), "8");
    OverwriteInPlace(file, "[A]\nk=3\nj=4\n");
    // An in-place change right after a read is seen at once.
    EXPECT_EQ(Read(file, "A", "j"), "4");

    // Our own write replaces the file; the next read sees it.
    ASSERT_TRUE(Write(file, "A", "k", "5"));
    // The value of the tool's own write comes back at once.
    EXPECT_EQ(Read(file, "A", "k"), "5");
}

// Changes right after a read fall within one tick of the file system's clock, where size,
// inode and times can all stay the same.
TEST_F(PrivateProfile, QuickSameSizeChangesAreSeen) {
    const std::string file = dir_.file("p.ini");
    WriteFileBytes(file, "[A]\nk=0\n");
    // 299 rounds of same-size files whose value goes 1 to 9 and then 0, each of which must be read
    // back at once.
    for (int i = 1; i < 300; ++i) {
        const std::string v = std::to_string(i % 10);
        OverwriteInPlace(file, "[A]\nk=" + v + "\n");
        ASSERT_EQ(Read(file, "A", "k"), v) << "round " << i;
    }
}

// Garbage of every kind never crashes a read or a write, and a write that succeeds reads back.
TEST_F(PrivateProfile, SurvivesArbitraryBytes) {
    // A fixed seed gives the same rounds on each run, so a failing round can be run again.
    std::mt19937 rng(12345);
    // Syntax bytes, a NUL (the s suffix keeps it and what follows it), and bytes from Shift_JIS
    // and UTF-8 characters; the trailing ""s keeps the literal whole.
    const std::string alphabet = "[]=;#\"' \t\r\n\0aAkK\x81\x5D\x82\xA0\xE3\xFF"s;
    for (int round = 0; round < 300; ++round) {
        // Odd rounds read and write under Shift_JIS, even ones under UTF-8.
        const CodePage cp = round % 2 ? CodePage::ShiftJis : CodePage::Utf8;
        cp_ = cp;
        std::string bytes;
        // Round 0 may be up to 1 MiB; the others up to 400 bytes.
        const int len = std::uniform_int_distribution<int>(0, round == 0 ? 1 << 20 : 400)(rng);
        for (int i = 0; i < len; ++i)
            bytes += round % 3 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        const std::string file = dir_.file("g.ini");
        WriteFileBytes(file, bytes);
        platform::PrivateProfileReader reader = Reader(file);
        for (const char* section : {"", "A", "a", "K"})
            for (const char* key : {"", "k", "A"}) {
                // A buffer size from 1 to 40; the reader and ReadProfileKey must agree on each
                // cut.
                const std::size_t bufSize = 1 + rng() % 40;
                EXPECT_EQ(reader.Get(section, key, kDef, bufSize), Read(file, section, key, kDef, bufSize))
                    << "round " << round;
            }
        const std::string value = "v" + std::to_string(round);
        // A write must succeed whatever the file held, and its value must read back with other
        // capitals.
        ASSERT_TRUE(Write(file, "a", "K", value)) << "round " << round;
        EXPECT_EQ(Read(file, "A", "k"), value) << "round " << round;
    }
}

// A writer killed at any moment leaves either the old or the new file, whole, and nothing
// that hinders the next write.
TEST_F(PrivateProfile, KilledWriterNeverTearsTheFile) {
    const std::string name = "p.ini";
    const std::string file = dir_.file(name);
    std::string head, tail;
    // Twenty sections of twenty keys go before [Target] and twenty after, so a replacement
    // rewrites bytes on both sides of the value.
    for (int s = 0; s < 40; ++s) {
        std::string sec = "[Entry" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 20; ++k) sec += "Display.Value" + std::to_string(k) + "=" + std::to_string(k * s) + "\r\n";
        (s < 20 ? head : tail) += sec;
    }
    // The whole expected file for a counter value v; a file equal to body(v) for some v is whole.
    const auto body = [&](const std::string& v) { return head + "[Target]\r\nCounter=" + v + "\r\n" + tail; };
    WriteFileBytes(file, body("0"));
    // A mode other than the default shows whether each replacement keeps it.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);

    // Kill within the first few writes of the child: its first write starts after the fork,
    // so the delay spans several times one write.
    auto t0 = std::chrono::steady_clock::now();
    // Five timed writes give the average time of one write.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Write(file, "Target", "Counter", "0"));
    const auto oneWrite = (std::chrono::steady_clock::now() - t0) / 5;
    // Up to four writes plus 2 ms, so kills land before, during and after the child's first few
    // writes.
    const int maxDelayUs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::microseconds>(oneWrite * 4).count() + 2000);

    // A new seed on each run, so the kill times differ from run to run.
    std::mt19937 rng(std::random_device{}());
    long counter = 1;
    int rounds = 0, leftovers = 0, torn = 0, childWrote = 0;
    long childWrites = 0;
    const auto start = std::chrono::steady_clock::now();
    // At most 400 rounds or 20 seconds, whichever comes first.
    while (rounds < 400 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        ++rounds;
        // The child writes first, first + 1 and so on until it is killed.
        const long first = counter;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves this loop; only the kill ends it.
            for (long v = first;; ++v) Write(file, "Target", "Counter", std::to_string(v));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxDelayUs)(rng)));
        // SIGKILL cannot be caught, so the child stops at whatever point of a write it has
        // reached.
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        const std::string bytes = ReadFileBytes(file);
        const std::string v = Read(file, "Target", "Counter");
        // Whatever value the file holds, the file must be exactly body(v); anything else is a torn
        // file.
        if (bytes != body(v)) {
            ++torn;
            ADD_FAILURE() << "round " << rounds << ": torn file of " << bytes.size() << " bytes";
            break;
        }
        EXPECT_EQ(ModeOf(file), 0640u);
        // A temp file left by the killed writer is counted, not failed; the parent's next write
        // must clear it.
        if (!OtherEntries(dir_.path(), name).empty()) ++leftovers;
        // v at or above first means the child finished a write: for first = 1000001 and v =
        // 1000003 it finished 3.
        if (std::stol(v) >= first) {
            ++childWrote;
            childWrites += std::stol(v) - first + 1;
        }
        // A jump of a million keeps the parent's value apart from every value the killed child may
        // have written.
        counter = std::stol(v) + 1000000;
        ASSERT_TRUE(Write(file, "Target", "Counter", std::to_string(counter))) << "round " << rounds;
        // After the parent's write no temp file may remain, leftover or new.
        ASSERT_EQ(OtherEntries(dir_.path(), name), std::vector<std::string>{}) << "round " << rounds;
        // The next child starts one above the value the parent just wrote.
        ++counter;
    }
    EXPECT_EQ(torn, 0);
    // Fewer than 20 rounds would test too few kill moments to mean much.
    EXPECT_GE(rounds, 20);
    // Recorded in the test report, beside the printed summary.
    RecordProperty("rounds", rounds);
    RecordProperty("rounds_with_leftover_temp", leftovers);
    std::printf("kill rounds: %d; the writer finished a write in %d of them (%ld writes); %d left a temp file "
                "for the next write to clear\n", rounds, childWrote, childWrites, leftovers);
}

}  // namespace
