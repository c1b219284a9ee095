// Streaming voice-activity events: a stateless step over caller-held stream state.

#include <algorithm>
#include <cmath>

#include "toolkit/VAD/VadManager.hpp"

namespace tessaphone {

namespace {

namespace arithmetic = VadSampleArithmetic;

// A negative position becomes 0. With returnSeconds, the time is rounded to timeResolution decimal
// places; for example, sample 23999 gives 1.4999375 s, which becomes 1.5 at resolution 1.
VadStreamEvent makeEvent(VadStreamEvent::Kind kind, int64_t sampleIndex, bool returnSeconds,
                         int64_t timeResolution) {
    VadStreamEvent event{kind, std::max<int64_t>(sampleIndex, 0), std::nullopt};
    if (returnSeconds) {
        const double scale = std::pow(10.0, static_cast<double>(timeResolution));
        const double seconds = static_cast<double>(event.sampleIndex) / static_cast<double>(VadManager::sampleRate);
        event.time = std::round(seconds * scale) / scale;
    }
    return event;
}

}  // namespace

// Inference runs first, so a throw leaves no partial result. The caller's state is copied into the
// result and never modified, so a stream advances only when the caller keeps the returned state.
VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int64_t timeResolution) {
    std::lock_guard lock(mutex_);
    auto inference = processChunkLocked(chunk, state.modelState);

    const auto chunkLength = static_cast<int64_t>(chunk.size());
    // The number of samples handled once this chunk is included, i.e. the end of this chunk.
    const int64_t position = arithmetic::add(state.processedSamples, chunkLength);
    const float speechThreshold = config.speechThreshold(config_.defaultThreshold);
    const float negativeThreshold = config.effectiveNegativeThreshold(speechThreshold);
    const int64_t padding = arithmetic::samples(config.speechPadding);
    const int64_t minSilence = arithmetic::samples(config.minSilenceDuration);
    const float p = inference.probability;

    VadStreamResult result;
    result.probability = p;
    result.state = state;
    result.state.modelState = std::move(inference.outputState);
    result.state.processedSamples = position;
    auto& next = result.state;

    if (p >= speechThreshold) {
        if (!next.triggered) {
            // The start is this chunk's first sample moved back by the padding. For example, the
            // third chunk of 4096 samples has position 12288; with padding 480 the event is at
            // 12288 − 480 − 4096 = 7712.
            result.event = makeEvent(VadStreamEvent::Kind::speechStart,
                                     arithmetic::subtract(arithmetic::subtract(position, padding), chunkLength),
                                     returnSeconds, timeResolution);
            next.triggered = true;
        }
        // Any speech chunk cancels a pending end.
        next.tempEndSample.reset();
    } else if (p < negativeThreshold && next.triggered) {
        // The pending end is the end of the first silent chunk. The end event fires once later
        // chunks reach minSilence past it, and it lies at that silent chunk's start plus the
        // padding. Chunks between the two thresholds neither advance nor cancel it.
        if (!next.tempEndSample) next.tempEndSample = position;
        if (arithmetic::subtract(position, *next.tempEndSample) >= minSilence) {
            result.event = makeEvent(VadStreamEvent::Kind::speechEnd,
                                     arithmetic::subtract(arithmetic::add(*next.tempEndSample, padding), chunkLength),
                                     returnSeconds, timeResolution);
            next.triggered = false;
            next.tempEndSample.reset();
        }
    }
    return result;
}

}  // namespace tessaphone
