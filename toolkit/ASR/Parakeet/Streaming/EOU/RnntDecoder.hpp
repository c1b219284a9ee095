#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// Greedy transducer decoding for the end-of-utterance streaming models: turns one chunk's encoder
/// output into token ids with their frame indices and stops as soon as the joint network emits the
/// end-of-utterance token (1024; blank is 1026, fixed for the model family).
///
/// Per frame, at most `maxSymbolsPerStep` (2) steps: a step runs the prediction network ("decoder")
/// and the joint ("joint decision"), or one fused model when given. The end-of-utterance token ends
/// the call (the state is not advanced with it and the remaining frames are not decoded); blank
/// moves to the next frame; any other token is recorded and becomes the state (last token, LSTM
/// hidden and cell state [1, 1, 640]). The state carries over between calls until `resetState`.
///
/// Errors: the runtime's prediction errors, and `RnntDecoderError::missingOutput` naming "decoder",
/// "token_id", "h_out" or "c_out". A call decodes on a copy of the state and keeps it only when it
/// succeeds: on failure the tokens of that call are lost and the state is what it was before the
/// call, so the same encoder output decodes again exactly as it would have the first time.
///
/// Not thread-safe: it belongs to one recognizer, which calls it from its own serial context.
class RnntDecoder {
public:
    struct DecodeResult {
        /// Non-blank, non-end-of-utterance tokens in emission order.
        std::vector<int64_t> tokenIds;
        /// For each token, its frame index within the given encoder output.
        std::vector<int64_t> tokenFrames;
        bool eouDetected = false;
    };

    static constexpr int32_t blankId = 1026;
    static constexpr int32_t eouId = 1024;
    static constexpr int64_t maxSymbolsPerStep = 2;
    static constexpr int64_t hiddenSize = 640;
    static constexpr int64_t layers = 1;

    RnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                std::shared_ptr<platform::ml::MLModel> jointModel,
                std::shared_ptr<platform::ml::MLModel> fusedModel = nullptr);

    /// Zero states and blank as last token.
    void resetState();

    /// `encoderOutput`: fp32 [1, H, T] (at least three dimensions). `timeOffset` is accepted and not
    /// used: frame indices are relative to this output. Decodes frames `skipFrames` up to T, or up to
    /// min(T, validOutLen) when given.
    DecodeResult decodeWithEOU(const platform::ml::MLMultiArray& encoderOutput, int64_t timeOffset,
                               int64_t skipFrames, std::optional<int64_t> validOutLen);

    int32_t lastToken() const { return lastToken_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& hState() const { return hState_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& cState() const { return cState_; }
    bool usesFusedModel() const { return fusedModel_ != nullptr; }

private:
    /// The prediction network's state: LSTM hidden and cell state, and the last emitted token.
    struct State {
        std::shared_ptr<platform::ml::MLMultiArray> h;
        std::shared_ptr<platform::ml::MLMultiArray> c;
        int32_t lastToken = blankId;
    };
    struct Step {
        int32_t token = 0;
        std::shared_ptr<platform::ml::MLMultiArray> h;
        std::shared_ptr<platform::ml::MLMultiArray> c;
    };

    Step runFusedStep(const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep,
                      const State& state) const;
    Step runReferenceStep(const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep,
                          const State& state) const;
    static std::shared_ptr<platform::ml::MLMultiArray> extractEncoderStep(
        const platform::ml::MLMultiArray& encoder, int64_t frame);
    static std::shared_ptr<platform::ml::MLMultiArray> sliceDecoderStep(
        const std::shared_ptr<platform::ml::MLMultiArray>& decoderOutput);
    static std::shared_ptr<platform::ml::MLMultiArray> makeZeroState();

    std::shared_ptr<platform::ml::MLModel> decoderModel_;
    std::shared_ptr<platform::ml::MLModel> jointModel_;
    std::shared_ptr<platform::ml::MLModel> fusedModel_;
    std::shared_ptr<platform::ml::MLMultiArray> hState_;
    std::shared_ptr<platform::ml::MLMultiArray> cState_;
    int32_t lastToken_ = blankId;
};

}  // namespace tessaphone
