#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "platform/Float16.hpp"
#include "platform/ml/MLMultiArrayDataType.hpp"

/// Conversions between element types, shared by the runtime's array code (not a public interface).
///
/// A floating value stored into an integer element is truncated toward zero and saturated at the
/// type's limits; NaN becomes 0. Conversions into floating types are plain C++ conversions (float16
/// rounds to nearest even).
namespace platform::ml::detail {

template <class To, class From>
inline To convertElement(From value) {
    if constexpr (std::is_integral_v<To> && !std::is_integral_v<From>) {
        const double number = static_cast<double>(value);
        if (std::isnan(number)) return 0;
        if (number <= static_cast<double>(std::numeric_limits<To>::min()))
            return std::numeric_limits<To>::min();
        if (number >= static_cast<double>(std::numeric_limits<To>::max()))
            return std::numeric_limits<To>::max();
        return static_cast<To>(number);
    } else if constexpr (std::is_integral_v<To> && std::is_integral_v<From>) {
        if constexpr (sizeof(To) < sizeof(From)) {
            if (value < static_cast<From>(std::numeric_limits<To>::min()))
                return std::numeric_limits<To>::min();
            if (value > static_cast<From>(std::numeric_limits<To>::max()))
                return std::numeric_limits<To>::max();
        }
        return static_cast<To>(value);
    } else {
        return static_cast<To>(value);
    }
}

/// Calls `f(T{})` with T the C++ type of the element type.
template <class F>
inline decltype(auto) withElementType(MLMultiArrayDataType dataType, F&& f) {
    switch (dataType) {
        case MLMultiArrayDataType::float16:
            return f(Float16{});
        case MLMultiArrayDataType::float64:
            return f(double{});
        case MLMultiArrayDataType::int32:
            return f(int32_t{});
        case MLMultiArrayDataType::int8:
            return f(int8_t{});
        case MLMultiArrayDataType::float32:
            break;
    }
    return f(float{});
}

}  // namespace platform::ml::detail
