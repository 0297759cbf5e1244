/*
 * Reads a .reg file into memory within kMaxRegFileBytes, recognises its encoding from a byte-order
 * mark, converts UTF-16LE to UTF-8, and locates lines and double-byte characters. ReadRegFile
 * supplies the bytes and DecodeRegBytes turns them into a view of the text with its code page. The
 * parser then relies on the break rules of SplitLines, on LineOfOffset to name the lines of
 * faults, and on CharLen to step over characters. The functions share no state.
 */
#include "regedit/RegText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ErrnoText.h"
#include "regedit/Messages.h"

namespace regedit {

using platform::CodePage;

namespace {

// Encodes one code point as UTF-8 in 1 to 4 bytes, e.g. 0xE9 gives C3 A9. Its only caller passes
// BMP units or combined surrogate pairs, so cp never exceeds 0x10FFFF.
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

}  // namespace

bool ReadRegFile(const std::string& path, std::string* bytes, RegError* error, CodePage acp) {
    // The path in UTF-8, for messages.
    const std::string shown = platform::AcpToUtf8(path, acp);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type test refuses it next.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(error, 0, Format(Msg::FileCannotOpen, {shown, platform::ErrnoText(errno)}));
    struct stat st {};
    // Directories, devices and FIFOs are refused here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(error, 0, Format(Msg::NotAFile, {shown}));
    }
    bytes->clear();
    // The whole file at once: growing by doubling would hold up to three times its size.
    if (static_cast<std::uint64_t>(st.st_size) <= kMaxRegFileBytes) bytes->reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return Fail(error, 0, Format(Msg::FileCannotRead, {shown, platform::ErrnoText(e)}));
        }
        if (n == 0) break;
        // Refused as soon as the next chunk would pass the limit, before that chunk is appended.
        if (bytes->size() + static_cast<std::size_t>(n) > kMaxRegFileBytes) {
            ::close(fd);
            return Fail(error, 0, Format(Msg::FileTooLargeNamed, {shown}));
        }
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool DecodeRegBytes(std::string_view bytes, CodePage acp, std::string* storage, DecodedText* out, RegError* error) {
    if (bytes.size() > kMaxRegFileBytes) return Fail(error, 0, Text(Msg::FileTooLarge));
    out->text = bytes;
    out->cp = acp;
    out->utf16 = false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
        return Fail(error, 1, Text(Msg::Utf16BigEndian));
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The body after FF FE is cut to an even length; an odd trailing byte is reported only
        // after the text is found valid.
        std::string_view body = bytes.substr(2, (bytes.size() - 2) & ~std::size_t{1});
        std::size_t bad = 0;
        if (!Utf16LeToUtf8(body, storage, &bad)) {
            std::string before;
            // The units before the bad one are converted again, so the fault can name the line it
            // is on.
            Utf16LeToUtf8(body.substr(0, bad * 2), &before, nullptr);
            return Fail(error, LineOfOffset(before, before.size()), Text(Msg::Utf16Invalid));
        }
        if (bytes.size() % 2 != 0)
            return Fail(error, LineOfOffset(*storage, storage->size()), Text(Msg::FileTruncated));
        // out->text views storage, which must outlive it.
        out->text = *storage;
        out->cp = CodePage::Utf8;
        out->utf16 = true;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        out->text = bytes.substr(3);
        out->cp = CodePage::Utf8;
    }
    return true;
}

// E.g. "a\r\nb\n" gives ("a", 1) and ("b", 2): \r\n is one break, and a final break adds no empty
// line. Empty text gives no lines.
std::vector<TextLine> SplitLines(std::string_view text) {
    std::vector<TextLine> lines;
    std::size_t start = 0;
    int number = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back({text.substr(start, i - start), number++});
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back({text.substr(start), number});
    return lines;
}

// Counts the breaks before offset as SplitLines does, \r\n once at its \n and a lone \r too. An
// offset past the end counts the whole text.
int LineOfOffset(std::string_view text, std::size_t offset) {
    int line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
        else if (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n')) ++line;
    }
    return line;
}

bool Utf16LeToUtf8(std::string_view bytes, std::string* out, std::size_t* badUnit) {
    // An odd trailing byte is ignored.
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    out->clear();
    out->reserve(bytes.size());
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = unit(i);
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x1F600.
        // Any other surrogate fails, and its unit index goes into *badUnit.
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

// A lead byte with no byte after it counts as one, so stepping never passes the end.
std::size_t CharLen(std::string_view text, std::size_t pos, CodePage cp) {
    if (pos + 1 < text.size() && platform::IsLeadByte(cp, static_cast<unsigned char>(text[pos])))
        return 2;
    return 1;
}

// True when the last character is a lead byte with nothing after it, as in a text cut inside a
// double-byte character.
bool EndsInsideChar(std::string_view text, CodePage cp) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (platform::IsLeadByte(cp, static_cast<unsigned char>(text[pos])) && pos + 1 == text.size())
            return true;
        pos += CharLen(text, pos, cp);
    }
    return false;
}

}  // namespace regedit
