#pragma once

#include <functional>
#include <string>

namespace tessaphone {

/// One labelled speech segment of a reference or a hypothesis, in seconds.
struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;

    friend bool operator==(const DERSpeakerSegment&, const DERSpeakerSegment&) = default;
};

}  // namespace tessaphone

template <>
struct std::hash<tessaphone::DERSpeakerSegment> {
    size_t operator()(const tessaphone::DERSpeakerSegment& segment) const noexcept {
        size_t seed = std::hash<std::string>{}(segment.speaker);
        for (double value : {segment.start, segment.end})
            seed ^= std::hash<double>{}(value) + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
