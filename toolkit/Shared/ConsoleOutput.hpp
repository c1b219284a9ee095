#pragma once

#include <string>
#include <string_view>

#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone::console {

/// The standard-error line of a log entry at the current local time:
/// "[HH:mm:ss.SSS] [LABEL] [Tessaphone.<category>] message\n".
std::string logLine(AppLogger::Level level, std::string_view category, std::string_view message);

/// Writes all the bytes to a file descriptor, in one write unless the kernel
/// takes fewer. Returns 0, or the errno of the failure.
int writeAll(int fd, std::string_view bytes);

}  // namespace tessaphone::console
