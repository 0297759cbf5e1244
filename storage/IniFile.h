#pragma once
// The profile-file accessor: every write reaches the file at once. The reads of one
// accessor are answered from one parse of the file, made at the first read after the
// accessor's creation or its last write.
#include <cstdint>
#include <string>

#include "platform/PrivateProfile.h"

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)), FReader(FFileName) {}
    const std::string& FileName() const { return FFileName; }

    std::string ReadKeyText(const std::string& section, const std::string& key, const std::string& def);
    std::int32_t ReadKeyInteger(const std::string& section, const std::string& key, std::int32_t def);
    // Raise Exception "%s に書き込めません" with the file's path when the write is refused.
    void WriteKeyText(const std::string& section, const std::string& key, const std::string& text);
    void WriteKeyInteger(const std::string& section, const std::string& key, std::int32_t number);

private:
    std::string FFileName;
    platform::PrivateProfileReader FReader;
};

// The integer rules of ReadKeyInteger: decimal with one optional sign, or hexadecimal after
// "0x", "0X", "$", "x" or "X" (no sign, at most 32 bits); blanks before the number.
bool TextToInt32(const std::string& text, std::int32_t& value);
