/*
 * Maps each encoder precision to its raw string and back. One shared case list feeds both the
 * allCases specialisation and the reverse lookup, so the two always agree on order and membership.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"

#include <array>

namespace tessaphone {

namespace {

// Lists int8 then fp16. Adding a precision means extending both this list and the switch in
// rawValue.
constexpr std::array<UnifiedEncoderPrecision, 2> precisionCases = {UnifiedEncoderPrecision::int8,
                                                                   UnifiedEncoderPrecision::fp16};

}  // namespace

std::string_view rawValue(UnifiedEncoderPrecision precision) {
    switch (precision) {
        case UnifiedEncoderPrecision::int8:
            return "int8";
        case UnifiedEncoderPrecision::fp16:
            return "fp16";
    }
    // Reached only for a value outside the enumerators. It yields an empty view, which
    // fromRawValue never matches against a real raw string.
    return {};
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::UnifiedEncoderPrecision>
platform::allCases<tessaphone::UnifiedEncoderPrecision>() {
    return tessaphone::precisionCases;
}

template <>
std::optional<tessaphone::UnifiedEncoderPrecision>
platform::fromRawValue<tessaphone::UnifiedEncoderPrecision>(std::string_view raw) {
    // A linear search over the case list. For example, "fp16" matches the second entry, while
    // "FP16" or "" returns nothing.
    for (auto precision : tessaphone::precisionCases) {
        if (rawValue(precision) == raw) return precision;
    }
    return std::nullopt;
}
