#pragma once
// The .reg text format: parse, import into the registry store, export from it. No Qt.
//
// Accepted files:
// - "REGEDIT4", text in the ACP (a UTF-8 byte-order mark, if present, means UTF-8 text);
// - "Windows Registry Editor Version 5.00" in UTF-16LE with a byte-order mark, or in
//   UTF-8 (with or without a mark). Its texts are converted to the ACP; in such a file
//   the data of hex(1), hex(2) and hex(7) are UTF-16LE and are converted as well (data of
//   odd length stay as given), so the store holds what the ANSI registry functions return.
//
// Error messages (RegError::message) are Japanese UTF-8 text, without the line number;
// RegError::line is the 1-based line of the file the fault is on, 0 when the fault
// belongs to no line (the file cannot be read, the store refuses as a whole).
// Describe() joins the two for display.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/RegistryStore.h"

namespace regedit {

struct RegError {
    int line = 0;
    std::string message;  // UTF-8
};

// "12 行目: message", or the message alone for line 0. UTF-8.
std::string Describe(const RegError& error);

struct RegOp {
    enum Kind { CreateKey, DeleteTree, SetValue, DeleteValue };
    Kind kind = CreateKey;
    platform::reg::HKey root = nullptr;
    std::string path;  // ACP, below the root, no leading backslash; empty: the root itself
    std::string name;  // ACP; empty: the default value
    std::uint32_t type = platform::reg::REG_NONE;
    std::vector<unsigned char> data;
    int line = 0;
};

// Parses a whole file's bytes into operations. Nothing is written anywhere. acp is the
// code page the store's texts are in (the process's ACP outside tests).
bool ParseRegText(std::string_view bytes, std::vector<RegOp>* ops, RegError* error,
                  platform::CodePage acp = platform::Acp());

// Applies parsed operations in one store transaction per root, the transactions nested,
// so a failure anywhere leaves the store as it was.
bool ApplyOps(const std::vector<RegOp>& ops, RegError* error);

// Reads, parses and applies a file. Nothing is written unless the whole file is sound.
bool ImportFile(const std::string& path, RegError* error);

// The REGEDIT4 text (ACP bytes, CRLF) of a key with all its subkeys and values.
// fullKeyName is "HKEY_LOCAL_MACHINE\path" (or HKLM, HKEY_CURRENT_USER, HKCU).
bool ExportKey(const std::string& fullKeyName, std::string* text, RegError* error,
               platform::CodePage acp = platform::Acp());

// Exports to a file, replacing it only once the whole text is written.
bool ExportKeyToFile(const std::string& path, const std::string& fullKeyName, RegError* error);

// True when the file is a registry file that parses without fault and holds the section
// line of the named key itself (not a deletion of it). Used to see that a backup is usable
// before the key it restores is deleted.
bool IsExportOfKey(const std::string& path, const std::string& fullKeyName);

}  // namespace regedit
