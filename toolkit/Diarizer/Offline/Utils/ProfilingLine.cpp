/*
 * Formats one timing line and writes it straight to standard error, and reports a failed or short
 * write through the given logger instead of to the caller.
 */
#include "toolkit/Diarizer/Offline/Utils/ProfilingLine.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tessaphone {

void writeProfilingLine(std::string_view message, const AppLogger& logger) noexcept {
    try {
        std::string line = "[Profiling] ";
        line += message;
        line += '\n';
        // errno is cleared first so that a short write that sets no error code gets the fallback
        // reason, not a stale code from an earlier call.
        errno = 0;
        const size_t written = std::fwrite(line.data(), 1, line.size(), stderr);
        if (written != line.size() || std::fflush(stderr) != 0) {
            const int code = errno;
            logger.warning(std::string("Failed to write profiling log: ") +
                           (code != 0 ? std::strerror(code) : "short write to standard error"));
        }
    } catch (...) {
        // Logging never reports anything to the caller.
    }
}

}  // namespace tessaphone
