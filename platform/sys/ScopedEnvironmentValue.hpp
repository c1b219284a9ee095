#pragma once

#include <optional>
#include <string>

/// Sets or unsets one environment variable for the lifetime of the object and
/// puts back the previous state (value or absence) on destruction. For tests:
/// see the thread-safety note in `platform/sys/Environment.hpp`.
///
///     platform::sys::ScopedEnvironmentValue home("XDG_DATA_HOME", "/tmp/data");
///     platform::sys::ScopedEnvironmentValue none("TMPDIR", std::nullopt);  // unset
namespace platform::sys {

class ScopedEnvironmentValue {
public:
    /// Sets `name` to `value`, or unsets it when `value` is nothing.
    /// Throws `std::system_error` for an invalid name.
    ScopedEnvironmentValue(std::string name, std::optional<std::string> value);
    ~ScopedEnvironmentValue();

    ScopedEnvironmentValue(const ScopedEnvironmentValue&) = delete;
    ScopedEnvironmentValue& operator=(const ScopedEnvironmentValue&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace platform::sys
