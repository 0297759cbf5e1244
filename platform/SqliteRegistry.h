#pragma once
// The registry store of this platform: the Win32 registry over SQLite, one database file
// per root (machine.db for HKEY_LOCAL_MACHINE, user.db for HKEY_CURRENT_USER).
// A root whose database file the user may not write is opened read-only: every open with a
// write right is refused, as for a non-administrator on the original platform. A root
// without a file reads as empty; its first change makes the folder and the file (whole,
// never half made). A file that is not a registry store (empty, damaged, someone else's, a
// folder) answers BadDb and is never written. Files deleted or replaced under an open store
// are noticed: the store opens them afresh, and a change that landed in the old ones fails.
#include <memory>
#include <string>

#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace platform::reg {

// dir holds both files. acp: the code page names are folded in when a database is made (a database keeps the
// one it was made with).
std::unique_ptr<Registry> NewSqliteRegistry(std::string dir, CodePage acp);
// HKEY_LOCAL_MACHINE's file in machineDir, HKEY_CURRENT_USER's in userDir.
std::unique_ptr<Registry> NewSqliteRegistry(std::string machineDir, std::string userDir, CodePage acp);

}  // namespace platform::reg
