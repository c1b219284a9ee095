/*
 * Formats one standard-error log line, prefixed with the local wall-clock time to the millisecond.
 */
#include "toolkit/Shared/ConsoleOutput.hpp"

#include <cstdio>
#include <ctime>

namespace tessaphone::console {

namespace {

/// "HH:mm:ss.SSS" of the current local time.
std::string currentTimeText() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[64];
    // Nanoseconds divided by a million give 0 to 999 milliseconds, zero-padded to three digits.
    // localtime_r fills the local tm rather than a shared static one.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1'000'000);
    return text;
}

}  // namespace

std::string logLine(AppLogger::Level level, std::string_view category, std::string_view message) {
    std::string line;
    line.reserve(48 + category.size() + message.size());
    line.append("[").append(currentTimeText()).append("] [").append(consoleLabel(level));
    line.append("] [Tessaphone.").append(category).append("] ").append(message).append("\n");
    return line;
}

}  // namespace tessaphone::console
