#pragma once
// Path and command-line texts the tool forms itself. Pure functions of their arguments.
#include <string>

#include "platform/CodePage.h"

namespace platform {

// Which characters end a path's folders: "/" here; "/", "\" and the drive's ":" on Windows.
enum class PathStyle { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// Replaces the extension of path's last component with ext (".ini"), or appends ext when
// that component has none. The last "." or folder separator decides; the trail byte of a
// double-byte character never counts as either. A file name that starts with "." is all
// extension, as on the original platform: "/opt/.tool" becomes "/opt/.ini".
std::string ChangeFileExt(const std::string& path, const std::string& ext, CodePage cp,
                          PathStyle style = kNativePathStyle);

// One argument for a parameter string that SplitCommandLine reads back as exactly arg:
// enclosed in double quotes when it is empty or holds a blank or a tab, and only then; a
// double quote inside it is escaped.
std::string CommandLineArgument(const std::string& arg);

}  // namespace platform
