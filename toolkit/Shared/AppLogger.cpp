#include "toolkit/Shared/AppLogger.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

namespace tessaphone {

namespace {

using platform::log::LogType;

struct SharedConfiguration {
    std::mutex lock;
    AppLogger::Configuration value;
};

SharedConfiguration& sharedConfiguration() {
    static SharedConfiguration configuration;
    return configuration;
}

AppLogger::Configuration currentConfiguration() {
    SharedConfiguration& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    return shared.value;
}

LogType systemLogType(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug: return LogType::debug;
        case AppLogger::Level::info: return LogType::info;
        case AppLogger::Level::notice: return LogType::notice;
        case AppLogger::Level::warning: return LogType::error;
        case AppLogger::Level::error: return LogType::error;
        case AppLogger::Level::fault: return LogType::fault;
    }
    return LogType::notice;
}

/// "HH:mm:ss.SSS" of the current local time.
std::string currentTimeText() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1'000'000);
    return text;
}

/// Writes the whole buffer with as few writes as the kernel allows (one for
/// any line of ordinary length). Returns 0 or the errno of the failure.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

}  // namespace

std::string AppLogger::defaultSubsystem = "com.mirrowind";

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem, std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(subsystem, category), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() { return currentConfiguration().minimumLevel; }

void AppLogger::setMinimumLevel(Level level) {
    SharedConfiguration& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    shared.value.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() { return currentConfiguration().mirrorsToConsole; }

void AppLogger::setMirrorsToConsole(bool mirrors) {
    SharedConfiguration& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    shared.value.mirrorsToConsole = mirrors;
}

void AppLogger::log(Level level, std::string_view message) const {
    const Configuration configuration = currentConfiguration();
    if (rawValue(level) < rawValue(configuration.minimumLevel)) return;

    const LogType type = systemLogType(level);
    if (osLogger_.isEnabled(type)) osLogger_.log(type, message);

    if (configuration.mirrorsToConsole && level >= Level::warning) {
        logToConsoleSynchronously(level, category_, message);
    }
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) {
    std::string line;
    line.reserve(48 + category.size() + message.size());
    line.append("[").append(currentTimeText()).append("] [").append(consoleLabel(level));
    line.append("] [Tessaphone.").append(category).append("] ").append(message).append("\n");

    if (int error = writeAll(STDERR_FILENO, line); error != 0) {
        std::string report = "Failed to write to stderr: ";
        report.append(std::strerror(error)).append("\n");
        (void)writeAll(STDOUT_FILENO, report);
    }
}

int64_t rawValue(AppLogger::Level level) { return static_cast<int64_t>(level); }

std::string_view consoleLabel(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug: return "DEBUG";
        case AppLogger::Level::info: return "INFO";
        case AppLogger::Level::notice: return "NOTICE";
        case AppLogger::Level::warning: return "WARN";
        case AppLogger::Level::error: return "ERROR";
        case AppLogger::Level::fault: return "FAULT";
    }
    return "";
}

}  // namespace tessaphone

template <>
std::optional<tessaphone::AppLogger::Level> platform::fromRawValue<tessaphone::AppLogger::Level>(int64_t raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<tessaphone::AppLogger::Level>(raw);
}
