/*
 * Maps each OndrelChunk to its raw string and back, and derives how many 256-sample frames and
 * samples one model call takes; `cases` fixes the order allCases reports and the order
 * fromRawValue searches.
 */
#include "toolkit/Enhancement/Ondrel/OndrelChunk.hpp"

#include <array>

namespace tessaphone {

namespace {

constexpr std::array<OndrelChunk, 2> cases = {OndrelChunk::realtime16ms, OndrelChunk::batch256ms};

}  // namespace

std::string_view rawValue(OndrelChunk value) {
    switch (value) {
        case OndrelChunk::realtime16ms:
            return "16ms";
        case OndrelChunk::batch256ms:
            return "256ms";
    }
    // Reached only for a value outside the enumerators; the result is an empty view.
    return {};
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::OndrelChunk> platform::allCases<tessaphone::OndrelChunk>() {
    return tessaphone::cases;
}

template <>
std::optional<tessaphone::OndrelChunk> platform::fromRawValue<tessaphone::OndrelChunk>(std::string_view raw) {
    for (auto value : tessaphone::cases) {
        // Exact comparison, so "16MS" or " 16ms" yield nothing.
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

namespace tessaphone {

int64_t framesPerCall(OndrelChunk chunk) {
    // Every chunk other than realtime16ms counts 16 frames.
    return chunk == OndrelChunk::realtime16ms ? 1 : 16;
}

int64_t samplesPerCall(OndrelChunk chunk) {
    // 256 samples per frame: batch256ms gives 16 × 256 = 4096, realtime16ms gives 256.
    return framesPerCall(chunk) * 256;
}

}  // namespace tessaphone
