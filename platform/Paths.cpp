#include "platform/Paths.h"

namespace platform {

std::string ChangeFileExt(const std::string& path, const std::string& ext, CodePage cp, PathStyle style) {
    std::size_t dot = std::string::npos;
    for (std::size_t i = 0; i < path.size();) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (IsLeadByte(cp, c) && i + 1 < path.size()) {
            i += 2;  // the trail byte may look like "\" but belongs to the character
            continue;
        }
        if (c == '.') {
            dot = i;
        } else if (c == '/' || (style == PathStyle::Windows && (c == '\\' || c == ':'))) {
            dot = std::string::npos;
        }
        ++i;
    }
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ext;
}

std::string CommandLineArgument(const std::string& arg) {
    // An empty argument is "", or it would vanish from the list.
    const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    std::string out;
    if (enclose) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes count as escapes only before a quote: double those, then escape it.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (enclose) {
        out.append(backslashes, '\\');  // the closing quote must stay a quote
        out += '"';
    }
    return out;
}

}  // namespace platform
