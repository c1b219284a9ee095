#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "toolkit/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone {

/// Computes the Nemotron 3 features incrementally from audio that arrives in pieces and hands out a
/// chunk as soon as its core and right context exist (or, at the end of the stream, whatever is
/// left). The frames equal those of the whole-recording path: centred 400-sample windows every
/// 160 samples, pre-emphasis 0.97 with a zero before the first sample, additive floor 2^-24. Audio
/// and frames are kept only until no later frame or chunk needs them.
struct Nemotron3StreamingFrontend {
    Nemotron3Config config;
    AudioMelSpectrogram mel;
    float preemph = 0.97f;
    std::vector<float> audio;
    int64_t audioStart = 0;
    int64_t samplesReceived = 0;
    std::vector<float> melCache;
    int64_t melCacheStart = 0;
    int64_t melFramesComputed = 0;
    int64_t nextCoreMel = 0;

    explicit Nemotron3StreamingFrontend(Nemotron3Config config);

    /// The log-mel settings shared with the whole-recording path, with the given pre-emphasis.
    static AudioMelSpectrogram::Settings melSettings(float preemph);

    /// Appends samples (the diarizer's own way in).
    void append(std::span<const float> samples);
    void reset();
    /// The next chunk; `final` says that no more audio will come.
    std::optional<Nemotron3FeatureChunk> nextChunk(bool final);
    /// What the next `nextChunk(final)` would consume, without changing anything: the chunk, or
    /// nothing. Lets a caller advance only after the chunk has been processed (`commit`).
    std::optional<Nemotron3FeatureChunk> peekChunk(bool final);
    /// Moves past the chunk `peekChunk` returned.
    void commit();

private:
    void computeMel(bool final);
    std::optional<Nemotron3FeatureChunk> makeChunk(bool final, int64_t& coreEnd);
    int64_t pendingCoreEnd_ = -1;
};

}  // namespace tessaphone
