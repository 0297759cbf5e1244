#include "regedit/RegImport.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>

#include "regedit/Messages.h"
#include "regedit/RegText.h"

namespace regedit {

namespace reg = platform::reg;
using platform::CodePage;

namespace {

// The operations that take back one operation; an undo log holds them in the order of
// the operations they take back.
using UndoLog = std::vector<std::vector<RegOp>>;

class Applier {
public:
    Applier(reg::Registry& registry, CodePage acp, RegError* error) : registry_(registry), acp_(acp), error_(error) {}
    ~Applier() { CloseCurrent(); }

    // Logs, before each operation on root, what takes it back.
    void LogUndo(reg::HKey root, UndoLog* log) {
        undoRoot_ = root;
        undo_ = log;
    }

    bool Run(const std::vector<RegOp>& ops) {
        for (const RegOp& op : ops)
            if (!Apply(op)) return false;
        CloseCurrent();
        return true;
    }

    // One operation; the key it leaves open stays open for the values after it.
    bool Apply(const RegOp& op) {
        line_ = op.line;
        if (undo_ && op.root == undoRoot_) LogUndoOf(op);
        switch (op.kind) {
        case RegOp::CreateKey: return Create(op);
        case RegOp::DeleteTree:
            CloseCurrent();
            return DeleteTree(op.root, op.path, 0);
        case RegOp::SetValue: return Set(op);
        case RegOp::DeleteValue: return Remove(op);
        }
        return true;
    }

    void CloseCurrent() {
        if (current_ && !currentIsRoot_) registry_.CloseKey(current_);
        current_ = nullptr;
        currentIsRoot_ = false;
    }

private:
    static RegOp Op(RegOp::Kind kind, reg::HKey root, const std::string& path) {
        RegOp op;
        op.kind = kind;
        op.root = root;
        op.path = path;
        return op;
    }

    // The value as it is now, as the operation that puts it back (or deletes it).
    RegOp Restore(reg::HKey key, reg::HKey root, const std::string& path, const std::string& name) {
        RegOp op = Op(RegOp::DeleteValue, root, path);
        op.name = name;
        std::uint32_t type = 0, size = 0;
        if (registry_.QueryValue(key, name, &type, nullptr, &size) != reg::Status::Success) return op;
        op.data.resize(size);
        if (registry_.QueryValue(key, name, &type, op.data.data(), &size) != reg::Status::Success) return op;
        op.data.resize(size);
        op.kind = RegOp::SetValue;
        op.type = type;
        return op;
    }

    // The key with its values and subkeys as they are now, as the operations that make it
    // again; names keep the store's spelling.
    void Recreate(reg::HKey root, const std::string& path, int depth, std::vector<RegOp>* out) {
        reg::HKey key = nullptr;
        if (depth > kMaxKeyDepth || registry_.OpenKey(root, path, reg::kKeyRead, &key) != reg::Status::Success) return;
        out->push_back(Op(RegOp::CreateKey, root, path));
        std::vector<reg::Value> values;
        registry_.EnumValues(key, &values);
        for (reg::Value& v : values) {
            RegOp op = Op(RegOp::SetValue, root, path);
            op.name = std::move(v.name);
            op.type = v.type;
            op.data = std::move(v.data);
            out->push_back(std::move(op));
        }
        // What could be read of them is recreated; the undo does its best.
        std::vector<std::string> names;
        static_cast<void>(reg::SubkeyNames(registry_, key, &names));
        registry_.CloseKey(key);
        for (const std::string& name : names) Recreate(root, path + "\\" + name, depth + 1, out);
    }

