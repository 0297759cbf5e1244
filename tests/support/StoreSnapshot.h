#pragma once
// Reading and writing whole subtrees of the registry store, for comparisons in tests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace testing_support {

// Every key below (and including) root\path, by full path in upper case, with its values.
using Snapshot = std::map<std::string, std::vector<platform::reg::Value>>;
Snapshot Take(platform::reg::Registry& r, platform::reg::HKey root, const std::string& path);
// The whole store: both roots.
Snapshot TakeAll(platform::reg::Registry& r);
std::string Dump(const Snapshot& s);

void Put(platform::reg::Registry& r, platform::reg::HKey root, const std::string& path, const std::string& name, std::uint32_t type,
         const std::vector<unsigned char>& data);
bool KeyExists(platform::reg::Registry& r, platform::reg::HKey root, const std::string& path);
// The value, or type kRegNone with status FileNotFound when missing.
struct Stored {
    platform::reg::Status status = platform::reg::Status::FileNotFound;
    std::uint32_t type = 0;
    std::vector<unsigned char> data;
};
Stored Get(platform::reg::Registry& r, platform::reg::HKey root, const std::string& path, const std::string& name);

std::vector<unsigned char> Bytes(const std::string& s);
std::vector<unsigned char> Sz(const std::string& s);
std::vector<unsigned char> Dword(std::uint32_t v);

}  // namespace testing_support

namespace platform::reg {
inline bool operator==(const Value& a, const Value& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}
}  // namespace platform::reg
