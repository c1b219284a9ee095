/*
 * Gives `ParaformerPrecision` its string names and plugs it into the platform's generic `allCases`
 * and `fromRawValue`, both of which walk the one `cases` array.
 */
#include "toolkit/ASR/Paraformer/ParaformerPrecision.hpp"

#include <array>

namespace tessaphone {

namespace {

// The order here is the order `allCases` returns and the order `fromRawValue` searches.
constexpr std::array<ParaformerPrecision, 2> cases = {ParaformerPrecision::fp16, ParaformerPrecision::int8};

}  // namespace

std::string_view rawValue(ParaformerPrecision value) {
    // Any value other than int8 maps to "fp16".
    return value == ParaformerPrecision::int8 ? "int8" : "fp16";
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::ParaformerPrecision> platform::allCases<tessaphone::ParaformerPrecision>() {
    return tessaphone::cases;
}

template <>
std::optional<tessaphone::ParaformerPrecision> platform::fromRawValue<tessaphone::ParaformerPrecision>(
    std::string_view raw) {
    for (auto value : tessaphone::cases) {
        // The match is exact and case-sensitive, so "INT8" gives nothing.
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}
