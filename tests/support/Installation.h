#pragma once
// A product installation for tests of the whole window: the tool's executable path in a
// folder of its own (the file itself need not exist) and the product's registry keys in
// the test's private store (a ScopedRegistry must be alive).
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/RegistryStore.h"
#include "platform/Shell.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace testing_support {

inline const std::string kPlayerKeyPath = "Software\\Morvalen\\QL2000 Media Player";
inline const std::string kSettingsKeyPath = "Software\\Morvalen\\Software Quillarion\\2.0";

inline void CreateKey(platform::reg::HKey root, const std::string& path) {
    platform::reg::HKey key = nullptr;
    if (platform::reg::CreateKey(root, path, platform::reg::KEY_ALL_ACCESS, &key) != platform::reg::Status::Success)
        throw std::runtime_error("cannot create key " + path);
    platform::reg::CloseKey(key);
}

inline void PutValue(platform::reg::HKey root, const std::string& path, const std::string& name, std::uint32_t type,
                     const std::vector<unsigned char>& data) {
    platform::reg::HKey key = nullptr;
    if (platform::reg::CreateKey(root, path, platform::reg::KEY_ALL_ACCESS, &key) != platform::reg::Status::Success)
        throw std::runtime_error("cannot create key " + path);
    const auto st = platform::reg::SetValue(key, name, type, data.data(), static_cast<std::uint32_t>(data.size()));
    platform::reg::CloseKey(key);
    if (st != platform::reg::Status::Success) throw std::runtime_error("cannot set " + name);
}

struct StoredValue {
    bool exists = false;
    std::uint32_t type = platform::reg::REG_NONE;
    std::vector<unsigned char> data;
    bool operator==(const StoredValue&) const = default;
};

inline StoredValue GetValue(platform::reg::HKey root, const std::string& path, const std::string& name) {
    Stored s = Get(root, path, name);
    if (s.status != platform::reg::Status::Success) return {};
    return {true, s.type, std::move(s.data)};
}

// The executable path points into folder (created below a fresh temp folder) for the
// life of the object.
class FakeExecutable {
public:
    FakeExecutable(const std::string& folder, const std::string& exeName)
        : folder_(temp_.path() + "/" + folder), path_(folder_ + "/" + exeName) {
        std::filesystem::create_directories(folder_);
        platform::SetExecutablePathForTests(path_);
    }
    ~FakeExecutable() { platform::SetExecutablePathForTests(""); }
    FakeExecutable(const FakeExecutable&) = delete;
    FakeExecutable& operator=(const FakeExecutable&) = delete;

    const std::string& folder() const { return folder_; }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

private:
    TempDir temp_;
    std::string folder_;
    std::string path_;
};

}  // namespace testing_support
