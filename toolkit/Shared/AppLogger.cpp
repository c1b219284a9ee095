/*
 * Implements the logger: one process-wide configuration guarded by a mutex, a level filter, a
 * mapping from levels to system log types, and a synchronous copy of warnings and above to
 * standard error. Each log call copies the configuration under the lock and then releases it, so
 * no logger holds the lock while it writes. A setting changed on another thread takes effect from
 * that thread's next call onward. Console lines are built by console::logLine and written with
 * writeAll; if that write fails, a short report goes to standard output.
 */
#include "toolkit/Shared/AppLogger.hpp"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/sys/WriteAll.hpp"
#include "toolkit/Shared/ConsoleOutput.hpp"

namespace tessaphone {

namespace {

using platform::log::LogType;

// Keeps the mutex next to the value it guards, so every reader and writer locks the same one.
struct SharedConfiguration {
    std::mutex lock;
    AppLogger::Configuration value;
};

SharedConfiguration& sharedConfiguration() {
    // As a function-local static it is built on first use, with thread-safe initialisation. This
    // avoids depending on the order in which statics in other files are initialised.
    static SharedConfiguration configuration;
    return configuration;
}

AppLogger::Configuration currentConfiguration() {
    SharedConfiguration& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    // Returns a copy, so the caller sees both fields from one consistent moment without holding
    // the lock.
    return shared.value;
}

LogType systemLogType(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug:
            return LogType::debug;
        case AppLogger::Level::info:
            return LogType::info;
        case AppLogger::Level::notice:
            return LogType::notice;
        case AppLogger::Level::warning:
            return LogType::error;
        case AppLogger::Level::error:
            return LogType::error;
        case AppLogger::Level::fault:
            return LogType::fault;
    }
    // Reached only by a value outside the six enumerators, such as a cast from an out-of-range
    // integer.
    return LogType::notice;
}

}  // namespace

// The starting value that each logger built from a category alone copies at construction. Changing
// it later does not affect loggers that already exist.
std::string AppLogger::defaultSubsystem = "com.mirrowind";

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem, std::move(category)) {}

// osLogger_ is declared before the two strings, so it is built from the parameters before they are
// moved into subsystem_ and category_. Reordering the members would hand it moved-from strings.
AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(subsystem, category), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() {
    return currentConfiguration().minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
    SharedConfiguration& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    shared.value.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
    return currentConfiguration().mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    SharedConfiguration& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    shared.value.mirrorsToConsole = mirrors;
}

void AppLogger::log(Level level, std::string_view message) const {
    const Configuration configuration = currentConfiguration();
    // Compares raw integers. With a minimum of warning (3), debug, info and notice (0 to 2) are
    // dropped before any output.
    if (rawValue(level) < rawValue(configuration.minimumLevel)) return;

    const LogType type = systemLogType(level);
    if (osLogger_.isEnabled(type)) osLogger_.log(type, message);

    // The minimum level has already filtered the message. So with a minimum of fault, even
    // warnings and errors never reach the console.
    if (configuration.mirrorsToConsole && level >= Level::warning) {
        logToConsoleSynchronously(level, category_, message);
    }
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) {
    const std::string line = console::logLine(level, category, message);
    // writeAll reports failure as a non-zero errno value, which strerror turns into text for the
    // fallback report.
    if (int error = platform::sys::writeAll(STDERR_FILENO, line); error != 0) {
        std::string report = "Failed to write to stderr: ";
        // A failure of this fallback write is ignored, because there is no further stream to
        // report it on.
        report.append(std::strerror(error)).append("\n");
        (void)platform::sys::writeAll(STDOUT_FILENO, report);
    }
}

int64_t rawValue(AppLogger::Level level) {
    return static_cast<int64_t>(level);
}

std::string_view consoleLabel(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug:
            return "DEBUG";
        case AppLogger::Level::info:
            return "INFO";
        case AppLogger::Level::notice:
            return "NOTICE";
        case AppLogger::Level::warning:
            return "WARN";
        case AppLogger::Level::error:
            return "ERROR";
        case AppLogger::Level::fault:
            return "FAULT";
    }
    // Reached only by a value outside the enumerators, and then the label is empty.
    return "";
}

}  // namespace tessaphone

template <>
std::optional<tessaphone::AppLogger::Level> platform::fromRawValue<tessaphone::AppLogger::Level>(
    int64_t raw) {
    // Only 0 to 5, the raw values of the six levels, convert; for example, -1 or 6 give nullopt.
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<tessaphone::AppLogger::Level>(raw);
}
