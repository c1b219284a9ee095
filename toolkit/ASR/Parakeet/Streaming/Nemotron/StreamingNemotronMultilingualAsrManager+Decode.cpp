// The multilingual recognizer's decode stage: the four per-frame paths, speculative blank windows through
// the batched joint, token emission with timings, and the custom vocabulary bias.

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/Float16.hpp"
#include "platform/sys/Environment.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager+Internal.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using namespace nemotron_multilingual;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Cap on the symbols emitted for one encoder frame in decodeFrames, so a model that never predicts
// blank cannot loop forever on a frame.
constexpr int64_t maxSymbolsPerFrame = 10;
// The speculative path has already emitted one token on a frame before draining it, so its nine
// further steps keep the per-frame total at ten, as in decodeFrames.
constexpr int64_t maxDrainSteps = 9;
// The boost passed to NemotronVocabularyBias::make as its default; terms whose weight is above
// `largestWeight` are reported by rebuildVocabularyBias as using it.
constexpr float defaultBoost = 4.5f;
constexpr float largestWeight = 6.0f;

// `std::to_chars` without a precision writes the shortest text that reads back as the same float;
// 32 characters are enough for any float.
std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

/// Logit i of a [.., V] run: element start + i × stride, widened to float.
float logitAt(const MLMultiArray& array, int64_t offset) {
    // Reads half-precision logits directly as well as fp32, so fp16 joint outputs need no
    // conversion pass before the arg-max.
    switch (array.dataType()) {
        case MLMultiArrayDataType::float32: return static_cast<const float*>(array.dataPointer())[offset];
        case MLMultiArrayDataType::float16:
            return static_cast<float>(static_cast<const platform::Float16*>(array.dataPointer())[offset]);
        default: return static_cast<float>(array.valueAt(offset));
    }
}

/// The first index of the largest of `count` logits at start + i × stride; `fallback` when none is above
/// the lowest finite float.
int64_t argmaxRun(const MLMultiArray& array, int64_t start, int64_t stride, int64_t count, int64_t fallback) {
    // The fast path needs fp32 elements with a unit stride; `std::max_element` returns the first
    // of equal maxima, as the loop below does, but it never returns `fallback`.
    if (array.dataType() == MLMultiArrayDataType::float32 && stride == 1 && count > 0) {
        const auto* values = static_cast<const float*>(array.dataPointer()) + start;
        return std::max_element(values, values + count) - values;
    }
    // The loop keeps a value only if it is strictly greater, so ties keep the lower index, and a
    // run whose values are all at or below the lowest finite float (for example all -inf) yields
    // `fallback`.
    float best = -3.4028235e38f;
    int64_t index = fallback;
    for (int64_t v = 0; v < count; ++v) {
        const float value = logitAt(array, start + v * stride);
        if (value > best) {
            best = value;
            index = v;
        }
    }
    return index;
}

// The speculative and fused paths index the projection as [1, T, projectionWidth] for frames 0 to
// `frames` − 1, so it needs that width and at least `frames` rows.
void requireProjection(const MLMultiArray& encoderProj, int64_t frames) {
    if (encoderProj.shape().size() != 3 || encoderProj.shape()[2] != projectionWidth || encoderProj.shape()[1] < frames)
        throw ASRError::processingFailed("Projected encoder output must have the shape [1, T, 640] (got " +
                                         platform::ml::formatShape(encoderProj.shape()) + ")");
}

}  // namespace

// Token choice -------------------------------------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::traceBiasFlip(int64_t plain, int64_t picked, float plainLogit,
                                                           float pickedLogit) const {
    // Writes one stderr line per flip, and only when bias logging is enabled; the blank id is
    // printed as "<blank>", and ids the tokenizer cannot map as "?".
    if (!processSettings().biasLogEnabled) return;
    const auto piece = [&](int64_t id) {
        return models_.tokenizer ? models_.tokenizer->rawToken(id).value_or("?") : std::string("?");
    };
    const std::string plainText = plain == models_.config.blankIdx() ? "<blank>" : piece(plain);
    const std::string line = "bias-flip: '" + plainText + "'(" + shortest(plainLogit) + ") -> '" + piece(picked) + "'(" +
                             shortest(pickedLogit) + ")\n";
    std::fputs(line.c_str(), stderr);
}

