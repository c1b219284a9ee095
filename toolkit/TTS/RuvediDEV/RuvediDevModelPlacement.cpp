/*
 * Maps each model placement to its raw string and back, with one ordered list of cases shared by
 * allCases and fromRawValue. fromRawValue scans that list and compares rawValue's output exactly,
 * so "ane-state" gives aneState while "ANE" gives nothing.
 */
#include "toolkit/TTS/RuvediDEV/RuvediDevModelPlacement.hpp"

#include <array>

namespace tessaphone {

namespace {

constexpr std::array<RuvediDevModelPlacement, 3> cases = {
    RuvediDevModelPlacement::gpu, RuvediDevModelPlacement::ane, RuvediDevModelPlacement::aneState};

}  // namespace

std::string_view rawValue(RuvediDevModelPlacement value) {
    switch (value) {
        case RuvediDevModelPlacement::gpu:
            return "gpu";
        case RuvediDevModelPlacement::ane:
            return "ane";
        case RuvediDevModelPlacement::aneState:
            return "ane-state";
    }
    // Reached only for a value outside the three enumerators; the empty view then matches no raw
    // string in fromRawValue.
    return {};
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::RuvediDevModelPlacement>
platform::allCases<tessaphone::RuvediDevModelPlacement>() {
    return tessaphone::cases;
}

template <>
std::optional<tessaphone::RuvediDevModelPlacement>
platform::fromRawValue<tessaphone::RuvediDevModelPlacement>(std::string_view raw) {
    for (auto value : tessaphone::cases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}
