#pragma once
// A Wine prefix's own registry, the one the product reads when it runs under Wine, behind
// the same interface as the SQLite store. The way in is our small Win32 helper program
// (winehelper/), started under wine at the first call and spoken to over its stdin and
// stdout; names and strings cross as UTF-16 and are converted from and to the ACP here.
//
// Where Wine and the SQLite store differ, this side makes them agree: subkeys and values
// enumerate in the store's order (ASCII-only case folding of the ACP bytes), key info counts
// ACP bytes, a key with subkeys is refused with KeyHasChildren. What stays Wine's own:
// names match case-insensitively also beyond ASCII (full-width and accented letters), and
// there is no write-protect mark (SetKeyProtected answers AccessDenied).
//
// Without wine, with a prefix that is not one (no system.reg), or when the helper stops
// answering (a timeout on every exchange), every call answers NotReady; without the helper
// program (a build without mingw-w64) NotSupported. Nothing here waits without a limit.
#include <memory>
#include <string>

#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace platform::reg {

struct WineOptions {
    std::string prefix;   // the Wine prefix (the folder holding system.reg)
    std::string helper;   // the helper program (.exe)
    std::string wine;     // the wine program; empty: "wine" found on PATH
    int startTimeoutMs = 180000;  // a prefix's first start may take long
    int callTimeoutMs = 30000;
    // Start the helper when the registry is made, not at its first call, so that wine's own
    // start runs beside the program's (the tool's window) instead of after it.
    bool startEarly = false;
};

// The helper program beside the tool's executable.
std::string DefaultWineHelper(const std::string& executablePath);

std::unique_ptr<Registry> NewWineRegistry(WineOptions options, CodePage acp);

}  // namespace platform::reg