/// The rule of token choice over one run of logits: the plain arg-max, replaced by a candidate whose
/// logit plus boost is strictly higher.
int64_t StreamingNemotronMultilingualAsrManager::selectToken(const MLMultiArray& logits) {
    // `count()` treats the logits as one flat run, so the whole output is one step's vocabulary. A
    // non-contiguous array is read through the logical `value(i)` instead of raw offsets.
    const int64_t count = logits.count();
    const bool contiguous = logits.isContiguous();
    const auto at = [&](int64_t i) { return contiguous ? logitAt(logits, i) : static_cast<float>(logits.value(i)); };
    int64_t plain = 0;
    if (contiguous) {
        plain = argmaxRun(logits, 0, 1, count, 0);
    } else {
        float best = -3.4028235e38f;
        for (int64_t i = 0; i < count; ++i)
            if (at(i) > best) best = at(i), plain = i;
    }
    // With no bias, or no candidates, the plain arg-max stands.
    if (!vocabularyBias_) return plain;
    const auto& candidates = vocabularyBias_->candidates();
    if (candidates.empty()) return plain;
    int64_t choice = plain;
    float score = at(plain);
    // The score is a running best, so among candidates the highest boosted logit wins, and it must
    // be strictly above the plain logit. With a plain logit of 10 and a candidate at 7 with boost
    // 4.5, 11.5 > 10 picks the candidate. Candidate ids outside the vocabulary are skipped.
    for (const auto& candidate : candidates) {
        if (candidate.tokenId < 0 || candidate.tokenId >= count) continue;
        const float boosted = at(candidate.tokenId) + candidate.boost;
        if (boosted > score) {
            choice = candidate.tokenId;
            score = boosted;
        }
    }
    if (choice != plain) traceBiasFlip(plain, choice, at(plain), at(choice));
    return choice;
}

// Emission -------------------------------------------------------------------------------------------------

std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(int64_t id) const {
    // Decodes the single id; a language tag comes back as "<lang>", and an id that decodes to no
    // text gives nullopt. This needs a loaded tokenizer.
    const int64_t ids[] = {id};
    const auto decoded = models_.tokenizer->decode(ids);
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty()) return decoded.text;
    return std::nullopt;
}

// The bias sees every emitted id, language tags included, but tags get no timing. A token spans
// one encoder frame: at frame 3 of a chunk whose base is 100, it starts at 103 ×
// secondsPerEncoderFrame. Its confidence is always 1.0.
void StreamingNemotronMultilingualAsrManager::appendTokenTiming(int64_t id, int64_t frameInChunk) {
    if (vocabularyBias_) vocabularyBias_->observe(id);
    if (models_.config.langTagTokenIds().contains(id)) return;
    const double start = static_cast<double>(frameInChunk + absoluteFrameBase_) * secondsPerEncoderFrame;
    TokenTiming timing{models_.tokenizer->rawToken(id).value_or(""), id, start, start + secondsPerEncoderFrame, 1.0f};
    std::lock_guard lock(stateMutex_);
    accumulatedTokenTimings_.push_back(std::move(timing));
}

// Records the token in the chunk's and the session's lists, then advances the prediction state to
// this token and its h and c. The next decoder call is therefore conditioned on it, which is why
// only non-blank outputs reach here.
void StreamingNemotronMultilingualAsrManager::emitToken(int64_t id, int64_t frame, const ArrayPtr& h, const ArrayPtr& c,
                                                       DecodeState& state) {
    state.newTokens.push_back(id);
    {
        std::lock_guard lock(stateMutex_);
        accumulatedTokenIds_.push_back(id);
    }
    appendTokenTiming(id, frame);
    state.token = static_cast<int32_t>(id);
    state.h = h;
    state.c = c;
    // Only the first language tag that decodes to text sets `firstDetectedLanguage_`; later tags
    // leave it unchanged.
    if (!models_.config.langTagTokenIds().contains(id)) return;
    if (const auto piece = tokenizerPiece(id)) {
        std::lock_guard lock(stateMutex_);
        if (!firstDetectedLanguage_) firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
    }
}

