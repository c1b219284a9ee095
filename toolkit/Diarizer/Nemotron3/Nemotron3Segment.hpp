#pragma once

#include <cstdint>

namespace tessaphone {

/// One speaker's run of activity, end exclusive.
struct Nemotron3Segment {
    int64_t speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;
    bool operator==(const Nemotron3Segment&) const = default;
};

}  // namespace tessaphone
