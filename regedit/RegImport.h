#pragma once
// A .reg file applied to the registry: the whole file is checked first, then every change
// is made in one transaction, so a file is taken as a whole or not at all. No Qt.
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "regedit/RegError.h"
#include "regedit/RegParse.h"

namespace regedit {

// Applies parsed operations in one store transaction per root, the transactions nested,
// so a failure anywhere leaves the store as it was. A key or value to delete that is not
// there is no failure. The error names the line of the refused operation, or line 0 when
// the store refuses the transaction itself. acp is the code page of the store's texts
// (for messages).
bool ApplyOps(platform::reg::Registry& registry, const std::vector<RegOp>& ops, RegError* error,
              platform::CodePage acp);

// Reads (ReadRegFile), parses (ParseRegText) and applies (ApplyOps) a file. Nothing is
// written unless the whole file is sound. path and the store's texts are in acp.
bool ImportFile(platform::reg::Registry& registry, const std::string& path, RegError* error,
                platform::CodePage acp);

// Parses and applies a file's bytes as ImportFile does, holding one operation at a time:
// the whole text is checked first, then parsed again into the transactions.
bool ImportText(platform::reg::Registry& registry, std::string_view bytes, RegError* error, platform::CodePage acp);

// True when the file is a registry file that parses without fault, holds the section line
// of the named key itself (not a deletion of it), and every one of its operations lies in
// that key or below it (nothing added to, changed in or deleted from any other key, under
// any root); names compare as the store does, ignoring the case of ASCII letters. Used to
// see that a backup is usable before the key it restores is deleted. False too when the
// file cannot be read or the root is unknown.
bool IsExportOfKey(const std::string& path, const std::string& fullKeyName, platform::CodePage acp);

// True when path is a file larger than any import reads (kMaxRegFileBytes), so that a
// backup of that size is reported as too large rather than as missing.
bool IsTooLargeToImport(const std::string& path);

}  // namespace regedit
