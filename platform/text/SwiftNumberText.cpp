/*
 * Prints floating-point values the way Swift does. describe takes the shortest round-trip digits
 * from std::to_chars in scientific form and splits them into a sign, a bare digit string and a
 * decimal exponent. It then lays them out either exponentially or as plain decimal. The double and
 * float entry points differ only in the magnitude above which the exponential layout is chosen:
 * 2^53 for double and 2^24 for float.
 */
#include "platform/text/SwiftNumberText.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace platform::text {

namespace {

// Lays out the shortest scientific form from std::to_chars ("-d.ddde+XX") the way Swift does.
template <class Float>
std::string describe(Float value, Float exponentialAbove) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Zero is handled first because the layout below relies on a nonzero first digit; signbit
    // keeps the sign of -0.0.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    char buffer[64];
    const auto converted =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(converted.ptr - buffer));

    const bool negative = scientific.front() == '-';
    if (negative) scientific.remove_prefix(1);
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    // For example, "1.5e-07" leaves the digits "15" and the exponent -7.
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

    std::string result = negative ? "-" : "";
    // Exponential when the first digit sits below 1e-4 or the value exceeds the threshold. For
    // 9007199254740994 (above 2^53) the exponent is 15, giving "9.007199254740994e+15"; a
    // one-digit exponent is padded, as in "e-05".
    if (exponent < -4 || std::fabs(value) > exponentialAbove) {
        result += digits[0];
        if (digits.size() > 1) {
            result += '.';
            result.append(digits, 1);
        }
        result += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) result += '0';
        result += std::to_string(magnitude);
    } else if (exponent < 0) {
        result += "0.";
        // Pads between the point and the digits: for digits "15" with exponent -3 this adds two
        // zeros, giving "0.0015".
        result.append(static_cast<std::size_t>(-exponent - 1), '0');
        result += digits;
    } else {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        // When every digit is an integer digit, zeros are padded and ".0" is added: 48000 has
        // digits "48" and exponent 4, so "48" + "000" + ".0". Otherwise the point is placed inside
        // the digits: "125" with exponent 1 gives "12.5".
        if (digits.size() <= integerDigits) {
            result += digits;
            result.append(integerDigits - digits.size(), '0');
            result += ".0";
        } else {
            result.append(digits, 0, integerDigits);
            result += '.';
            result.append(digits, integerDigits);
        }
    }
    return result;
}

}  // namespace

std::string swiftDescription(double value) {
    return describe(value, 0x1p53);
}
std::string swiftDescription(float value) {
    return describe(value, 0x1p24f);
}
std::string swiftDescription(bool value) {
    return value ? "true" : "false";
}

}  // namespace platform::text
