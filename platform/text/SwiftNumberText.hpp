#pragma once

#include <concepts>
#include <string>

/// Swift's `description` of numbers, for text that Swift code builds with "\(value)".
///
/// Floating-point values (`Double` = double, `Float` = float) print their shortest decimal digits
/// that read back as the same value (`std::to_chars` shortest form of that type, so a float
/// uses float's digits: 0.1f prints "0.1"), in one of two layouts:
///   - decimal when the shortest form is at least 1e-4 in magnitude (the decimal exponent of
///     its first digit is -4 or more) and the value is at most 2^53 in magnitude for double (2^24
///     for float), where every integer is still exact: the digits with a decimal point and at
///     least one fraction digit: "48000.0", "0.85", "1.0", "0.0001", "9007199254740992.0";
///   - exponential otherwise: the first digit, then "." and the other digits if there are any
///     (no ".0" for a single digit), then "e", the exponent's sign and at least two exponent
///     digits: "1e-05", "1.5e-07", "9.007199254740994e+15", "1e+16", "5e-324".
/// Zero prints "0.0" or "-0.0"; infinities "inf" and "-inf"; every NaN "nan".
/// Integers print in plain decimal ("-42"); Bool prints "true"/"false".
namespace platform::text {

std::string swiftDescription(double value);
std::string swiftDescription(float value);
std::string swiftDescription(bool value);

template <std::integral Integer>
requires(!std::same_as<Integer, bool>) std::string swiftDescription(Integer value) {
    return std::to_string(value);
}

}  // namespace platform::text