// The preallocated buffer is one shared array that each call overwrites, so a returned pointer
// holds the latest token only; each caller passes it to a prediction before asking again.
ArrayPtr StreamingNemotronMultilingualAsrManager::tokenInput(int32_t token, bool prealloc) {
    if (prealloc && tokenInputBuf_) {
        static_cast<int32_t*>(tokenInputBuf_->dataPointer())[0] = token;
        return tokenInputBuf_;
    }
    return filledInt32Array({1, 1}, token);
}

ArrayPtr StreamingNemotronMultilingualAsrManager::tokenLengthInput(bool prealloc) {
    return prealloc && tokenLenBuf_ ? tokenLenBuf_ : filledInt32Array({1}, 1);
}

// The decode stage ------------------------------------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::decodeStage(const ArrayPtr& encoded, const ArrayPtr& encoderProj,
                                                         int64_t frames, DecodeState& state) {
    // The speculative path needs the batched joint, a bare decoder and the projected encoder
    // output; without any one of them every frame is decoded singly.
    if (smartSpeculativeEligible() && models_.jointNoEncProjBatched && models_.decoder && encoderProj) {
        runSpeculativeBlankDecodeV2(encoded, encoderProj, frames, state);
        return;
    }
    decodeFrames(encoded, encoderProj, frames, state);
}

