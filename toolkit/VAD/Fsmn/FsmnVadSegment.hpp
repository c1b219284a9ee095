#pragma once

#include <cstdint>

namespace tessaphone {

/// One speech stretch found by the FSMN detector, in milliseconds from the beginning of the audio.
struct FsmnVadSegment {
    int64_t startMs = 0;
    int64_t endMs = 0;

    friend bool operator==(const FsmnVadSegment&, const FsmnVadSegment&) = default;
};

}  // namespace tessaphone
