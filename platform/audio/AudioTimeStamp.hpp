#pragma once

#include <cstdint>

/// The time stamp a capture stream attaches to each buffer it delivers.
///
/// Host times are `CLOCK_MONOTONIC` nanoseconds (the clock of
/// `platform::sys::monotonicNanoseconds`), the stand-in for the platform's host
/// ticks everywhere in the application.
namespace platform::audio {

struct AudioTimeStamp {
    /// Bit of `flags`: `hostTime` holds the host time of the buffer's first frame.
    static constexpr uint32_t hostTimeValid = 2;

    uint64_t hostTime = 0;
    uint32_t flags = 0;
};

}  // namespace platform::audio
