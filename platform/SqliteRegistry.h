#pragma once
// The registry store of this platform: the Win32 registry over SQLite, one database file
// per root (machine.db for HKEY_LOCAL_MACHINE, user.db for HKEY_CURRENT_USER) in one folder.
// A root whose database file the user may not write is read-only: every open with a write
// right is refused, as for a non-administrator on the original platform. The folder and an
// empty database file are made at the first use of a root. A database file that is not a
// registry store answers BadDb and is never written.
#include <memory>
#include <string>

#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace platform::reg {

// acp: the code page names are folded in when a database is made (a database keeps the
// one it was made with).
std::unique_ptr<Registry> NewSqliteRegistry(std::string dir, CodePage acp);

}  // namespace platform::reg
