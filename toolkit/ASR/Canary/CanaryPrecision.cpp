/*
 * Maps each Canary precision to its raw string and back, using one fixed list of cases for both
 * the case enumeration and the reverse lookup.
 */
#include "toolkit/ASR/Canary/CanaryPrecision.hpp"

#include <array>

namespace tessaphone {

namespace {

// This order is the order allCases reports and the order fromRawValue searches.
constexpr std::array<CanaryPrecision, 3> cases = {CanaryPrecision::int4, CanaryPrecision::fp16,
                                                  CanaryPrecision::int8};

}  // namespace

std::string_view rawValue(CanaryPrecision value) {
    switch (value) {
        case CanaryPrecision::int4:
            return "int4";
        case CanaryPrecision::fp16:
            return "fp16";
        case CanaryPrecision::int8:
            return "int8";
    }
    // Reached only for a value outside the three enumerators, and yields an empty view.
    return {};
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::CanaryPrecision> platform::allCases<tessaphone::CanaryPrecision>() {
    return tessaphone::cases;
}

template <>
std::optional<tessaphone::CanaryPrecision> platform::fromRawValue<tessaphone::CanaryPrecision>(
    std::string_view raw) {
    for (auto value : tessaphone::cases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}
