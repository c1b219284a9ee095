#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The process environment, the stand-in for `ProcessInfo.processInfo.environment`.
///
/// Reading distinguishes an unset variable (nothing) from a variable set to the
/// empty string (""). A name that is empty or contains '=' or a NUL is never set.
///
/// Thread safety: glibc's getenv and setenv are not safe against each other.
/// Reading is safe from any thread as long as nobody writes; writing
/// (`setEnvironmentValue`, `unsetEnvironmentValue`, `ScopedEnvironmentValue`)
/// is meant for tests and for start-up, before other threads run.
namespace platform::sys {

/// The value of the variable `name`, or nothing when it is unset.
std::optional<std::string> environmentValue(std::string_view name);

/// Sets (or replaces) the variable `name`. Throws `std::system_error`
/// (`std::errc::invalid_argument`) for an invalid name or a value containing NUL.
void setEnvironmentValue(std::string_view name, std::string_view value);

/// Removes the variable `name`; removing an unset variable does nothing.
/// Throws `std::system_error` (`std::errc::invalid_argument`) for an invalid name.
void unsetEnvironmentValue(std::string_view name);

}  // namespace platform::sys
