#include "regedit/RegImport.h"

#include <cstdint>
#include <functional>

#include "regedit/Messages.h"
#include "regedit/RegText.h"

namespace regedit {

namespace reg = platform::reg;
using platform::CodePage;

namespace {

class Applier {
public:
    Applier(reg::Registry& registry, CodePage acp, RegError* error) : registry_(registry), acp_(acp), error_(error) {}
    ~Applier() { CloseCurrent(); }

    bool Run(const std::vector<RegOp>& ops) {
        for (const RegOp& op : ops) {
            line_ = op.line;
            bool ok = true;
            switch (op.kind) {
            case RegOp::CreateKey: ok = Create(op); break;
            case RegOp::DeleteTree:
                CloseCurrent();
                ok = DeleteTree(op.root, op.path, 0);
                break;
            case RegOp::SetValue: ok = Set(op); break;
            case RegOp::DeleteValue: ok = Remove(op); break;
            }
            if (!ok) return false;
        }
        CloseCurrent();
        return true;
    }

private:
    bool Refused(Msg message, const std::string& what, reg::Status s) {
        return Fail(error_, line_, Format(message, {what, StatusText(s)}));
    }
    std::string Shown(const RegOp& op) const {
        std::string name = reg::RootName(op.root);
        if (!op.path.empty()) name += "\\" + op.path;
        return platform::AcpToUtf8(name, acp_);
    }
    std::string ShownName(const RegOp& op) const { return op.name.empty() ? "@" : platform::AcpToUtf8(op.name, acp_); }

    void CloseCurrent() {
        if (current_ && !currentIsRoot_) registry_.CloseKey(current_);
        current_ = nullptr;
        currentIsRoot_ = false;
    }

    bool Create(const RegOp& op) {
        CloseCurrent();
        if (op.path.empty()) {
            current_ = op.root;
            currentIsRoot_ = true;
            return true;
        }
        reg::Status s = registry_.CreateKey(op.root, op.path, reg::kKeyAllAccess, &current_);
        if (s != reg::Status::Success) {
            current_ = nullptr;
            return Refused(Msg::KeyCannotCreate, Shown(op), s);
        }
        return true;
    }

    bool Set(const RegOp& op) {
        static const unsigned char kNoData = 0;
        const unsigned char* data = op.data.empty() ? &kNoData : op.data.data();
        reg::Status s = registry_.SetValue(current_, op.name, op.type, data, static_cast<std::uint32_t>(op.data.size()));
        if (s != reg::Status::Success)
            return Refused(Msg::ValueCannotWrite, ShownName(op), s);
        return true;
    }

    bool Remove(const RegOp& op) {
        reg::Status s = registry_.DeleteValue(current_, op.name);
        if (s != reg::Status::Success && s != reg::Status::FileNotFound)
            return Refused(Msg::ValueCannotDelete, ShownName(op), s);
        return true;
    }

    // Depth first; a key that is not there is nothing to delete.
    bool DeleteTree(reg::HKey root, const std::string& path, int depth) {
        const std::string shown = platform::AcpToUtf8(std::string(reg::RootName(root)) + "\\" + path, acp_);
        if (depth > kMaxKeyDepth) return Fail(error_, line_, Format(Msg::KeyTooDeep, {shown}));
        reg::HKey key = nullptr;
        reg::Status s = registry_.OpenKey(root, path, reg::kKeyAllAccess, &key);
        if (s == reg::Status::FileNotFound) return true;
        if (s != reg::Status::Success) return Refused(Msg::KeyCannotDelete, shown, s);
        std::vector<std::string> names;
        std::vector<char> buffer(256);
        for (std::uint32_t i = 0;; ++i) {
            std::uint32_t len = static_cast<std::uint32_t>(buffer.size());
            s = registry_.EnumKey(key, i, buffer.data(), &len);
            if (s == reg::Status::NoMoreItems) break;
            if (s == reg::Status::MoreData && buffer.size() < (1u << 20)) {
                buffer.resize(buffer.size() * 2);
                --i;
                continue;
            }
            if (s != reg::Status::Success) {
                registry_.CloseKey(key);
                return Refused(Msg::KeyCannotDelete, shown, s);
            }
            names.emplace_back(buffer.data(), len);
        }
        registry_.CloseKey(key);
        for (const std::string& name : names)
            if (!DeleteTree(root, path + "\\" + name, depth + 1)) return false;
        s = registry_.DeleteKey(root, path);
        if (s != reg::Status::Success && s != reg::Status::FileNotFound)
            return Refused(Msg::KeyCannotDelete, shown, s);
        return true;
    }

    reg::Registry& registry_;
    CodePage acp_;
    RegError* error_;
    reg::HKey current_ = nullptr;
    bool currentIsRoot_ = false;
    int line_ = 0;
};
}  // namespace

bool ApplyOps(reg::Registry& registry, const std::vector<RegOp>& ops, RegError* error, CodePage acp) {
    std::vector<reg::HKey> roots;
    for (const RegOp& op : ops) {
        bool known = false;
        for (reg::HKey r : roots) known = known || r == op.root;
        if (!known) roots.push_back(op.root);
    }
    RegError failure;
    bool failed = false;
    // Nested so that every change is made before any root commits.
    std::function<bool(std::size_t)> run = [&](std::size_t level) -> bool {
        if (level == roots.size()) {
            Applier applier(registry, acp, &failure);
            if (!applier.Run(ops)) failed = true;
            return !failed;
        }
        reg::Status s = registry.Transaction(roots[level], [&] { return run(level + 1); });
        if (s != reg::Status::Success && !failed) {
            failed = true;
            failure = {0, Format(Msg::StoreCannotWrite, {StatusText(s)})};
        }
        return s == reg::Status::Success;
    };
    if (!run(0) || failed) return Fail(error, failure.line, failure.message);
    return true;
}

bool ImportFile(reg::Registry& registry, const std::string& path, RegError* error, CodePage acp) {
    std::string bytes;
    if (!ReadRegFile(path, &bytes, error, acp)) return false;
    std::vector<RegOp> ops;
    if (!ParseRegText(bytes, &ops, error, acp)) return false;
    return ApplyOps(registry, ops, error, acp);
}

bool IsExportOfKey(const std::string& path, const std::string& fullKeyName, CodePage acp) {
    reg::HKey root = nullptr;
    std::string keyPath;
    if (!SplitKeyName(fullKeyName, &root, &keyPath)) return false;
    std::string bytes;
    if (!ReadRegFile(path, &bytes, nullptr, acp)) return false;
    std::vector<RegOp> ops;
    if (!ParseRegText(bytes, &ops, nullptr, acp)) return false;
    const std::string wanted = platform::FoldUpper(keyPath, acp);
    // The key itself or a key below it. The folded names agree byte for byte up to the
    // key's length, so a backslash right after it is a separator, never a trail byte.
    bool holdsKey = false;
    for (const RegOp& op : ops) {
        const std::string folded = platform::FoldUpper(op.path, acp);
        const bool inside = op.root == root && folded.compare(0, wanted.size(), wanted) == 0 &&
                            (wanted.empty() || folded.size() == wanted.size() || folded[wanted.size()] == '\\');
        if (!inside) return false;
        if (op.kind == RegOp::CreateKey && folded.size() == wanted.size()) holdsKey = true;
    }
    return holdsKey;
}

}  // namespace regedit
