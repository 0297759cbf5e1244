#pragma once
// The tool's failure kinds. Messages are ACP bytes, already formatted.
#include <stdexcept>
#include <string>

namespace storage {

// General failure (the profile-file accessor raises this one).
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A registry failure of the registry accessor.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// A text that is not an integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace storage
