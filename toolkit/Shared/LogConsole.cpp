/*
 * Formats each log line with the console's shared formatter and writes it whole to standard error
 * under the console's mutex, so lines written through this console do not interleave. A failed
 * write is reported on standard output instead.
 */
#include "toolkit/Shared/LogConsole.hpp"

#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/sys/WriteAll.hpp"
#include "toolkit/Shared/ConsoleOutput.hpp"

namespace tessaphone {

LogConsole& LogConsole::shared() {
    static LogConsole console;
    return console;
}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    std::lock_guard guard(lock_);
    const std::string line = console::logLine(level, category, message);
    if (int error = platform::sys::writeAll(STDERR_FILENO, line); error != 0) {
        // The error code is turned into text with strerror, so the report names the system's
        // reason for the failure.
        std::string report = "Fatal: Failed to write to standard error. Underlying error: ";
        report.append(std::strerror(error)).append("\n");
        (void)platform::sys::writeAll(STDOUT_FILENO, report);
    }
}

}  // namespace tessaphone
