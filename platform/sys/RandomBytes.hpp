#pragma once

#include <cstddef>
#include <span>

/// Random bytes from the kernel's cryptographically secure generator
/// (getrandom(2), blocking only until the pool is first initialised at boot).
/// Used for UUIDs and unique temporary-file names; good for secrets too.
namespace platform::sys {

/// Fills `bytes` completely. Throws `std::system_error` if the kernel refuses.
void fillRandomBytes(std::span<std::byte> bytes);

}  // namespace platform::sys
