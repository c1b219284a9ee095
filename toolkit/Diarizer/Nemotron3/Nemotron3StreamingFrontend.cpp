/*
 * Turns streamed 16 kHz samples into overlapping mel-feature chunks for the diarizer. append
 * buffers audio, computeMel extends a mel cache by the frames whose windows are available, and
 * peekChunk cuts the next core chunk, with its left and right context, from that cache. commit
 * moves to the next core and trims mel frames no later chunk needs, and nextChunk does both steps.
 * reset clears everything for a new stream.
 */
#include "toolkit/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

#include <algorithm>

namespace tessaphone {

namespace {

// These are the hop, half the 512-point FFT, and the window length, all in samples.
constexpr int64_t hop = 160;
constexpr int64_t half = 256;
constexpr int64_t window = 400;

}  // namespace

AudioMelSpectrogram::Settings Nemotron3StreamingFrontend::melSettings(float preemph) {
    return AudioMelSpectrogram::Settings{.sampleRate = 16000,
                                         .nMels = 128,
                                         .nFFT = 512,
                                         .hopLength = hop,
                                         .winLength = window,
                                         .preemph = preemph,
                                         .padTo = 1,
                                         .logFloor = 0x1p-24f,
                                         .logFloorMode = AudioMelSpectrogram::LogFloorMode::additive,
                                         .windowPeriodic = false};
}

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config config_)
    : config(std::move(config_)), mel(melSettings(0)) {}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
    audio.insert(audio.end(), samples.begin(), samples.end());
    samplesReceived += static_cast<int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::reset() {
    audio.clear();
    melCache.clear();
    audioStart = 0;
    samplesReceived = 0;
    melCacheStart = 0;
    melFramesComputed = 0;
    nextCoreMel = 0;
    pendingCoreEnd_ = -1;
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
    const int64_t n = samplesReceived;
    int64_t frames = 0;
    // Frame i's centred window spans samples [160·i − 256, 160·i + 256). Mid-stream, only frames
    // whose window lies fully within received audio are made; the final pass counts with padding.
    // Example with 16000 samples: streaming gives (16000 − 256)/160 + 1 = 99 frames, final gives
    // (16000 + 112)/160 + 1 = 101.
    if (final)
        frames = n >= 1 ? (n + 2 * half - window) / hop + 1 : 0;
    else
        frames = n >= half ? (n - half) / hop + 1 : 0;
    if (melFramesComputed >= frames) return;
    const int64_t fresh = frames - melFramesComputed;
    // g is the first fresh frame's window start in absolute samples, negative at stream start.
    // Samples outside [0, n) stay zero as padding, which is why the mel receives the buffer
    // prePadded.
    const int64_t g = hop * melFramesComputed - half;
    const int64_t span = hop * (fresh - 1) + 2 * half;
    std::vector<float> buffer(static_cast<size_t>(span), 0.0f);
    const int64_t from = std::max<int64_t>(g, 0);
    const int64_t to = std::min(g + span, n);
    for (int64_t i = from; i < to; ++i) {
        const float x = audio[static_cast<size_t>(i - audioStart)];
        const float previous = i == 0 ? 0.0f : audio[static_cast<size_t>(i - 1 - audioStart)];
        buffer[static_cast<size_t>(i - g)] = i == 0 ? x : x - preemph * previous;
    }
    auto result = mel.computeFlatTransposed(buffer, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, fresh);
    result.mel.resize(static_cast<size_t>(fresh * config.melFeatures), 0.0f);
    melCache.insert(melCache.end(), result.mel.begin(), result.mel.end());
    melFramesComputed = frames;
    // Audio is kept from one sample before the next frame's window start, since that extra sample
    // feeds pre-emphasis. audioStart is the absolute index of audio[0].
    const int64_t keep = std::min(n, std::max<int64_t>(hop * frames - half - 1, 0));
    if (audioStart < keep) {
        audio.erase(audio.begin(), audio.begin() + (keep - audioStart));
        audioStart = keep;
    }
}

std::optional<Nemotron3FeatureChunk> Nemotron3StreamingFrontend::peekChunk(bool final) {
    computeMel(final);
    const int64_t lcMel = config.subsamplingFactor * config.chunkLeftContext;
    const int64_t rcMel = config.subsamplingFactor * config.chunkRightContext;
    const int64_t coreMel = config.subsamplingFactor * config.chunkLen;
    const int64_t t = melFramesComputed;
    const int64_t s = nextCoreMel;
    int64_t e = s + coreMel;
    pendingCoreEnd_ = -1;
    if (coreMel <= 0) return std::nullopt;
    // Mid-stream, a chunk waits until its full right context exists. The final call emits any
    // remaining core, however short. Example: with coreMel 48 and rcMel 56, the first chunk needs
    // 104 mel frames.
    if (final ? s >= t : t < e + rcMel) return std::nullopt;
    e = std::min(e, t);
    const int64_t right = std::min(t - e, rcMel);
    // The first chunk has no left context.
    const int64_t left = std::min(s, lcMel);
    Nemotron3FeatureChunk chunk;
    chunk.length = e + right - (s - left);
    chunk.leftOffset = left;
    chunk.rightOffset = right;
    chunk.features = nemotron3ChunkFeatures(melCache, melCacheStart, s - left, e + right, config.melFeatures,
                                            config.chunkMelFrames());
    // Nothing advances until commit reads this end. A failed peek leaves −1, so commit then does
    // nothing.
    pendingCoreEnd_ = e;
    return chunk;
}

void Nemotron3StreamingFrontend::commit() {
    if (pendingCoreEnd_ < 0) return;
    const int64_t e = pendingCoreEnd_;
    pendingCoreEnd_ = -1;
    nextCoreMel = e;
    const int64_t lcMel = config.subsamplingFactor * config.chunkLeftContext;
    // Frames before the next chunk's left context are no longer needed. The drop is capped at the
    // number of cached frames.
    const int64_t keepFrom = e - lcMel;
    if (keepFrom > melCacheStart) {
        const int64_t drop = std::min<int64_t>(keepFrom - melCacheStart,
                                               static_cast<int64_t>(melCache.size()) / config.melFeatures);
        melCache.erase(melCache.begin(), melCache.begin() + drop * config.melFeatures);
        melCacheStart += drop;
    }
}

std::optional<Nemotron3FeatureChunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    auto chunk = peekChunk(final);
    if (chunk) commit();
    return chunk;
}

}  // namespace tessaphone
