#include "platform/Registry.h"

#include "platform/CodePage.h"

namespace platform::reg {

HKey RootFromName(const std::string& name) {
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

}  // namespace platform::reg
