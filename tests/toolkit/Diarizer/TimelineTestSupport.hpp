#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "toolkit/Diarizer/DiarizerSegment.hpp"

namespace tessaphone::timeline_test {

/// A segment as the tests state it: frames, flag and mean activity.
struct Span {
    int64_t start;
    int64_t end;
    float activity;
    bool operator==(const Span&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Span& span) {
    return out << "[" << span.start << ", " << span.end << ") activity " << span.activity;
}

/// The frames and activity of each segment, in order. Activities are rounded to 1e-5 so that
/// tables can state them in decimal.
inline std::vector<Span> spans(const std::vector<DiarizerSegment>& segments) {
    std::vector<Span> result;
    for (const auto& segment : segments) {
        const float rounded = static_cast<float>(static_cast<int64_t>(segment.activity * 100000.0f +
                                                                      (segment.activity < 0 ? -0.5f : 0.5f))) /
                              100000.0f;
        result.push_back({segment.startFrame, segment.endFrame, rounded});
    }
    return result;
}

/// Frame-major rows of several slots flattened into one prediction array.
inline std::vector<float> rows(const std::vector<std::vector<float>>& frames) {
    std::vector<float> values;
    for (const auto& frame : frames)
        values.insert(values.end(), frame.begin(), frame.end());
    return values;
}

}  // namespace tessaphone::timeline_test