// Greedy transducer decoding: for each frame it calls the step model until it yields blank, at
// most maxSymbolsPerFrame times. The encoder step and projected step are built once per frame and
// reused across those calls.
void StreamingNemotronMultilingualAsrManager::decodeFrames(const ArrayPtr& encoded, const ArrayPtr& encoderProj,
                                                          int64_t frames, DecodeState& state) {
    const auto& m = models_;
    const int64_t blank = m.config.blankIdx();
    for (int64_t t = 0; t < frames; ++t) {
        ArrayPtr step;
        // The reusable step buffer is used only when it holds at least D elements; otherwise a
        // fresh array is allocated for this frame.
        if (encoderStepBuf_ && encoderStepBuf_->count() >= encoded->shape()[1]) {
            fillEncoderStep(*encoderStepBuf_, *encoded, t);
            step = encoderStepBuf_;
        } else {
            step = extractEncoderStep(*encoded, t);
        }
        ArrayPtr projected;
        if (encoderProj && m.decoderJointNoEncProj) {
            requireProjection(*encoderProj, frames);
            if (encoderProjStepBuf_) {
                fillEncoderProjStep(*encoderProjStepBuf_, *encoderProj, t);
                projected = encoderProjStepBuf_;
            } else {
                projected = extractEncoderProjStep(*encoderProj, t);
            }
        }
        // The variable is read on every frame; its presence alone turns off reuse of the token and
        // length buffers.
        const bool prealloc = !platform::sys::environmentValue("TESSAPHONE_DISABLE_TOKEN_PREALLOC");
        for (int64_t symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
            const auto token = tokenInput(state.token, prealloc);
            const auto length = tokenLengthInput(prealloc);
            int64_t id = 0;
            ArrayPtr h, c;
            // Runs one fused step model on the shared inputs. With `argmax` it reads the model's
            // chosen `token_id` as int32; otherwise it reads `logits` and picks through
            // selectToken, so only this case can be biased. It also captures the new h and c.
            const auto fused = [&](const MLModel& model, const std::string& frameInput, const ArrayPtr& frame,
                                   const std::optional<platform::ml::MLPredictionOptions>& options, const char* failure,
                                   bool argmax) {
                const auto output = predict(model, {{"token", token}, {"token_length", length}, {"h_in", state.h},
                                                    {"c_in", state.c}, {frameInput, frame}},
                                            options);
                const auto result = multiArrayOutput(*output, argmax ? "token_id" : "logits");
                h = multiArrayOutput(*output, "h_out");
                c = multiArrayOutput(*output, "c_out");
                if (!result || !h || !c || result->count() < 1) throw ASRError::processingFailed(failure);
                id = argmax ? static_cast<int64_t>((*result)[0].int32Value()) : selectToken(*result);
            };
            // Priority: the projected fused model (B3), then fused arg-max (B2), then fused logits
            // (B1), then a separate decoder and joint. B2 is skipped while a bias is active and a
            // logits path exists, because its bare token id cannot be boosted.
            if (m.decoderJointNoEncProj && projected) {
                fused(*m.decoderJointNoEncProj, "encoder_proj", projected, decoderJointNoEncProjOptions_,
                      "B3+B1 fused decoder_joint_noencproj failed", false);
            } else if (m.decoderJointArgmax && !(vocabularyBias_ && (m.decoderJoint || (m.decoder && m.joint)))) {
                fused(*m.decoderJointArgmax, "encoder", step, decoderJointArgmaxOptions_,
                      "Triple-fused decoder_joint_argmax failed", true);
            } else if (m.decoderJoint) {
                fused(*m.decoderJoint, "encoder", step, decoderJointOptions_, "Fused decoder_joint failed", false);
            } else if (m.decoder && m.joint) {
                const auto decoded = predict(*m.decoder, {{"token", token}, {"token_length", length}, {"h_in", state.h},
                                                          {"c_in", state.c}},
                                             decoderOptions_);
                const auto decoderOut = multiArrayOutput(*decoded, "decoder_out");
                h = multiArrayOutput(*decoded, "h_out");
                c = multiArrayOutput(*decoded, "c_out");
                if (!decoderOut || !h || !c) throw ASRError::processingFailed("Decoder failed");
                const auto joint = predict(*m.joint, {{"encoder", step}, {"decoder", sliceDecoderOutput(*decoderOut)}},
                                           jointOptions_);
                const auto logits = multiArrayOutput(*joint, "logits");
                if (!logits || logits->count() < 1) throw ASRError::processingFailed("Joint failed");
                id = selectToken(*logits);
            } else {
                throw ASRError::processingFailed(
                    "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
            }
            // On blank the frame ends; the h and c from the blank prediction are dropped, so the
            // state stays as after the last emitted token.
            if (id == blank) break;
            emitToken(id, t, h, c, state);
        }
    }
}

// The decoder state changes only when a token is emitted, so one decoder call serves a whole
// window of up to k frames. The batched joint scores every frame of the window against that one
// decoder output. The first non-blank frame is emitted and drained singly, and the next window
// starts on the frame after it.
void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(const ArrayPtr& encoded,
                                                                         const ArrayPtr& encoderProj, int64_t frames,
                                                                         DecodeState& state) {
    const auto& m = models_;
    const int64_t k = m.k;
    const int64_t blank = m.config.blankIdx();
    // The window buffer is reallocated only when k changes; it is reused otherwise.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != k)
        encProjBatchReusable_ = zeroedFloat32Array({1, k, projectionWidth});
    requireProjection(*encoderProj, frames);
    // With no frames nothing is decoded; the projection check above still runs first.
    if (frames < 1) return;
    const int64_t s1 = encoderProj->strides()[1];
    const int64_t s2 = encoderProj->strides()[2];
    auto* window = static_cast<float*>(encProjBatchReusable_->dataPointer());
    for (int64_t t = 0; t < frames;) {
        // The last window may be shorter than k; its unused rows are zero-filled below and never
        // inspected.
        const int64_t windowLength = std::min(frames - t, k);
        const auto decoded = predict(*m.decoder, {{"token", tokenInput(state.token, true)},
                                                  {"token_length", tokenLengthInput(true)},
                                                  {"h_in", state.h},
                                                  {"c_in", state.c}},
                                     decoderOptions_);
        const auto decoderOut = multiArrayOutput(*decoded, "decoder_out");
        const auto h = multiArrayOutput(*decoded, "h_out");
        const auto c = multiArrayOutput(*decoded, "c_out");
        if (!decoderOut || !h || !c) throw ASRError::processingFailed("Speculative decoder failed");
        const auto decoderStep = sliceDecoderOutput(*decoderOut);
        // Copies the window's projected rows through the source strides into the contiguous [1, k,
        // projectionWidth] buffer the batched joint reads.
        for (int64_t i = 0; i < k; ++i)
            for (int64_t j = 0; j < projectionWidth; ++j)
                window[i * projectionWidth + j] = i < windowLength ? logitAt(*encoderProj, (t + i) * s1 + j * s2) : 0.0f;
        const auto joint = predict(*m.jointNoEncProjBatched, {{"encoder_proj", encProjBatchReusable_}, {"decoder", decoderStep}},
                                   jointBatchedOptions_);
        const auto logits = multiArrayOutput(*joint, "logits");
        // The logits are 4-D; rows are frames on dimension 1, the vocabulary is on dimension 3,
        // and dimensions 0 and 2 are read at index 0 only.
        if (!logits || logits->shape().size() != 4 || logits->shape()[1] < windowLength)
            throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        const int64_t v = logits->shape()[3];
        const int64_t sf = logits->strides()[1];
        const int64_t sv = logits->strides()[3];
        std::optional<std::pair<int64_t, int64_t>> hit;  // (row, token)
        for (int64_t i = 0; i < windowLength && !hit; ++i) {
            // `blank` is the fallback, so a row whose logits are all at or below the lowest finite
            // float counts as blank.
            const int64_t plain = argmaxRun(*logits, i * sf, sv, v, blank);
            int64_t choice = plain;
            if (vocabularyBias_) {
                const auto& candidates = vocabularyBias_->candidates();
                float score = logitAt(*logits, i * sf + plain * sv);
                for (const auto& candidate : candidates) {
                    if (candidate.tokenId < 0 || candidate.tokenId >= v) continue;
                    const float boosted = logitAt(*logits, i * sf + candidate.tokenId * sv) + candidate.boost;
                    // The same rule as selectToken, applied in place to the strided row so that no
                    // per-row array is built.
                    if (score < boosted) {
                        choice = candidate.tokenId;
                        score = boosted;
                    }
                }
                if (choice != plain)
                    traceBiasFlip(plain, choice, logitAt(*logits, i * sf + plain * sv),
                                  logitAt(*logits, i * sf + choice * sv));
            }
            if (choice != blank) hit = std::pair{i, choice};
        }
        ++specWindowsTotal_;
        // An all-blank window advances past every frame it covered; the next window calls the
        // decoder again with the same state.
        if (!hit) {
            ++specWindowsAllBlank_;
            t += windowLength;
            continue;
        }
        ++specWindowsHitNonBlank_;
        // With t = 4, k = 8 and a hit on row 2, frame 6 is emitted and drained, frames 4 and 5
        // count as blank, and the next window starts at frame 7.
        const int64_t frame = t + hit->first;
        emitToken(hit->second, frame, h, c, state);
        drainFrame(encoded, encoderProj, frame, state);
        t = frame + 1;
    }
}

// Continues a frame after the speculative path has emitted its first token, decoding singly until
// blank or maxDrainSteps further tokens. The decode path is chosen once for the whole drain.
void StreamingNemotronMultilingualAsrManager::drainFrame(const ArrayPtr& encoded, const ArrayPtr& encoderProj,
                                                        int64_t frame, DecodeState& state) {
    const auto& m = models_;
    ArrayPtr step;
    if (encoderStepBuf_ && encoderStepBuf_->count() >= encoded->shape()[1]) {
        fillEncoderStep(*encoderStepBuf_, *encoded, frame);
        step = encoderStepBuf_;
    } else {
        step = extractEncoderStep(*encoded, frame);
    }
    ArrayPtr projected;
    if (m.decoderJointNoEncProj) {
        if (encoderProjStepBuf_) {
            fillEncoderProjStep(*encoderProjStepBuf_, *encoderProj, frame);
            projected = encoderProjStepBuf_;
        } else {
            projected = extractEncoderProjStep(*encoderProj, frame);
        }
    }
    enum class Path { b3, b2, b1, bare } path;
    // Mirrors decodeFrames' priority. When only the fused arg-max asset is usable it is used even
    // with a bias active, so that drain's tokens are unbiased.
    if (m.decoderJointNoEncProj && projected) path = Path::b3;
    else if (m.decoderJointArgmax)
        path = !vocabularyBias_ ? Path::b2 : m.decoderJoint ? Path::b1 : (m.decoder && m.joint) ? Path::bare : Path::b2;
    else if (m.decoderJoint) path = Path::b1;
    else if (m.joint) path = Path::bare;
    else throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    const int64_t blank = m.config.blankIdx();
    for (int64_t n = 0; n < maxDrainSteps; ++n) {
        const auto token = tokenInput(state.token, true);
        const auto length = tokenLengthInput(true);
        int64_t id = 0;
        ArrayPtr h, c;
        // The bare decoder and joint are called without prediction options here, unlike in
        // decodeFrames.
        if (path == Path::bare) {
            const auto decoded = predict(*m.decoder, {{"token", token}, {"token_length", length}, {"h_in", state.h},
                                                      {"c_in", state.c}});
            const auto decoderOut = multiArrayOutput(*decoded, "decoder_out");
            h = multiArrayOutput(*decoded, "h_out");
            c = multiArrayOutput(*decoded, "c_out");
            if (!decoderOut || !h || !c) throw ASRError::processingFailed("Drain decoder failed");
            const auto joint = predict(*m.joint, {{"encoder", step}, {"decoder", sliceDecoderOutput(*decoderOut)}});
            const auto logits = multiArrayOutput(*joint, "logits");
            if (!logits || logits->count() < 1) throw ASRError::processingFailed("Drain joint failed");
            id = selectToken(*logits);
        } else {
            const MLModel& model = path == Path::b3 ? *m.decoderJointNoEncProj
                                   : path == Path::b2 ? *m.decoderJointArgmax
                                                      : *m.decoderJoint;
            const auto& options = path == Path::b3   ? decoderJointNoEncProjOptions_
                                  : path == Path::b2 ? decoderJointArgmaxOptions_
                                                     : decoderJointOptions_;
            const char* failure = path == Path::b3 ? "Drain B3+B1 failed" : path == Path::b2 ? "Drain B2 failed" : "Drain B1 failed";
            const auto output = predict(model,
                                        {{"token", token}, {"token_length", length}, {"h_in", state.h}, {"c_in", state.c},
                                         {path == Path::b3 ? "encoder_proj" : "encoder", path == Path::b3 ? projected : step}},
                                        options);
            const auto result = multiArrayOutput(*output, path == Path::b2 ? "token_id" : "logits");
            h = multiArrayOutput(*output, "h_out");
            c = multiArrayOutput(*output, "c_out");
            if (!result || !h || !c || result->count() < 1) throw ASRError::processingFailed(failure);
            id = path == Path::b2 ? static_cast<int64_t>((*result)[0].int32Value()) : selectToken(*result);
        }
        // Blank ends the drain without touching the state, as in decodeFrames.
        if (id == blank) return;
        emitToken(id, frame, h, c, state);
    }
}

// Custom vocabulary ----------------------------------------------------------------------------------------

std::function<bool(int64_t)> StreamingNemotronMultilingualAsrManager::tokenIdCheck() const {
    // Before a load no vocabulary is known: only negative ids are outside every one.
    if (!models_.tokenizer) return [](int64_t id) { return id >= 0; };
    // Once a vocabulary is loaded, an id must be below the configured vocabulary size and present
    // in the tokenizer's vocabulary. The lambda holds its own copy of the tokenizer pointer and
    // the size.
    return [tokenizer = models_.tokenizer, size = models_.config.vocabSize()](int64_t id) {
        return id >= 0 && id < size && tokenizer->base().vocabulary().contains(id);
    };
}

// Every term is checked before `vocabularyTerms_` is replaced, so if a check throws, the stored
// terms and the bias stay as they were.
void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    std::lock_guard operation(operationMutex_);
    const auto isTokenId = tokenIdCheck();
    for (const auto& term : terms)
        requireUsable(term, isTokenId, {});
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBias();
}

