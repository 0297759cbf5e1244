#pragma once
// How the .reg modules report a fault.
//
// Messages (RegError::message) are Japanese UTF-8 text, without the line number;
// RegError::line is the 1-based line of the file the fault is on, 0 when the fault belongs
// to no line (the file cannot be read, the store refuses as a whole).
#include <string>

#include "platform/Registry.h"

namespace regedit {

struct RegError {
    int line = 0;
    std::string message;  // UTF-8
    // An import failed after part of it was written and could not be taken back.
    bool storeChanged = false;
};

// "12 行目: message", or the message alone for line 0. UTF-8.
std::string Describe(const RegError& error);

// Fills *error (when error is not null) and returns false, for "return Fail(...)".
bool Fail(RegError* error, int line, std::string message);

// What a refusal of the store means, for the end of a message. UTF-8.
std::string StatusText(platform::reg::Status s);

}  // namespace regedit
