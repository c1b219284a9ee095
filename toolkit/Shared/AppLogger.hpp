#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/SystemLogger.hpp"
#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The toolkit's logging facility. Every component owns one logger, tagged
/// with a category that names it, and writes all its diagnostics through it.
///
/// Each entry goes to the system log for the logger's subsystem and
/// category. Warnings and above are also mirrored to standard error as one
/// line: "[HH:mm:ss.SSS] [WARN] [Tessaphone.<category>] message".
///
/// A process-wide configuration (minimum level, console mirroring) is read
/// afresh on every call, so a change applies at once to every logger.
class AppLogger {
public:
    enum class Level : int64_t { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        bool operator==(const Configuration&) const = default;
    };

    /// A logger of the current default subsystem.
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    // Process-wide settings, safe to read and write from any thread.
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);

    /// The subsystem of loggers built without one ("com.mirrowind" at
    /// start). Not synchronised: set it once, before building loggers.
    static std::string defaultSubsystem;

private:
    void log(Level level, std::string_view message) const;
    static void logToConsoleSynchronously(Level level, std::string_view category, std::string_view message);

    platform::log::SystemLogger osLogger_;
    std::string subsystem_;
    std::string category_;
};

int64_t rawValue(AppLogger::Level level);

}  // namespace tessaphone

template <>
std::optional<tessaphone::AppLogger::Level> platform::fromRawValue<tessaphone::AppLogger::Level>(int64_t raw);

namespace tessaphone {

/// The label of a level in the standard-error line ("DEBUG" ... "FAULT").
std::string_view consoleLabel(AppLogger::Level level);

}  // namespace tessaphone
