#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsModelStore.hpp"

namespace tessaphone {

/// One VantryTTS pass's audio and its frame bookkeeping.
struct VantryTtsSynthesisResult {
    std::vector<float> samples;  ///< mono, in [-1, 1]
    int64_t sampleRate = 48000;
    int64_t promptFrames = 0;
    int64_t generatedFrames = 0;
    int64_t featuresLength = 0;
    int64_t redraws = 0;
    int64_t residualPauses = 0;
};

/// Runs one VantryTTS pass: checks the inputs, extracts the prompt's log-mel frames, runs the text
/// encoder once, the flow-matching decoder for the solver's four steps and the vocoder of the
/// smallest bucket that holds the generated frames. Holds no state between passes.
class VantryTtsSynthesizer {
public:
    VantryTtsSynthesizer(AppLogger logger, std::shared_ptr<VantryTtsModelStore> store);

    /// 48 kHz audio of the text tokens in the voice of the prompt (24 kHz samples; only the first
    /// 120000 condition the pass). Throws VantryTtsError.
    VantryTtsSynthesisResult synthesize(const std::vector<int64_t>& promptTokenIds,
                                        const std::vector<int64_t>& textTokenIds,
                                        const std::vector<float>& promptAudio24k, float speed, uint64_t seed) const;

    const std::shared_ptr<VantryTtsModelStore>& store() const { return store_; }

private:
    AppLogger logger_;
    std::shared_ptr<VantryTtsModelStore> store_;
};

}  // namespace tessaphone
