#pragma once

#include <string_view>

namespace platform::sys {

/// Writes every byte to a file descriptor: one write(2) unless the kernel
/// takes fewer bytes, continuing after partial writes and interruptions.
/// Returns 0, or the errno of the failure.
int writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace platform::sys
