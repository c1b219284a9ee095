#pragma once

#include <cstdint>

/// One buffer of a PCM buffer's buffer list: the bytes of one channel (a
/// non-interleaved format) or of all channels (an interleaved one).
namespace platform::audio {

struct AudioBuffer {
    uint32_t numberChannels = 0;  ///< channels interleaved in this buffer
    uint32_t dataByteSize = 0;    ///< bytes of valid data (frame length × bytes per frame)
    void* data = nullptr;
};

}  // namespace platform::audio
