/*
 * Turns a byte count into text. Counts below 1024 are spelled out as bytes. Larger counts are
 * divided by a power of 1024 chosen by a loop and rounded exactly in 128-bit integers to the
 * unit's fraction digits. The result is the comma-grouped integer part, a fraction with trailing
 * zeros trimmed, and the unit name.
 */
#include "platform/sys/ByteCount.hpp"

#include <array>
#include <string_view>

namespace platform::sys {

namespace {

std::string withThousandsSeparators(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose count of remaining digits is a multiple of three:
        // "1234567" gets one before index 1 and index 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

}  // namespace

std::string formatMemoryByteCount(uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return withThousandsSeparators(bytes) + " bytes";

    struct Unit {
        std::string_view name;
        int fractionDigits;
    };
    static constexpr std::array<Unit, 6> units{{
        {"KB", 0},
        {"MB", 1},
        {"GB", 2},
        {"TB", 2},
        {"PB", 2},
        {"EB", 2},
    }};
    size_t index = 0;
    unsigned __int128 divisor = 1024;
    // The loop climbs while the value is still at least 1024 of the next unit: for 1572864,
    // 1572864 / 1024 = 1536, so the divisor becomes 1048576 and the unit is MB. EB is the cap.
    while (index + 1 < units.size() && bytes / divisor >= 1024) {
        divisor *= 1024;
        ++index;
    }
    const Unit& unit = units[index];

    // Exact rounding: the value scaled by 10^digits, rounded half-to-even.
    unsigned __int128 scale = 1;
    for (int i = 0; i < unit.fractionDigits; ++i)
        scale *= 10;
    // The value is widened to 128 bits so that multiplying a count near 2^64 by 100 cannot
    // overflow.
    unsigned __int128 numerator = static_cast<unsigned __int128>(bytes) * scale;
    unsigned __int128 quotient = numerator / divisor;
    unsigned __int128 remainder = numerator % divisor;
    // Ties round to even. For 1536 bytes in KB: quotient 1, remainder 512, which is exactly half
    // of 1024, and 1 is odd, so the result is 2 ("2 KB").
    if (remainder * 2 > divisor || (remainder * 2 == divisor && quotient % 2 == 1)) ++quotient;

    auto integerPart = static_cast<uint64_t>(quotient / scale);
    auto fractionPart = static_cast<uint64_t>(quotient % scale);
    std::string text = withThousandsSeparators(integerPart);
    if (fractionPart != 0) {
        std::string fraction = std::to_string(fractionPart);
        // Leading zeros are put back first, so a GB fraction of 5 becomes "05" (".05"); the loop
        // below then strips trailing zeros, so 50 becomes "5".
        fraction.insert(0, static_cast<size_t>(unit.fractionDigits) - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    text += " ";
    text += unit.name;
    return text;
}

}  // namespace platform::sys
