#pragma once

#include <string_view>

#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Writes "[Profiling] " + message + "\n" to standard error, unconditionally (the offline stages'
/// timing lines). A failed write is logged at warning level on `logger` as "Failed to write profiling
/// log: " + the reason; never throws.
void writeProfilingLine(std::string_view message, const AppLogger& logger) noexcept;

}  // namespace tessaphone
