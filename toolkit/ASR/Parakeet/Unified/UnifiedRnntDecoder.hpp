#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace tessaphone {

/// Greedy transducer decoding of unified encoder frames: per frame, ask the joint decision for the
/// best token; emit it unless it is blank, advance the prediction network (the decoder model) with
/// it and ask again, until blank or `maxSymbolsPerFrame` emissions end the frame.
///
/// Keeps the prediction network's committed state (before it consumed `lastToken`) and the last
/// token between calls, so consecutive frame ranges of one stream decode as one; `reset` starts
/// afresh (zero state, the blank id as start-of-sequence token). A failing call leaves the stored
/// state and last token as they were and returns nothing.
///
/// Per call the decoder model runs once, plus once per emission; the joint runs once per frame
/// without emission and once per emission plus once for the closing blank otherwise (not when the
/// limit ends the frame).
///
/// Errors: the runtime's errors pass through; a decoder output "decoder", "h_out" or "c_out" that is
/// missing gives `ASRError::processingFailed("Unified decoder failed")`, a missing joint "token_id"
/// `ASRError::processingFailed("Unified joint decision missing token_id")`. A missing "token_prob"
/// gives probability 0.
///
/// Not thread-safe: it belongs to one recognizer, which calls it from its own serial context.
class UnifiedRnntDecoder final {
public:
    struct Emission {
        int64_t token = 0;
        /// The encoder frame in the caller's global numbering.
        int64_t frame = 0;
        float prob = 0;

        bool operator==(const Emission&) const = default;
    };

    /// Throws only when a state array cannot be made.
    UnifiedRnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                       std::shared_ptr<platform::ml::MLModel> jointDecisionModel, UnifiedConfig config);

    /// Zero state, blank as last token.
    void reset();

    /// Decodes the frames [begin, end) of the encoder output `encoded` ([1, D, T], fp32, read through
    /// its strides); emissions carry frame index + `globalFrameOffset`. The decoder runs once even for
    /// an empty range.
    std::vector<Emission> decode(const platform::ml::MLMultiArray& encoded, int64_t frameBegin,
                                 int64_t frameEnd, int64_t globalFrameOffset);

    int32_t lastToken() const { return lastToken_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& hState() const { return hState_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& cState() const { return cState_; }
    const UnifiedConfig& config() const { return config_; }

private:
    struct DecoderStep {
        std::shared_ptr<platform::ml::MLMultiArray> output;
        std::shared_ptr<platform::ml::MLMultiArray> h;
        std::shared_ptr<platform::ml::MLMultiArray> c;
    };

    DecoderStep runDecoder(int32_t token, const std::shared_ptr<platform::ml::MLMultiArray>& h,
                           const std::shared_ptr<platform::ml::MLMultiArray>& c) const;
    static std::shared_ptr<platform::ml::MLMultiArray> zeroState(const UnifiedConfig& config);
    static std::shared_ptr<platform::ml::MLMultiArray> extractEncoderStep(
        const platform::ml::MLMultiArray& encoded, int64_t timeIndex);

    std::shared_ptr<platform::ml::MLModel> decoderModel_;
    std::shared_ptr<platform::ml::MLModel> jointDecisionModel_;
    UnifiedConfig config_;
    std::shared_ptr<platform::ml::MLMultiArray> hState_;
    std::shared_ptr<platform::ml::MLMultiArray> cState_;
    int32_t lastToken_;
};

}  // namespace tessaphone
