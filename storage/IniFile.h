#pragma once
// The profile-file accessor: every write reaches the file at once. The reads of one
// accessor are answered from one parse of the file, made at the first read after the
// accessor's creation or its last write.
#include <cstdint>
#include <string>

#include <memory>

#include "platform/Env.h"

namespace storage {

class TIniFile {
public:
    TIniFile(platform::Env& env, std::string fileName)
        : FEnv(env), FFileName(std::move(fileName)), FReader(env.NewProfileReader(FFileName)) {}
    const std::string& FileName() const { return FFileName; }

    std::string ReadKeyText(const std::string& section, const std::string& key, const std::string& def);
    std::int32_t ReadKeyInteger(const std::string& section, const std::string& key, std::int32_t def);
    // Raise Exception "%s に書き込めません" with the file's path when the write is refused.
    void WriteKeyText(const std::string& section, const std::string& key, const std::string& text);
    void WriteKeyInteger(const std::string& section, const std::string& key, std::int32_t number);

private:
    platform::Env& FEnv;
    std::string FFileName;
    std::unique_ptr<platform::ProfileReader> FReader;
};

// The integer rules of ReadKeyInteger: decimal with one optional sign, or hexadecimal after
// "0x", "0X", "$", "x" or "X" (no sign, at most 32 bits); blanks before the number.
bool TextToInt32(const std::string& text, std::int32_t& value);

}  // namespace storage
