/*
 * Maps root names to the two predefined root handles and back, and lists a key's subkey names by
 * calling Registry::EnumKey index by index with a buffer that grows when a name does not fit.
 */
#include "platform/Registry.h"

#include <algorithm>

#include "platform/CodePage.h"

namespace platform::reg {

HKey RootFromName(const std::string& name) {
    // Folded under UTF-8, so `hklm` and `Hkey_Local_Machine` both match.
    const std::string upper = FoldUpper(name, CodePage::Utf8);
    if (upper == "HKEY_LOCAL_MACHINE" || upper == "HKLM") return kLocalMachine;
    if (upper == "HKEY_CURRENT_USER" || upper == "HKCU") return kCurrentUser;
    return nullptr;
}

const char* RootName(HKey root) {
    if (root == kLocalMachine) return "HKEY_LOCAL_MACHINE";
    if (root == kCurrentUser) return "HKEY_CURRENT_USER";
    return nullptr;
}

Status SubkeyNames(Registry& registry, HKey key, std::vector<std::string>* names) {
    names->clear();
    std::vector<char> buffer(256);
    for (std::uint32_t i = 0;;) {
        std::uint32_t len = static_cast<std::uint32_t>(buffer.size());
        // len is reset to the full buffer size before each call, because EnumKey overwrites it.
        const Status s = registry.EnumKey(key, i, buffer.data(), &len);
        if (s == Status::NoMoreItems) return Status::Success;
        // A name longer than the buffer: again with room for it (names are far below a MiB).
        if (s == Status::MoreData && buffer.size() < (1u << 20)) {
            // Retries the same index; taking the larger of double the size and len means the
            // buffer grows even when len says nothing useful. Once the buffer reaches 1 MiB,
            // MoreData is returned as a failure.
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, len));
            continue;
        }
        if (s != Status::Success) return s;
        // len excludes the NUL, so the name is built without it.
        names->emplace_back(buffer.data(), len);
        ++i;
    }
}

}  // namespace platform::reg