    void LogUndoOf(const RegOp& op) {
        std::vector<RegOp> back;
        switch (op.kind) {
        case RegOp::CreateKey:
            // The topmost key the operation makes goes again, with all made below it.
            // (A "\\" byte may be the trail byte of a double-byte character.)
            for (std::size_t i = 0; !op.path.empty() && i <= op.path.size();) {
                if (i < op.path.size() && op.path[i] != '\\') {
                    i += CharLen(op.path, i, acp_);
                    continue;
                }
                const std::string prefix = op.path.substr(0, i++);
                reg::HKey key = nullptr;
                if (registry_.OpenKey(op.root, prefix, reg::kKeyRead, &key) == reg::Status::Success) {
                    registry_.CloseKey(key);
                    continue;
                }
                back.push_back(Op(RegOp::DeleteTree, op.root, prefix));
                break;
            }
            break;
        case RegOp::DeleteTree: {
            std::vector<RegOp> tree;
            Recreate(op.root, op.path, 0, &tree);
            back = std::move(tree);
            break;
        }
        case RegOp::SetValue:
        case RegOp::DeleteValue:
            if (current_) {
                back.push_back(Op(RegOp::CreateKey, op.root, currentPath_));
                back.push_back(Restore(current_, op.root, currentPath_, op.name));
            }
            break;
        }
        if (!back.empty()) undo_->push_back(std::move(back));
    }

    bool Refused(Msg message, const std::string& what, reg::Status s) {
        return Fail(error_, line_, Format(message, {what, StatusText(s)}));
    }
    std::string Shown(const RegOp& op) const {
        std::string name = reg::RootName(op.root);
        if (!op.path.empty()) name += "\\" + op.path;
        return platform::AcpToUtf8(name, acp_);
    }
    std::string ShownName(const RegOp& op) const { return op.name.empty() ? "@" : platform::AcpToUtf8(op.name, acp_); }

