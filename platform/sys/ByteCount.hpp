#pragma once

#include <cstdint>
#include <string>

/// Text for byte counts, the stand-in for Foundation's `ByteCountFormatter` with
/// the memory count style (binary units: 1 KB = 1024 bytes).
namespace platform::sys {

/// Formats a memory size the way `ByteCountFormatter` (count style `.memory`,
/// default adaptive settings, English) shows it:
///   - 0 is "Zero KB"; 1 is "1 byte"; other counts below 1024 are "N bytes";
///   - otherwise the largest of KB, MB, GB, TB, PB, EB in which the value is >= 1;
///   - fraction digits: KB none, MB at most 1, GB and larger at most 2, rounded
///     half-to-even on the exact value (NumberFormatter's default rounding), with
///     trailing zeros and a bare point dropped;
///   - the integer part has "," thousands separators ("1,000 bytes"); the unit is
///     kept even when rounding reaches 1024 of it ("1,024 KB" for 1048575);
///   - one space between number and unit.
/// Examples: 512 -> "512 bytes", 1536 -> "2 KB", 1572864 -> "1.5 MB",
/// 8000000000 -> "7.45 GB", 17179869184 -> "16 GB".
std::string formatMemoryByteCount(uint64_t bytes);

}  // namespace platform::sys
