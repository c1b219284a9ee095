#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStreamingSession.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/SeededRNG.hpp"
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallEngine.hpp"

namespace tessaphone {

/// Speaks texts on a small pack as they arrive: one generation thread takes each text, cuts it into
/// English chunks and drives the session's own engine chunk by chunk, every chunk starting from the
/// voice's cache snapshot; the Mimi state restarts with every text. The first frame of each chunk
/// fades in. The frame stream ends normally after `finish()` or cancellation, and with the first
/// error otherwise (audio that is not finite included). Logs under "RuvediDevSmallSession".
class RuvediDevSmallSession : public RuvediDevStreamingSession {
public:
    using AudioFrame = RuvediDevSynthesizer::AudioFrame;

    struct Setup {
        std::shared_ptr<RuvediDevSmallEngine> engine;
        RuvediDevStateEngine::Fp16Snapshot voiceSnapshot;
        float temperature = 0.7f;
        uint64_t seed = 0;
        /// Replaces the default cleanup (dashes to commas, curly apostrophes to straight) when set.
        std::function<std::string(const std::string&)> textNormalizer;
    };

    explicit RuvediDevSmallSession(Setup setup);

private:
    void generateLoop() override;
    void generateChunk(const RuvediDevSynthesizer::TextChunk& chunk, int64_t chunkIndex, int64_t chunkCount,
                       int64_t utteranceIndex);

    Setup setup_;
    int64_t voicePosition_ = 0;
    AppLogger logger_{"RuvediDevSmallSession"};
    SeededRNG rng_;
};

}  // namespace tessaphone
