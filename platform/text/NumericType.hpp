#pragma once

/// Swift `Unicode.NumericType`: the Unicode Numeric_Type of a scalar that has a numeric value
/// (scalars without one have no numeric type: `std::nullopt` where a type is returned).
namespace platform::text {

enum class NumericType {
    decimal,  // Nd digits in a contiguous 0..9 run ("7", "٣")
    digit,    // digits in special contexts ("²", "①")
    numeric,  // other numbers, fractions and numeric ideographs ("½", "Ⅻ", "五")
};

}  // namespace platform::text
