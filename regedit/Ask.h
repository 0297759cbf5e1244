#pragma once
// The asking mode of quill-regedit: the question, the import on Yes and the box that
// reports it. Needs a QApplication; the boxes are the real ones, so that tests drive what
// a user sees.
#include <string>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "regedit/RegError.h"

namespace regedit {

// quill-regedit's exit statuses.
enum ExitStatus { kExitDone = 0, kExitFailed = 1, kExitDeclined = 2, kExitUsage = 3, kExitNoDisplay = 4 };

// Why file was not imported, in the program's words: "nothing changed" only when true.
std::string ImportFailedText(const std::string& file, const RegError& error, platform::CodePage acp);

// Asks whether file (whose bytes were read and checked already) goes into the registry,
// Yes by default; imports those bytes on Yes and reports the outcome in a box. Returns
// kExitDone, kExitFailed, or kExitDeclined for No, Esc and the close button.
int AskAndImport(platform::reg::Registry& registry, platform::CodePage acp, const std::string& file,
                 std::string_view bytes);

}  // namespace regedit