// Loads the logits-producing `decoder_joint` on demand. The directory and configuration are copied
// under the lock and the model is loaded outside it. It does nothing when the model is already
// loaded, no directory is known, or neither bundle exists on disk.
void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
    std::optional<fs::path> directory;
    platform::ml::MLModelConfiguration configuration;
    {
        std::lock_guard lock(stateMutex_);
        if (models_.decoderJoint || !modelDirectory_) return;
        directory = modelDirectory_;
        configuration = mlConfiguration_;
    }
    // The error_code overloads keep `fs::exists` from throwing; an error simply counts as absent.
    std::error_code ignored;
    if (!fs::exists(*directory / "decoder_joint.mlmodelc", ignored) && !fs::exists(*directory / "decoder_joint.mlpackage", ignored))
        return;
    try {
        auto model = MLModel::load(
            locateModelBundle(*directory, "decoder_joint.mlmodelc", "decoder_joint.mlpackage", logger_), configuration);
        auto options = makePredictionOptions(model.get());
        {
            std::lock_guard lock(stateMutex_);
            models_.decoderJoint = std::move(model);
        }
        decoderJointOptions_ = std::move(options);
        logger_.info("Loaded decoder_joint for custom vocabulary \xE2\x80\x94 the fused-argmax (B2) path exposes no "
                     "logits, so biased decoding uses B1");
    } catch (const std::exception& error) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + directory->string() + ": " + error.what());
    }
}

