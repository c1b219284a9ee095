/*
 * Maps each output capacity to its raw string, its flow-token and mel-frame buckets, its flow and
 * vocoder file names and its per-request token budget. The platform raw-value hooks list and parse
 * the cases from one shared array.
 */
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

#include <algorithm>
#include <array>

#include "toolkit/ModelNames.hpp"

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
    // Reached only for a value outside the two cases, such as an integer cast to the enum; gives
    // an empty view.
    return {};
}

int64_t flowTokenBucket(ChatterboxNanoOutputCapacity value) {
    return value == ChatterboxNanoOutputCapacity::extended ? 1000 : 500;
}

int64_t melFrameBucket(ChatterboxNanoOutputCapacity value) { return 2 * flowTokenBucket(value); }

std::string_view flowFile(ChatterboxNanoOutputCapacity value) {
    return value == ChatterboxNanoOutputCapacity::extended ? ModelNames::ChatterboxNano::flowFileExtended
                                                           : ModelNames::ChatterboxNano::flowFile;
}

std::string_view vocoderFile(ChatterboxNanoOutputCapacity value) {
    return value == ChatterboxNanoOutputCapacity::extended ? ModelNames::ChatterboxNano::vocoderFileExtended
                                                           : ModelNames::ChatterboxNano::vocoderFile;
}

int64_t generationBudget(ChatterboxNanoOutputCapacity value, int64_t promptTokens) {
    // Example: the standard bucket of 500 with 150 prompt tokens leaves 500 - 150 - 3 = 347. Any
    // prompt of 497 or more tokens gives 0, never a negative budget.
    return std::max<int64_t>(flowTokenBucket(value) - promptTokens - 3, 0);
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
    // The comparison is exact per byte, so "Standard" finds nothing.
    for (auto value : tessaphone::cases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}
