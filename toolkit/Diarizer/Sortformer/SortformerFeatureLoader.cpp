/*
 * Computes a whole recording's centred log-mel features in one pass, then slices them into
 * overlapping chunks on demand. next() moves a single cursor, startFeat, over the flat frame-major
 * array, so chunks come out strictly in order and only once.
 */
#include "toolkit/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>

#include "toolkit/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"

namespace tessaphone {

// The config gives context and core in model frames; multiplying by subsamplingFactor turns them
// into mel frames. For example, chunkLen 6 with factor 8 gives 48.
SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(config.chunkLeftContext * config.subsamplingFactor),
      rc(config.chunkRightContext * config.subsamplingFactor),
      chunkLen(config.chunkLen * config.subsamplingFactor),
      melFeatures(config.melFeatures) {
    AudioMelSpectrogram front = makeSortformerMelFrontEnd();
    auto result = front.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
    featSeq = std::move(result.mel);
    featLength = result.melLength;
    featSeqLength = result.numFrames;
    // Counts only cores whose full right context fits. With featLength 500, rc 56 and chunkLen 48,
    // (500 - 56) / 48 gives 9.
    numChunks = chunkLen > 0 ? std::max<int64_t>(0, (featLength - rc) / chunkLen) : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat = std::min(featLength, startFeat + chunkLen);
    // Stops once the features are used up, or when this core's right context would run past the
    // last frame.
    if (startFeat >= endFeat || endFeat + rc > featLength) return std::nullopt;
    Chunk chunk;
    // Left context is clipped at the start, so the first chunk gets none and its leftOffset is 0.
    chunk.leftOffset = std::min(startFeat, lc);
    const int64_t first = startFeat - chunk.leftOffset;
    const int64_t end = endFeat + rc;
    chunk.chunkFeatures.assign(featSeq.begin() + first * melFeatures, featSeq.begin() + end * melFeatures);
    chunk.chunkLength =
        std::max<int64_t>(0, std::min(end - first, featSeqLength - startFeat + chunk.leftOffset));
    chunk.rightOffset = rc;
    startFeat = endFeat;
    return chunk;
}

}  // namespace tessaphone
