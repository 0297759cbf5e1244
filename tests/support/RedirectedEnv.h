#pragma once
// An Env whose registry shows another key in place of one below a root: every path under
// root\from is taken from root\to instead. So that several copies of the real page
// operations, each with its own redirection, can run on one store at once without writing
// each other's keys.
#include <string>

#include "platform/CodePage.h"
#include "platform/Env.h"

namespace testing_support {

class RedirectedRegistry : public platform::reg::Registry {
public:
    RedirectedRegistry(platform::reg::Registry& target, platform::reg::HKey root, std::string from, std::string to)
        : target_(target), root_(root), from_(std::move(from)), to_(std::move(to)) {}

    using HKey = platform::reg::HKey;
    using Status = platform::reg::Status;

    Status OpenKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result) override {
        return target_.OpenKey(base, Map(base, subKey), access, result);
    }
    Status CreateKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result,
                     bool* created) override {
        return target_.CreateKey(base, Map(base, subKey), access, result, created);
    }
    Status CloseKey(HKey key) override { return target_.CloseKey(key); }
    Status DeleteKey(HKey base, const std::string& subKey) override {
        return target_.DeleteKey(base, Map(base, subKey));
    }
    Status EnumKey(HKey key, std::uint32_t index, char* name, std::uint32_t* nameLen) override {
        return target_.EnumKey(key, index, name, nameLen);
    }
    Status QueryInfoKey(HKey key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLen, std::uint32_t* values,
                        std::uint32_t* maxValueNameLen, std::uint32_t* maxValueLen) override {
        return target_.QueryInfoKey(key, subKeys, maxSubKeyLen, values, maxValueNameLen, maxValueLen);
    }
    Status QueryValue(HKey key, const std::string& name, std::uint32_t* type, unsigned char* data,
                      std::uint32_t* cbData) override {
        return target_.QueryValue(key, name, type, data, cbData);
    }
    Status SetValue(HKey key, const std::string& name, std::uint32_t type, const unsigned char* data,
                    std::uint32_t cbData) override {
        return target_.SetValue(key, name, type, data, cbData);
    }
    Status DeleteValue(HKey key, const std::string& name) override { return target_.DeleteValue(key, name); }
    Status EnumValues(HKey key, std::vector<platform::reg::Value>* values) override {
        return target_.EnumValues(key, values);
    }
    Status SetKeyProtected(HKey base, const std::string& subKey, bool protectedKey) override {
        return target_.SetKeyProtected(base, Map(base, subKey), protectedKey);
    }
    Status Transaction(HKey base, const std::function<bool()>& fn) override { return target_.Transaction(base, fn); }

private:
    // Paths below the root that start with from (ASCII case ignored) start with to instead.
    std::string Map(HKey base, const std::string& subKey) const {
        if (base != root_ || subKey.size() < from_.size()) return subKey;
        const std::string head = platform::FoldUpper(subKey.substr(0, from_.size()), platform::CodePage::Utf8);
        if (head != platform::FoldUpper(from_, platform::CodePage::Utf8)) return subKey;
        if (subKey.size() > from_.size() && subKey[from_.size()] != '\\') return subKey;
        return to_ + subKey.substr(from_.size());
    }

    platform::reg::Registry& target_;
    HKey root_;
    std::string from_;
    std::string to_;
};

class RedirectedEnv : public platform::EnvWrapper {
public:
    RedirectedEnv(platform::Env& target, platform::reg::HKey root, std::string from, std::string to)
        : EnvWrapper(target), registry_(target.Registry(), root, std::move(from), std::move(to)) {}
    platform::reg::Registry& Registry() override { return registry_; }

private:
    RedirectedRegistry registry_;
};

}  // namespace testing_support