// Rebuilds the bias from the stored terms against the loaded models. On an invalid term or a
// missing logits path the bias is cleared, so decoding falls back to the plain arg-max.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    const auto clear = [&] {
        std::lock_guard lock(stateMutex_);
        vocabularyBias_.reset();
    };
    // Without a tokenizer no pieces exist to match terms against, so terms kept from before a load
    // stay stored but inactive until a rebuild after one.
    if (vocabularyTerms_.empty() || !models_.tokenizer) return clear();
    // Terms set before a load are checked against the vocabulary it brought.
    try {
        const auto isTokenId = tokenIdCheck();
        for (const auto& term : vocabularyTerms_)
            requireUsable(term, isTokenId, {});
    } catch (const std::invalid_argument&) {
        clear();
        logger_.error("Custom vocabulary: a term has token ids outside the loaded vocabulary; biasing is off until "
                      "the terms are set again");
        return;
    }
    const auto& m = models_;
    // True only when fused arg-max (B2) is the sole way to decode, which yields token ids without
    // logits, so biasing needs `decoder_joint` loaded.
    if (!m.decoderJointNoEncProj && m.decoderJointArgmax && !m.decoderJoint && !(m.decoder && m.joint)) {
        loadLogitsStepDecoderForVocabulary();
        if (!models_.decoderJoint) {
            clear();
            logger_.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                          "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    const auto oversized = std::count_if(vocabularyTerms_.begin(), vocabularyTerms_.end(),
                                         [](const auto& term) { return term.weight && *term.weight > largestWeight; });
    // Terms with weight above 6.0 are only counted and reported here; the default that replaces
    // their weight is applied inside NemotronVocabularyBias::make.
    if (oversized > 0)
        logger_.warning("Custom vocabulary: " + std::to_string(oversized) + " term(s) with weight > 6.0 use the 4.5 "
                        "default instead (a weight that large is a CTC rescoring value, not a per-token logit bonus)");
    // The tokenizer's entries below the vocabulary size: a huge "vocab_size" costs nothing.
    std::unordered_map<int64_t, std::string> pieces;
    // Only ids in [0, vocabSize) are passed on, so tokenizer entries beyond the model's vocabulary
    // never become candidates.
    for (const auto& [id, piece] : m.tokenizer->base().vocabulary())
        if (id >= 0 && id < m.config.vocabSize()) pieces.emplace(id, piece);
    // A null result means no term survived the length and weight guards; it still replaces any
    // earlier bias, which turns biasing off.
    auto bias = NemotronVocabularyBias::make(vocabularyTerms_, pieces, defaultBoost);
    const bool built = bias != nullptr;
    {
        std::lock_guard lock(stateMutex_);
        vocabularyBias_ = std::move(bias);
    }
    if (!built) logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    else if (!models_.decoderJointNoEncProj && models_.decoderJointArgmax)
        logger_.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                     "(decoder_joint_argmax) asset so emissions can be biased");
}

}  // namespace tessaphone
