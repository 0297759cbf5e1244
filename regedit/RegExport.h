#pragma once
// A key of the registry written out as a .reg file. No Qt.
#include <string>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "regedit/RegError.h"

namespace regedit {

// The two file formats of the platform's editor.
enum class RegFormat {
    // "Windows Registry Editor Version 5.00", UTF-16LE with a byte-order mark, CRLF: what
    // the platform's editor writes since 2000 and reads whatever its code page. Line breaks
    // in a string are written as \r and \n; the data of hex(1), hex(2) and hex(7) are
    // UTF-16LE.
    Unicode,
    // "REGEDIT4" in the ACP, CRLF; a string with a line break is written as hex(1).
    Ansi,
};

// The file's bytes for a key with all its subkeys and values, subkeys after their parent
// in the store's order. fullKeyName is "HKEY_LOCAL_MACHINE\path" (or HKLM,
// HKEY_CURRENT_USER, HKCU; a root alone exports the whole root). acp is the code page of
// the store's texts. Fails (line 0) for an unknown root, a key that cannot be opened or
// read, a key or value name the format cannot carry (a line break, a NUL, a cut double-byte
// character) and, in the Unicode format, a name or text that is no text of acp; *text is
// then unchanged.
bool ExportKey(platform::reg::Registry& registry, const std::string& fullKeyName, std::string* text,
               RegError* error, platform::CodePage acp, RegFormat format);

// ExportKey into a file, replacing it only once the whole text is written and synced; on
// any failure the file is as it was and no temporary file is left. A new file gets the
// mode the umask gives, a replaced one keeps its mode. path is in acp.
bool ExportKeyToFile(platform::reg::Registry& registry, const std::string& path, const std::string& fullKeyName,
                     RegError* error, platform::CodePage acp, RegFormat format);

}  // namespace regedit
