/*
 * Turns incoming audio into window plans. Each call advances `consumedSamples` by one chunk, and
 * the very first window also takes the right context. When the stream is final, a shorter tail
 * window is allowed once.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace tessaphone {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(int64_t totalSamples,
                                                                                         bool isFinal) {
    if (finalFlushEmitted) {
        return std::nullopt;
    }
    const int64_t frameSamples = config.frameSamples();
    int64_t end = consumedSamples + config.chunkSamples();
    // Because the first end includes the right context, every later end stays one right context
    // past a chunk boundary. For example, with chunk 100 and right 50, the ends are 150, 250, 350.
    if (consumedSamples == 0) {
        end += config.rightSamples();
    }
    if (totalSamples < end) {
        // The second case covers a stream fully consumed by non-final windows, so finishing still
        // yields one final window.
        const bool tailLeft =
            consumedSamples < totalSamples || (totalSamples == consumedSamples && totalSamples > 0);
        if (!isFinal || !tailLeft) {
            return std::nullopt;
        }
        end = totalSamples;
    }
    const bool final = isFinal && end >= totalSamples;
    if (final) {
        finalFlushEmitted = true;
    }
    const int64_t earliest = std::max<int64_t>(0, end - config.windowSamples());
    // Rounds up to a frame boundary. For example, with frameSamples 160, earliest 1000 becomes
    // 1120.
    const int64_t startSample = (earliest + frameSamples - 1) / frameSamples * frameSamples;
    consumedSamples = end;
    return WindowPlan{startSample, end, startSample / frameSamples, final ? 0 : config.rightFrames()};
}

void UnifiedStreamingWindower::reset() {
    consumedSamples = 0;
    decodedFrames = 0;
    finalFlushEmitted = false;
}

}  // namespace tessaphone
