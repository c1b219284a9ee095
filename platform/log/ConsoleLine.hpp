#pragma once

#include <string_view>

namespace platform::log {

/// Writes one line of plain console logging (the application's "[Vesk] ..."
/// lines) to standard error in a single write, so lines of several threads
/// never interleave. A newline is added. Never fails towards the caller.
void consoleLine(std::string_view message) noexcept;

}  // namespace platform::log
