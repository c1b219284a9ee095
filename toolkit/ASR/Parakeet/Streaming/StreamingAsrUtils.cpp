/*
 * Implements the helpers the streaming recognizers share to gather converted audio, clear their
 * state, trim consumed samples and flush what is left at the end. The two append helpers extend a
 * sample vector with what a `StreamingAudioConverter` returns. `processRemainingAudio` walks the
 * buffer by an offset and trims it once through `dropConsumed`, so a long buffer is not shifted
 * after every chunk. The final partial chunk is padded with zeros.
 */
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include <algorithm>
#include <cstddef>

namespace tessaphone::StreamingAsrUtils {

void appendAudio(const platform::audio::PCMBuffer& buffer, StreamingAudioConverter& converter,
                 std::vector<float>& samples) {
    const auto converted = converter.convert(buffer);
    samples.insert(samples.end(), converted.begin(), converted.end());
}

void finishAudio(StreamingAudioConverter& converter, std::vector<float>& samples) {
    const auto held = converter.finish();
    samples.insert(samples.end(), held.begin(), held.end());
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<int64_t>& accumulatedTokenIds,
                      int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

void dropConsumed(std::vector<float>& samples, size_t& consumed) {
    // Clamping to the size keeps the erase in range when `consumed` overshoots; for example, 12
    // consumed of 10 samples empties the buffer.
    const auto count = std::min(consumed, samples.size());
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
    consumed = 0;
}

bool processRemainingAudio(std::vector<float>& audioBuffer, int64_t chunkSamples,
                           const std::function<void(std::span<const float>)>& processChunk) {
    if (audioBuffer.empty()) return false;
    // A non-positive `chunkSamples` makes the whole buffer one chunk. For example, 0 with 900
    // samples gives one 900-sample chunk, which the loop takes whole, so no padding is needed.
    const auto chunk = chunkSamples > 0 ? static_cast<size_t>(chunkSamples) : audioBuffer.size();
    size_t done = 0;
    try {
        // `done` grows only by chunks that fit, so the subtraction cannot wrap. For example, 2500
        // samples with chunk 1000 process the chunks at offsets 0 and 1000, and the loop stops
        // with `done` at 2000 and 500 samples left.
        for (; audioBuffer.size() - done >= chunk; done += chunk)
            processChunk(std::span<const float>(audioBuffer.data() + done, chunk));
    } catch (...) {
        // Only the chunks that finished are trimmed before rethrowing, so the chunk that failed
        // stays at the front for a later call.
        dropConsumed(audioBuffer, done);
        throw;
    }
    dropConsumed(audioBuffer, done);
    if (!audioBuffer.empty()) {
        // In the example, the 500 remaining samples grow to 1000 with 500 trailing zeros. If this
        // last call throws, the padded chunk is what stays in the buffer.
        audioBuffer.resize(chunk, 0.0f);
        processChunk(std::span<const float>(audioBuffer.data(), chunk));
    }
    audioBuffer.clear();
    return true;
}

std::string decodeTokens(std::span<const int64_t> ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace tessaphone::StreamingAsrUtils
