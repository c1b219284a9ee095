/*
 * Wraps getenv, setenv and unsetenv. Names are checked first: reading an invalid name gives
 * nothing, while setting or removing one throws. A failing setenv or unsetenv call becomes a
 * std::system_error carrying errno.
 */
#include "platform/sys/Environment.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace platform::sys {

namespace {

// A NUL would end the name early once it is passed as a C string, and '=' is the separator between
// name and value in an environment entry.
bool isValidName(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

void requireValidName(std::string_view name) {
    if (!isValidName(name)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "invalid environment variable name \"" + std::string(name) + "\"");
    }
}

}  // namespace

std::optional<std::string> environmentValue(std::string_view name) {
    if (!isValidName(name)) return std::nullopt;
    // The name is copied into a std::string because a string_view need not end in a NUL.
    const char* value = ::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void setEnvironmentValue(std::string_view name, std::string_view value) {
    requireValidName(name);
    if (value.find('\0') != std::string_view::npos) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "environment value of " + std::string(name) + " contains NUL");
    }
    // The final argument 1 makes setenv replace an existing value.
    if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
        throw std::system_error(errno, std::generic_category(), "setenv " + std::string(name));
    }
}

void unsetEnvironmentValue(std::string_view name) {
    requireValidName(name);
    if (::unsetenv(std::string(name).c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "unsetenv " + std::string(name));
    }
}

}  // namespace platform::sys
