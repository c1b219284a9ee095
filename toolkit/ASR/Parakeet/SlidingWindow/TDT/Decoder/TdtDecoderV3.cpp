/*
 * Greedy TDT decoding of one encoder window. At each visited frame it asks the joint network for a
 * token and a duration and advances by that duration, stepping the prediction network only when a
 * non-blank token is recorded. Per-call buffers are allocated once and refilled in place, and
 * WorkingState alternates two state buffers so the state before the latest step stays available.
 * On a last window, a tail pass probes the final frames for remaining tokens. The caller's
 * TdtDecoderState is written only at the end, so an exception thrown earlier leaves it unchanged.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"
#include "toolkit/Shared/ASRConstants.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"

namespace tessaphone {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;

namespace {

constexpr int64_t width = TdtDecoderState::predictionWidth;
/// Start position of a continued window when neither the previous call nor the caller moved it.
constexpr int64_t defaultContinuationFrames = 25;

float clampedConfidence(float probability) {
    if (!std::isfinite(probability)) return 0;
    return std::clamp(probability, 0.0f, 1.0f);
}

std::shared_ptr<MLMultiArray> copyOf(const MLMultiArray& source) {
    auto copy = std::make_shared<MLMultiArray>(source.shape(), source.dataType());
    copyData(*copy, source);
    return copy;
}

/// The prediction network's state of one decode call, kept in two buffer pairs used in turn: each
/// step reads one pair and writes the other, so the state before the latest step stays available
/// without a copy.
class WorkingState {
public:
    // Both pairs start as copies of the carried tensors, so steps never write into the caller's
    // state. Provider i reads pair i, and options i direct "h_out" and "c_out" into pair 1 - i.
    // Both providers share the targets and target_length tensors, so a token written into targets
    // reaches whichever provider runs next.
    WorkingState(const TdtDecoderState& carried, std::shared_ptr<MLMultiArray> targets,
                 std::shared_ptr<MLMultiArray> targetLength) {
        pairs_[0] = {copyOf(*carried.hiddenState), copyOf(*carried.cellState)};
        pairs_[1] = {copyOf(*carried.hiddenState), copyOf(*carried.cellState)};
        for (int i = 0; i < 2; ++i) {
            const Pair& in = pairs_[i];
            const Pair& out = pairs_[1 - i];
            inputs_[i] = std::make_unique<MLDictionaryFeatureProvider>(
                std::map<std::string, std::shared_ptr<MLMultiArray>>{{"targets", targets},
                                                                     {"target_length", targetLength},
                                                                     {"h_in", in.hidden},
                                                                     {"c_in", in.cell}});
            options_[i].outputBackings = {{"h_out", out.hidden}, {"c_out", out.cell}};
        }
    }

    // Zeroes only the pair the next step reads; used when a stream starts with neither a carried
    // token nor a projection.
    void zero() {
        resetData(*pairs_[current_].hidden, 0);
        resetData(*pairs_[current_].cell, 0);
    }

    /// One prediction-network step on the token already written into the targets tensor; returns its
    /// "decoder" projection.
    std::shared_ptr<MLMultiArray> step(const platform::ml::MLModel& model) {
        // After each step, previous_ names the pair just read and current_ the pair just written:
        // starting at 0, one step gives previous 0 and current 1, and a second gives previous 1
        // and current 0.
        const auto output = model.prediction(*inputs_[current_], options_[current_]);
        // The outputs were written into the other pair (the model's "h_out"/"c_out" backings).
        previous_ = current_;
        current_ = 1 - current_;
        return TdtModelInference::extractFeatureValue(*output, "decoder", "Invalid decoder output");
    }

    struct Pair {
        std::shared_ptr<MLMultiArray> hidden;
        std::shared_ptr<MLMultiArray> cell;
    };
    const Pair& current() const { return pairs_[current_]; }
    /// The state before the latest step.
    const Pair& previous() const { return pairs_[previous_]; }

private:
    std::array<Pair, 2> pairs_;
    std::array<std::unique_ptr<MLDictionaryFeatureProvider>, 2> inputs_;
    std::array<MLPredictionOptions, 2> options_;
    // Both start at 0, so before any step previous() returns the same pair as current().
    int current_ = 0;
    int previous_ = 0;
};

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config) : config(std::move(config)) {}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                              int64_t encoderSequenceLength, int64_t actualAudioFrames,
                                              const platform::ml::MLModel& decoderModel,
                                              const platform::ml::MLModel& jointModel,
                                              TdtDecoderState& decoderState, const DecodeOptions& options) {
    const TdtConfig& tdt = config.tdtConfig;
    TdtHypothesis hypothesis;
    hypothesis.decState = decoderState;
    // With fewer than two encoder frames, an empty hypothesis is returned and the state is left
    // exactly as it was, timeJump included.
    if (encoderSequenceLength < 2) return hypothesis;

    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config.encoderHiddenSize);
    // Decoding is bounded by real audio as well as by the encoder length; the view's own count can
    // differ and is what the last-window tail uses.
    const int64_t frameCount = std::min(actualAudioFrames, encoderSequenceLength);

    int64_t t = 0;
    // Start frame, in priority order: an explicit override; the context adjustment when no earlier
    // call set timeJump; 25 when the previous call ended exactly at its window's end with no
    // adjustment; otherwise the adjustment plus the previous overshoot, floored at 0. For example,
    // adjustment 10 with timeJump -3 gives 7, and adjustment -5 with timeJump 2 gives 0.
    if (options.initialTimeIndexOverride) {
        t = *options.initialTimeIndexOverride;
    } else if (!decoderState.timeJump) {
        t = options.contextFrameAdjustment;
    } else if (*decoderState.timeJump == 0 && options.contextFrameAdjustment == 0) {
        t = defaultContinuationFrames;
    } else {
        t = std::max<int64_t>(0, options.contextFrameAdjustment + *decoderState.timeJump);
    }
    // A start at or past the usable frames returns before any buffer is made and without touching
    // the state.
    if (t >= frameCount) return hypothesis;

    // Buffers of the call, allocated once.
    auto targets = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::int32);
    // target_length is fixed at 1 because each prediction step consumes exactly one token.
    auto targetLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
    targetLength->setValue(0, 1);
    auto encoderStep = ANEMemoryUtils::createAlignedArray({1, config.encoderHiddenSize, 1},
                                                          MLMultiArrayDataType::float32, true);
    auto decoderStep = ANEMemoryUtils::createAlignedArray({1, width, 1}, MLMultiArrayDataType::float32, true);
    const ReusableJointInputProvider jointInput(encoderStep, decoderStep);
    const auto backings = TdtModelInference::JointBackings::make();
    float* encoderDestination = static_cast<float*>(encoderStep->dataPointer());
    // Stride along the hidden axis of [1, hidden, 1], passed to copyFrame so that each encoder
    // frame lands in the joint input in place.
    const int64_t encoderDestinationStride = encoderStep->strides()[1];
    // The single int32 slot of targets; runDecoder writes each token here before a step.
    auto* targetValue = static_cast<int32_t*>(targets->dataPointer());

    WorkingState working(decoderState, targets, targetLength);
    std::optional<int64_t> lastToken = decoderState.lastToken;
    // Whether the decoder step tensor holds the projection for `lastToken` and the current tensors.
    bool projectionReady = false;
    // Whether the latest prediction-network step was the one that consumed `lastToken`.
    bool lastTokenStepInCall = false;

    // Each step writes the token, runs the network, and normalizes the projection into
    // decoderStep, which the joint input provider already refers to.
    auto runDecoder = [&](int64_t token) {
        *targetValue = static_cast<int32_t>(token);
        const auto projection = working.step(decoderModel);
        TdtModelInference::normalizeDecoderProjection(*projection, decoderStep);
        projectionReady = true;
    };

    // There are three ways to begin. A fresh stream primes the network with blank from zeroed
    // state. A carried projection is reused without a step. A carried lastToken without a
    // projection is stepped by ensureProjection at the first joint call.
    if (!decoderState.lastToken && !decoderState.predictorOutput) {
        working.zero();
        runDecoder(tdt.blankId);
    } else if (decoderState.predictorOutput) {
        TdtModelInference::normalizeDecoderProjection(*decoderState.predictorOutput, decoderStep);
        projectionReady = true;
    }
    // lastTokenStepInCall becomes true only when this deferred step consumed an actual carried
    // token.
    auto ensureProjection = [&] {
        if (projectionReady) return;
        runDecoder(lastToken.value_or(tdt.blankId));
        lastTokenStepInCall = lastToken.has_value();
    };

    // The joint is asked for top-k ids and logits only when a language is given, since only the
    // filters read them.
    const bool needsTopK = options.language.has_value();
    const int64_t blankId = tdt.blankId;
    auto joint = [&](int64_t frame) {
        return modelInference.runJointPrepared(frames, frame, jointModel, encoderDestination,
                                               encoderDestinationStride, jointInput, backings, needsTopK);
    };
    // The French blocklist runs after the script filter, on whatever label that filter left.
    auto filtered = [&](const TdtJointDecision& decision, int64_t& label, float& confidence) {
        label = decision.token;
        confidence = clampedConfidence(decision.probability);
        tokenLanguageFilter(label, confidence, decision.topKIds, decision.topKLogits, options.language,
                            options.vocabulary, blankId);
        if (options.language == Language::french && decision.topKIds && decision.topKLogits &&
            options.vocabulary)
            applyEnglishBlocklist(label, confidence, *decision.topKIds, *decision.topKLogits,
                                  *options.vocabulary, blankId);
    };
    // Tokens before emitTokensAfterGlobalFrame are suppressed, not dropped. They still become
    // lastToken and step the prediction network, but they add nothing to the sequence or the
    // score. For example, offset 100 at frame 5 with threshold 110 gives global frame 105, which
    // is suppressed.
    auto record = [&](int64_t label, int64_t frame, float confidence, int64_t duration) {
        const int64_t global = options.globalFrameOffset + frame;
        if (!options.emitTokensAfterGlobalFrame || global >= *options.emitTokensAfterGlobalFrame) {
            hypothesis.ySequence.push_back(label);
            hypothesis.timestamps.push_back(global);
            hypothesis.tokenConfidences.push_back(confidence);
            hypothesis.tokenDurations.push_back(duration);
            hypothesis.score += confidence;
        } else {
            hypothesis.suppressedTokens.push_back(label);
            hypothesis.suppressedTimestamps.push_back(global);
        }
        hypothesis.lastToken = label;
        lastToken = label;
        runDecoder(label);
        lastTokenStepInCall = true;
    };

    // Both limits are floored at 1, so a zero or negative setting still allows one symbol per
    // frame and one token per call.
    const int64_t maxSymbols = std::max<int64_t>(1, tdt.maxSymbolsPerStep);
    const int64_t maxTokens = std::max<int64_t>(1, tdt.maxTokensPerChunk);
    int64_t recordedCount = 0;
    // -1 means that no frame currently holds emissions.
    int64_t lastEmissionFrame = -1;
    int64_t symbolsAtFrame = 0;

    // Main loop.
    while (t < frameCount) {
        options.cancellation.throwIfCancelled();
        ensureProjection();
        int64_t label = 0;
        float confidence = 0;
        auto decision = joint(t);
        filtered(decision, label, confidence);
        int64_t duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        // A zero-duration token on a frame that has already emitted gets duration 1, so the next
        // token comes from a later frame.
        if (label != blankId && duration == 0 && t == lastEmissionFrame && symbolsAtFrame > 0) duration = 1;
        // A blank always advances at least one frame, while a non-blank token may have duration 0
        // and stay on the same frame.
        int64_t skip = label == blankId ? std::max<int64_t>(duration, 1) : duration;
        int64_t next = t + skip;

        // Blanks never run the prediction network: only the joint, over the following frames.
        while (label == blankId && next < frameCount) {
            options.cancellation.throwIfCancelled();
            t = next;
            decision = joint(t);
            filtered(decision, label, confidence);
            duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            skip = label == blankId ? std::max<int64_t>(duration, 1) : duration;
            next = t + skip;
        }
        // If blanks run to the end, or a token's duration carries it past the last frame, the loop
        // ends without recording; t keeps the overshoot that becomes timeJump.
        if (label == blankId || next >= frameCount) {
            t = next;
            break;
        }
        // The count rises before the check, so with maxTokens 3 the fourth token ends the loop
        // unrecorded.
        if (++recordedCount > maxTokens) {
            t = next;
            break;
        }
        // The recorded duration is skip, after the zero-duration adjustment above.
        record(label, t, confidence, skip);

        bool limitReached = false;
        // Counts tokens recorded on the same frame; reaching maxSymbols, or any token when
        // maxSymbols is 1, resets the count and moves the next frame one further.
        if (t == lastEmissionFrame) {
            limitReached = ++symbolsAtFrame >= maxSymbols;
        } else if (maxSymbols > 1) {
            lastEmissionFrame = t;
            symbolsAtFrame = 1;
        } else {
            limitReached = true;
        }
        if (limitReached) {
            symbolsAtFrame = 0;
            lastEmissionFrame = -1;
            // For example, t 40 with skip 0 and frameCount 100 gives next 41; the cap keeps next
            // at or before the last usable frame.
            next = std::min(frameCount - 1, next + 1);
            // Held on the last frame by zero-duration tokens: nothing is left to move to.
            if (next <= t) next = frameCount;
        }
        t = next;
    }
    // Taken before the tail runs, so timeJump reflects only where the main loop stopped.
    const int64_t mainLoopEnd = t;

    // Last-window tail: what the main loop left at the end of the window.
    if (options.isLastChunk) {
        // The candidates below are capped by the view's frames, not only by frameCount, so every
        // probe indexes a frame inside the tensor.
        const int64_t available = frames.count;
        int64_t blankRun = 0;
        int64_t u = t;
        // The tail makes at most maxSymbols probes and stops early after consecutiveBlankLimit
        // blanks in a row.
        for (int64_t step = 0; step < maxSymbols && blankRun < tdt.consecutiveBlankLimit; ++step) {
            options.cancellation.throwIfCancelled();
            ensureProjection();
            // Probes rotate between the current position, the last usable frame and the frame
            // before it. For example, with u 98, frameCount 100 and 100 view frames, steps 0, 1
            // and 2 probe frames 98, 99 and 98.
            const std::array<int64_t, 3> candidates = {
                std::min(available - 1, u), std::min(available - 1, frameCount - 1),
                std::min(available - 1, std::max<int64_t>(frameCount - 2, 0))};
            const auto decision = joint(candidates[static_cast<std::size_t>(step % 3)]);
            // The tail takes the raw joint token; neither language filter is applied here.
            const int64_t label = decision.token;
            const float confidence = clampedConfidence(decision.probability);
            const int64_t duration =
                TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            if (label == blankId) {
                ++blankRun;
            } else {
                // Tail tokens are stamped no later than the last usable frame, and their recorded
                // duration is the mapped one, which may be 0.
                record(label, std::min(frameCount - 1, u), confidence, duration);
                blankRun = 0;
            }
            // u advances at least one frame per probe and never past frameCount.
            u = std::min(frameCount, u + std::max<int64_t>(duration, 1));
        }
    }

    // Commit: the caller's state changes only now that the call has succeeded.
    const std::set<int64_t> defaultPunctuation(ASRConstants::punctuationTokens.begin(),
                                               ASRConstants::punctuationTokens.end());
    // Caller-supplied punctuation ids replace the shared constant list when present.
    const std::set<int64_t>& punctuation =
        options.punctuationTokenIds ? *options.punctuationTokenIds : defaultPunctuation;
    // Handing back the state from before the punctuation step, with no projection, matches the
    // state invariant: the next call re-runs the network on that token. lastTokenStepInCall is
    // required because only a step taken in this call leaves that earlier state in previous().
    const bool endsSentence = lastToken && punctuation.contains(*lastToken);
    const WorkingState::Pair* finalPair = &working.current();
    std::shared_ptr<MLMultiArray> finalProjection;
    if (endsSentence && lastTokenStepInCall) {
        // Forget the projection and hand back the state from just before the punctuation token.
        finalPair = &working.previous();
    } else if (projectionReady) {
        // The projection is copied because decoderStep is a buffer of this call.
        finalProjection = copyOf(*decoderStep);
    }
    // Copying into the caller's existing tensors keeps their identity, so every struct copy
    // sharing them sees the committed state.
    copyData(*decoderState.hiddenState, *finalPair->hidden);
    copyData(*decoderState.cellState, *finalPair->cell);
    decoderState.lastToken = lastToken;
    decoderState.predictorOutput = finalProjection;
    // A last window clears timeJump, so the next call picks its start frame as a first call does;
    // otherwise the overshoot is kept. For example, a main loop ending at 103 of 100 frames gives
    // 3, and one stopped by the token limit at 60 gives -40.
    if (options.isLastChunk) {
        decoderState.timeJump = std::nullopt;
    } else {
        decoderState.timeJump = mainLoopEnd - frameCount;
    }
    // The hypothesis carries the committed state, sharing its tensors with the caller's.
    hypothesis.decState = decoderState;
    return hypothesis;
}

}  // namespace tessaphone
