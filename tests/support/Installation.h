#pragma once
// A product installation for tests of the whole window: a folder for the tool's executable
// path (the file itself need not exist) and the product's registry keys in a test's store.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "support/ProductKeys.h"
#include "support/StoreSnapshot.h"
#include "support/TestSupport.h"

namespace testing_support {


inline void CreateKey(platform::reg::Registry& r, platform::reg::HKey root, const std::string& path) {
    platform::reg::HKey key = nullptr;
    if (r.CreateKey(root, path, platform::reg::kKeyAllAccess, &key) != platform::reg::Status::Success)
        throw std::runtime_error("cannot create key " + path);
    r.CloseKey(key);
}

inline void PutValue(platform::reg::Registry& r, platform::reg::HKey root, const std::string& path,
                     const std::string& name, std::uint32_t type, const std::vector<unsigned char>& data) {
    platform::reg::HKey key = nullptr;
    if (r.CreateKey(root, path, platform::reg::kKeyAllAccess, &key) != platform::reg::Status::Success)
        throw std::runtime_error("cannot create key " + path);
    const auto st = r.SetValue(key, name, type, data.data(), static_cast<std::uint32_t>(data.size()));
    r.CloseKey(key);
    if (st != platform::reg::Status::Success) throw std::runtime_error("cannot set " + name);
}

struct StoredValue {
    bool exists = false;
    std::uint32_t type = platform::reg::kRegNone;
    std::vector<unsigned char> data;
    bool operator==(const StoredValue&) const = default;
};

inline StoredValue GetValue(platform::reg::Registry& r, platform::reg::HKey root, const std::string& path,
                            const std::string& name) {
    Stored s = Get(r, root, path, name);
    if (s.status != platform::reg::Status::Success) return {};
    return {true, s.type, std::move(s.data)};
}

// A path for the tool's executable in folder (created below a fresh temp folder); a test
// hands it to its Env.
class FakeExecutable {
public:
    FakeExecutable(const std::string& folder, const std::string& exeName)
        : folder_(temp_.path() + "/" + folder), path_(folder_ + "/" + exeName) {
        std::filesystem::create_directories(folder_);
    }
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
