/*
 * Turns a RegError into the text shown to the user, and a store status into words, through the Msg
 * table. Describe adds the line number with the AtLine pattern only for positive lines. Fail is
 * the shared "fill and return false" step of the parsers and exporters. StatusText gives the tail
 * of a refusal message.
 */
#include "regedit/RegError.h"

#include <cstdint>
#include <utility>

#include "regedit/Messages.h"

namespace regedit {

namespace reg = platform::reg;

std::string Describe(const RegError& error) {
    if (error.line <= 0) return error.message;
    return Format(Msg::AtLine, {std::to_string(error.line), error.message});
}

bool Fail(RegError* error, int line, std::string message) {
    if (error) {
        error->line = line;
        error->message = std::move(message);
    }
    return false;
}

std::string StatusText(reg::Status s) {
    switch (s) {
    case reg::Status::AccessDenied: return Text(Msg::StatusAccessDenied);
    case reg::Status::FileNotFound: return Text(Msg::StatusFileNotFound);
    case reg::Status::CantWrite: return Text(Msg::StatusCantWrite);
    case reg::Status::BadDb: return Text(Msg::StatusBadDb);
    case reg::Status::KeyDeleted: return Text(Msg::StatusKeyDeleted);
    case reg::Status::InvalidParameter: return Text(Msg::StatusInvalidParameter);
    case reg::Status::NotReady: return Text(Msg::StatusNotReady);
    case reg::Status::NotSupported: return Text(Msg::StatusNotSupported);
    // Any status without a text of its own is shown by its number; the int32 cast keeps the sign
    // of a negative status.
    default: return Format(Msg::StatusOther, {std::to_string(static_cast<std::int32_t>(s))});
    }
}

}  // namespace regedit
