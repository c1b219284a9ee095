#pragma once

#include <string>
#include <string_view>

#include "platform/log/LogType.hpp"

namespace platform::log {

/// A handle on the system log for one subsystem and one category, the way
/// a component of the toolkit or the application writes its entries.
/// Cheap to copy; immutable after construction; usable from any thread.
class SystemLogger {
public:
    SystemLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    /// Whether the current sink records entries of this kind.
    bool isEnabled(LogType type) const;

    /// Writes one entry to the current sink, if it records this kind.
    void log(LogType type, std::string_view message) const;

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform::log