    bool Create(const RegOp& op) {
        CloseCurrent();
        currentPath_ = op.path;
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
        s = reg::SubkeyNames(registry_, key, &names);
        if (s != reg::Status::Success) {
            registry_.CloseKey(key);
            return Refused(Msg::KeyCannotDelete, shown, s);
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
    std::string currentPath_;
    bool currentIsRoot_ = false;
    int line_ = 0;
    reg::HKey undoRoot_ = nullptr;
    UndoLog* undo_ = nullptr;
};

// Adds op's root to roots unless it is there already.
void NoteRoot(const RegOp& op, std::vector<reg::HKey>* roots) {
    for (reg::HKey r : *roots)
        if (r == op.root) return;
    roots->push_back(op.root);
}

// Hands every operation to the sink given, in order; false when the sink refused one (or
// the operations could not be had again, the error then set).
using ApplySink = std::function<bool(const RegOp& op)>;
using Replay = std::function<bool(const ApplySink& each, RegError* error)>;

// Applies what replay hands on to the roots named, in order of their first use; see ApplyOps.
bool ApplyReplayed(reg::Registry& registry, const std::vector<reg::HKey>& roots, const Replay& replay,
                   RegError* error, CodePage acp) {
    if (error) error->storeChanged = false;
    const auto commitFailure = [acp](reg::HKey root, reg::Status s) {
        return RegError{0, Format(Msg::StoreCannotWrite, {platform::AcpToUtf8(reg::RootName(root), acp), StatusText(s)})};
    };
    RegError failure;
    bool failed = false;
    if (roots.empty()) return true;
    if (roots.size() == 1) {
        const reg::Status s = registry.Transaction(roots[0], [&] {
            Applier applier(registry, acp, &failure);
            failed = !replay([&](const RegOp& op) { return applier.Apply(op); }, &failure);
            return !failed;
        });
        if (!failed && s != reg::Status::Success) failure = commitFailure(roots[0], s);
        if (failed || s != reg::Status::Success) return Fail(error, failure.line, failure.message);
        return true;
    }

    // Each root is a database of its own: the inner one commits first, the outer one after
    // it. A file is taken whole or not at all, so what the inner root's commit made is
    // logged as it is made and taken back when the outer commit fails. (Refusing files with
    // both roots would be simpler, but exports of both, the demo's among them, are common.)
    const reg::HKey outer = roots[0], inner = roots[1];
    UndoLog undo;
    bool innerRan = false;
    reg::Status innerStatus = reg::Status::CantWrite;
    const reg::Status outerStatus = registry.Transaction(outer, [&] {
        innerRan = true;
        innerStatus = registry.Transaction(inner, [&] {
            Applier applier(registry, acp, &failure);
            applier.LogUndo(inner, &undo);
            failed = !replay([&](const RegOp& op) { return applier.Apply(op); }, &failure);
            return !failed;
        });
        if (!failed && innerStatus != reg::Status::Success) failure = commitFailure(inner, innerStatus);
        return innerStatus == reg::Status::Success;
    });
    if (!innerRan) failure = commitFailure(outer, outerStatus);  // the outer one did not even begin
    if (failed || !innerRan || innerStatus != reg::Status::Success) return Fail(error, failure.line, failure.message);
    if (outerStatus == reg::Status::Success) return true;

    failure = commitFailure(outer, outerStatus);
    std::vector<RegOp> back;
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) back.insert(back.end(), it->begin(), it->end());
    RegError undoFailure;
    bool undoFailed = false;
    const reg::Status undoStatus = registry.Transaction(inner, [&] {
        Applier applier(registry, acp, &undoFailure);
        undoFailed = !applier.Run(back);
        return !undoFailed;
    });
    if (undoStatus != reg::Status::Success) {
        failure.message += "\n" + Format(Msg::ChangesKept, {platform::AcpToUtf8(reg::RootName(inner), acp),
                                                            undoFailed ? undoFailure.message : StatusText(undoStatus)});
        if (error) error->storeChanged = true;
    }
    return Fail(error, failure.line, failure.message);
}

}  // namespace

bool ApplyOps(reg::Registry& registry, const std::vector<RegOp>& ops, RegError* error, CodePage acp) {
    std::vector<reg::HKey> roots;
    for (const RegOp& op : ops) NoteRoot(op, &roots);
    const Replay replay = [&ops](const ApplySink& each, RegError*) {
        for (const RegOp& op : ops)
            if (!each(op)) return false;
        return true;
    };
    return ApplyReplayed(registry, roots, replay, error, acp);
}

bool ImportFile(reg::Registry& registry, const std::string& path, RegError* error, CodePage acp) {
    std::string bytes;
    return ReadRegFile(path, &bytes, error, acp) && ImportText(registry, bytes, error, acp);
}

bool ImportText(reg::Registry& registry, std::string_view bytes, RegError* error, CodePage acp) {
    // A file of a million values would take hundreds of bytes per value held as operations:
    // the first parse only checks the whole file and notes its roots, the second hands each
    // operation to the store as it is read, inside the transactions.
    std::vector<reg::HKey> roots;
    if (!ParseRegText(bytes, [&roots](RegOp& op) { NoteRoot(op, &roots); return true; }, error, acp)) return false;
    const Replay replay = [&](const ApplySink& each, RegError* failure) {
        return ParseRegText(bytes, [&each](RegOp& op) { return each(op); }, failure, acp);
    };
    return ApplyReplayed(registry, roots, replay, error, acp);
}

bool IsExportOfKey(const std::string& path, const std::string& fullKeyName, CodePage acp) {
    reg::HKey root = nullptr;
    std::string keyPath;
    if (!SplitKeyName(fullKeyName, &root, &keyPath)) return false;
    std::string bytes;
    if (!ReadRegFile(path, &bytes, nullptr, acp)) return false;
    const std::string wanted = platform::FoldUpper(keyPath, acp);
    // The key itself or a key below it. The folded names agree byte for byte up to the
    // key's length, so a backslash right after it is a separator, never a trail byte.
    bool holdsKey = false;
    const auto inside = [&](RegOp& op) {
        const std::string folded = platform::FoldUpper(op.path, acp);
        const bool in = op.root == root && folded.compare(0, wanted.size(), wanted) == 0 &&
                        (wanted.empty() || folded.size() == wanted.size() || folded[wanted.size()] == '\\');
        if (in && op.kind == RegOp::CreateKey && folded.size() == wanted.size()) holdsKey = true;
        return in;
    };
    return ParseRegText(bytes, inside, nullptr, acp) && holdsKey;
}

bool IsTooLargeToImport(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) > kMaxRegFileBytes;
}

}  // namespace regedit
