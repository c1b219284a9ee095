/*
 * Maps each chunk size to one fixed table of window, step, frame and model values; every getter
 * reads its field from that table, and the ms per frame is derived from two of them.
 */
#include "toolkit/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"

#include <cmath>

namespace tessaphone {

namespace {

// The fields are in the order of the aggregate initialisers below, so reordering them silently
// shifts every value.
struct Geometry {
    int64_t chunkSamples, melFrames, durationMs, validOutputLen, shiftSamples, preCacheSize;
    std::string_view subdirectory;
    Repo repo;
};

// Any value other than ms160 or ms320, including one outside the enum, falls through to the ms1280
// table.
const Geometry& geometry(StreamingChunkSize size) {
    static const Geometry ms160{2560, 17, 160, 2, 1280, 16, "160ms", Repo::parakeetEou160};
    static const Geometry ms320{10080, 64, 630, 4, 5120, 9, "320ms", Repo::parakeetEou320};
    static const Geometry ms1280{20480, 129, 1280, 16, 20480, 16, "1280ms", Repo::parakeetEou1280};
    switch (size) {
        case StreamingChunkSize::ms160:
            return ms160;
        case StreamingChunkSize::ms320:
            return ms320;
        case StreamingChunkSize::ms1280:
            break;
    }
    return ms1280;
}

}  // namespace

int64_t chunkSamples(StreamingChunkSize size) {
    return geometry(size).chunkSamples;
}
int64_t melFrames(StreamingChunkSize size) {
    return geometry(size).melFrames;
}
int64_t durationMs(StreamingChunkSize size) {
    return geometry(size).durationMs;
}
int64_t validOutputLen(StreamingChunkSize size) {
    return geometry(size).validOutputLen;
}
int64_t shiftSamples(StreamingChunkSize size) {
    return geometry(size).shiftSamples;
}
int64_t preCacheSize(StreamingChunkSize size) {
    return geometry(size).preCacheSize;
}
std::string_view modelSubdirectory(StreamingChunkSize size) {
    return geometry(size).subdirectory;
}
Repo repo(StreamingChunkSize size) {
    return geometry(size).repo;
}

int64_t msPerFrame(StreamingChunkSize size) {
    // This is step samples over decoded frames, in ms at 16 kHz: ms320 gives 5120 × 1000 / (4 ×
    // 16000) = 80.
    const float ms = static_cast<float>(shiftSamples(size)) * 1000.0f /
                     (static_cast<float>(validOutputLen(size)) * 16000.0f);
    return static_cast<int64_t>(std::round(ms));
}

}  // namespace tessaphone
