#pragma once
// An Env whose registry shows another key in place of one below a root: every path under
// root\from is taken from root\to instead. So that several copies of the real page
// operations, each with its own redirection, can run on one store at once without writing
// each other's keys.
#include <string>

#include "platform/CodePage.h"
#include "platform/Env.h"

namespace testing_support {

class RedirectedRegistry : public platform::reg::RegistryWrapper {
public:
    RedirectedRegistry(platform::reg::Registry& target, platform::reg::HKey root, std::string from, std::string to)
        : RegistryWrapper(target), root_(root), from_(std::move(from)), to_(std::move(to)) {}

    using HKey = platform::reg::HKey;
    using Status = platform::reg::Status;

    Status OpenKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result) override {
        return target().OpenKey(base, Map(base, subKey), access, result);
    }
    Status CreateKey(HKey base, const std::string& subKey, std::uint32_t access, HKey* result,
                     bool* created) override {
        return target().CreateKey(base, Map(base, subKey), access, result, created);
    }
    Status DeleteKey(HKey base, const std::string& subKey) override {
        return target().DeleteKey(base, Map(base, subKey));
    }
    Status SetKeyProtected(HKey base, const std::string& subKey, bool protectedKey) override {
        return target().SetKeyProtected(base, Map(base, subKey), protectedKey);
    }

private:
    // Paths below the root that start with from (ASCII case ignored) start with to instead.
    std::string Map(HKey base, const std::string& subKey) const {
        if (base != root_ || subKey.size() < from_.size()) return subKey;
        const std::string head = platform::FoldUpper(subKey.substr(0, from_.size()), platform::CodePage::Utf8);
        if (head != platform::FoldUpper(from_, platform::CodePage::Utf8)) return subKey;
        if (subKey.size() > from_.size() && subKey[from_.size()] != '\\') return subKey;
        return to_ + subKey.substr(from_.size());
    }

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
