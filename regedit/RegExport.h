#pragma once
// A key of the registry written out as REGEDIT4 text. No Qt.
#include <string>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "regedit/RegError.h"

namespace regedit {

// The REGEDIT4 text (ACP bytes, CRLF) of a key with all its subkeys and values, subkeys
// after their parent in the store's order. fullKeyName is "HKEY_LOCAL_MACHINE\path" (or
// HKLM, HKEY_CURRENT_USER, HKCU; a root alone exports the whole root). acp is the code page
// of the store's texts. Fails (line 0) for an unknown root, a key that cannot be opened or
// read, and a key or value name the format cannot carry (a line break, a NUL, a cut
// double-byte character); *text is then unchanged.
bool ExportKey(platform::reg::Registry& registry, const std::string& fullKeyName, std::string* text,
               RegError* error, platform::CodePage acp);

// ExportKey into a file, replacing it only once the whole text is written and synced; on
// any failure the file is as it was and no temporary file is left. A new file gets the
// mode the umask gives, a replaced one keeps its mode. path is in acp.
bool ExportKeyToFile(platform::reg::Registry& registry, const std::string& path, const std::string& fullKeyName,
                     RegError* error, platform::CodePage acp);

}  // namespace regedit
