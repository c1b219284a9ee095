#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStateEngine.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStreamingSession.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"

namespace tessaphone {

/// Speaks text as it arrives with one voice: `enqueue` texts at any time, read `frames()`. One
/// generation thread takes the texts in order, chunks each one and speaks the chunks; the Mimi state
/// and the noise generator carry over from chunk to chunk and text to text, while the attention cache
/// restarts from the voice for every chunk (a copy of the voice's key-value cache, or the stateful
/// engine reset to the voice's snapshot). Made only by `RuvediDevSynthesizer::makeSession` and
/// `makeStateSession`, which start it. Logs go to the "RuvediDevSession" category.
///
/// The frame stream ends normally after `finish()` once every queued text is spoken, or after
/// cancellation; it ends with the error of the first failing chunk, after which queued text is
/// dropped. When the frame stream ends for any reason (the consumer cancelling it included) the session
/// cancels itself and takes no more text.
class RuvediDevSession : public RuvediDevStreamingSession {
public:
    using AudioFrame = RuvediDevSynthesizer::AudioFrame;
    using KVCacheState = RuvediDevSynthesizer::KVCacheState;

    /// Everything the builders put in; see RuvediDevSynthesizer::makeSession.
    struct Setup {
        // Key-value path.
        std::shared_ptr<platform::ml::MLModel> condModel;
        std::shared_ptr<platform::ml::MLModel> condPrefillModel;
        bool useCondPrefill = false;
        std::optional<RuvediDevLayerKeys> condLayerKeys;
        std::optional<RuvediDevLayerKeys> condPrefillLayerKeys;
        std::optional<KVCacheState> voiceKVSnapshot;
        // Both paths.
        RuvediDevSynthesizer::FrameLoopModels loop;  ///< the step and flow models only on the key-value path
        std::shared_ptr<const RuvediDevConstantsBundle> constants;
        RuvediDevLanguage language = RuvediDevLanguage::english;
        int64_t maxTokensPerChunk = 512;
        int64_t voiceCachePosition = 0;
        RuvediDevSynthesizer::MimiState mimiState;
        uint64_t seed = 0;
        // Stateful path.
        std::optional<RuvediDevStateModels> stateModels;
        std::optional<RuvediDevVoiceData> stateVoiceData;
    };

    explicit RuvediDevSession(Setup setup);

    int64_t maxTokensPerChunk() const { return setup_.maxTokensPerChunk; }
    int64_t voiceCachePosition() const { return setup_.voiceCachePosition; }
    bool isStateful() const { return setup_.stateModels.has_value(); }

private:
    void generateLoop() override;
    void generateChunk(const RuvediDevSynthesizer::TextChunk& chunk, int64_t chunkIndex, int64_t chunkCount,
                       int64_t utteranceIndex);
    void generateChunkStateful(const RuvediDevSynthesizer::TextChunk& chunk, int64_t chunkIndex, int64_t chunkCount,
                               int64_t utteranceIndex);
    RuvediDevStateEngine& stateEngine();
    const RuvediDevStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(RuvediDevStateEngine& engine);

    Setup setup_;
    AppLogger logger_{"RuvediDevSession"};
    SeededRNG rng_;
    std::optional<KVCacheState> chunkState_;  ///< storage each chunk's copy of the voice cache goes into
    std::unique_ptr<RuvediDevStateEngine> stateEngine_;
    std::optional<RuvediDevStateEngine::Fp16Snapshot> stateVoiceSnapshot_;
};

}  // namespace tessaphone
