#pragma once

#include <string>
#include <string_view>

#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone::console {

/// The standard-error line of a log entry at the current local time:
/// "[HH:mm:ss.SSS] [LABEL] [Tessaphone.<category>] message\n".
std::string logLine(AppLogger::Level level, std::string_view category, std::string_view message);

}  // namespace tessaphone::console
