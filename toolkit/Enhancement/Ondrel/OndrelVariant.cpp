/*
 * Maps each OndrelVariant to its version string and back; `cases` sets the order allCases returns
 * and the order fromRawValue searches.
 */
#include "toolkit/Enhancement/Ondrel/OndrelVariant.hpp"

#include <array>

namespace tessaphone {

namespace {

constexpr std::array<OndrelVariant, 2> cases = {OndrelVariant::v13, OndrelVariant::v12};

}  // namespace

std::string_view rawValue(OndrelVariant value) {
    switch (value) {
        case OndrelVariant::v13:
            return "v1.3";
        case OndrelVariant::v12:
            return "v1.2";
    }
    // Only a value outside the enumerators gets here; the result is an empty view.
    return {};
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::OndrelVariant> platform::allCases<tessaphone::OndrelVariant>() {
    return tessaphone::cases;
}

template <>
std::optional<tessaphone::OndrelVariant> platform::fromRawValue<tessaphone::OndrelVariant>(
    std::string_view raw) {
    for (auto value : tessaphone::cases) {
        // Exact comparison, so "V1.3" or " v1.3" yield nothing.
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}
