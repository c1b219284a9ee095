#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/ASRConfig.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Language.hpp"

namespace tessaphone {

/// The per-call arguments of TdtDecoderV3::decodeWithTimings besides the tensors, models and state.
struct TdtDecodeOptions {
    /// Shift of this window's start position.
    int64_t contextFrameAdjustment = 0;
    /// The last window of the stream: run the tail and clear `timeJump`.
    bool isLastChunk = false;
    /// Added to every window frame to give the recorded timestamps.
    int64_t globalFrameOffset = 0;
    /// Preferred language: asks the joint for its top-K candidates and keeps tokens in the
    /// language's script.
    std::optional<Language> language;
    const std::unordered_map<int64_t, std::string>* vocabulary = nullptr;
    /// Tokens whose decoding ends a sentence; nothing means {7883, 7956, 8020}.
    std::optional<std::set<int64_t>> punctuationTokenIds;
    /// Tokens at global frames below it are suppressed, not recorded.
    std::optional<int64_t> emitTokensAfterGlobalFrame;
    /// Start position replacing the computed one.
    std::optional<int64_t> initialTimeIndexOverride;
    platform::concurrency::CancellationToken cancellation;
};

/// Greedy token-and-duration decoding of one window of encoder output with the prediction network
/// ("decoder" model) and the joint network ("joint" model) of a Parakeet TDT model.
///
/// One joint evaluation decides each step: a blank advances time by its duration (at least one
/// frame) without running the prediction network; a token is recorded with its frame, confidence and
/// duration and fed back to the prediction network. The carried TdtDecoderState links consecutive
/// windows of a stream.
///
/// Decisions of this implementation:
///   - The decode works on private copies of the state tensors and writes them back only when it
///     succeeds: a failed or cancelled call leaves the caller's state exactly as it was.
///   - The state written back is always consistent (see TdtDecoderState): `predictorOutput` is the
///     projection computed for the final `lastToken` with the final tensors. When the final token is
///     sentence-final punctuation the projection is dropped and the tensors are rolled back to just
///     before that token, so the next call feeds it to the prediction network exactly once.
///   - `maxSymbolsPerStep` and `maxTokensPerChunk` are used as at least 1, and the main loop ends at
///     the last frame when the per-frame symbol limit can no longer move it forward, so a joint that
///     keeps returning zero-duration tokens cannot hold the decoder on one frame.
struct TdtDecoderV3 {
    AppLogger logger{"TDT"};
    ASRConfig config;
    TdtModelInference modelInference;

    explicit TdtDecoderV3(ASRConfig config);

    using DecodeOptions = TdtDecodeOptions;

    /// Decodes the encoder output ([1, hidden, time] or [1, time, hidden] float32) of one window.
    /// `encoderSequenceLength` is the number of valid frames, `actualAudioFrames` those holding real
    /// audio. Model and tensor errors are thrown (ASRError processingFailed for malformed outputs);
    /// cancellation throws platform::concurrency::CancellationError.
    TdtHypothesis decodeWithTimings(const std::shared_ptr<platform::ml::MLMultiArray>& encoderOutput,
                                    int64_t encoderSequenceLength, int64_t actualAudioFrames,
                                    const platform::ml::MLModel& decoderModel,
                                    const platform::ml::MLModel& jointModel, TdtDecoderState& decoderState,
                                    const DecodeOptions& options = {});

    /// Keeps a decided token in the language's script: when its piece is not written in that script
    /// the best top-K candidate that is replaces it (label and score updated).
    static void tokenLanguageFilter(int64_t& label, float& score,
                                    const std::optional<std::vector<int64_t>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language,
                                    const std::unordered_map<int64_t, std::string>* vocabulary,
                                    int64_t blankId);

    /// For French: replaces a token of the English blocklist by the best Latin, non-blocklisted top-K
    /// candidate, scored by its softmax probability over all the logits.
    static void applyEnglishBlocklist(int64_t& label, float& score, const std::vector<int64_t>& topKIds,
                                      const std::vector<float>& topKLogits,
                                      const std::unordered_map<int64_t, std::string>& vocabulary,
                                      int64_t blankId);

    /// The 44 English token ids of the multilingual vocabulary kept out of French transcripts.
    static const std::set<int64_t>& englishBlocklistIds();
};

}  // namespace tessaphone
