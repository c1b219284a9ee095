#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

#include <array>

namespace tessaphone {

namespace {

constexpr std::array<ChatterboxNanoOutputCapacity, 2> cases = {ChatterboxNanoOutputCapacity::standard,
                                                               ChatterboxNanoOutputCapacity::extended};

}  // namespace

std::string_view rawValue(ChatterboxNanoOutputCapacity value) {
    switch (value) {
        case ChatterboxNanoOutputCapacity::standard:
            return "standard";
        case ChatterboxNanoOutputCapacity::extended:
            return "extended";
    }
    return {};
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::ChatterboxNanoOutputCapacity>
platform::allCases<tessaphone::ChatterboxNanoOutputCapacity>() {
    return tessaphone::cases;
}

template <>
std::optional<tessaphone::ChatterboxNanoOutputCapacity>
platform::fromRawValue<tessaphone::ChatterboxNanoOutputCapacity>(std::string_view raw) {
    for (auto value : tessaphone::cases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}
