#pragma once
// The .reg text format read into operations on the registry. Nothing is written anywhere.
//
// Accepted files:
// - "REGEDIT4", text in the ACP (a UTF-8 byte-order mark, if present, means UTF-8 text);
// - "Windows Registry Editor Version 5.00" in UTF-16LE with a byte-order mark, or in
//   UTF-8 (with or without a mark). Its texts are converted to the ACP; in such a file
//   the data of hex(1), hex(2) and hex(7) are UTF-16LE and are converted as well (data of
//   odd length stay as given), so the store holds what the ANSI registry functions return.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "regedit/RegError.h"

namespace regedit {

struct RegOp {
    enum Kind { CreateKey, DeleteTree, SetValue, DeleteValue };
    Kind kind = CreateKey;
    platform::reg::HKey root = nullptr;
    std::string path;  // ACP, below the root, no leading backslash; empty: the root itself
    std::string name;  // ACP; empty: the default value
    std::uint32_t type = platform::reg::kRegNone;
    std::vector<unsigned char> data;
    int line = 0;
};

// Parses a whole file's bytes into operations, in file order. acp is the code page of the
// store's texts. On a fault *ops is left empty and *error (when not null) names the line.
bool ParseRegText(std::string_view bytes, std::vector<RegOp>* ops, RegError* error, platform::CodePage acp);

// Takes each operation as it is parsed (it may be moved from); false stops the parse.
using RegOpSink = std::function<bool(RegOp& op)>;

// The same parse, each operation handed to each in file order as soon as it is read, so
// that no more than one is held. Stops at a fault (false, *error names the line) or when
// each returns false (false, *error as each left it). Operations before a fault have been
// handed on: a caller that must not act on a faulty file parses it once without acting.
bool ParseRegText(std::string_view bytes, const RegOpSink& each, RegError* error, platform::CodePage acp);

// The platform's registry nests at most this deep; export and the deletion of a tree stop
// there, which also bounds their recursion.
inline constexpr int kMaxKeyDepth = 512;

// Splits "HKEY_LOCAL_MACHINE\path" (or HKLM, HKEY_CURRENT_USER, HKCU, any case) into its
// root and the path below it, leading backslashes of the path dropped. False for any
// other root.
bool SplitKeyName(const std::string& fullKeyName, platform::reg::HKey* root, std::string* path);

}  // namespace regedit
