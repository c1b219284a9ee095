// The greedy decode of one window with the decoder's external key-value cache, and its helpers.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/Float16.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MultiArrayCopy.hpp"
#include "toolkit/ASR/Cohere/CohereAsrError.hpp"
#include "toolkit/ASR/Cohere/CoherePipeline.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"

namespace tessaphone {

namespace ml = platform::ml;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

namespace {

// Written into a masked slot of either attention mask.
constexpr float maskedValue = -10000.0f;
// Written over a banned token's score so that the arg-max passes it by unless every candidate
// scores this low.
constexpr float bannedScore = -1e9f;

// Float16 and float32 arrays are written through the data pointer at the element's offset; any
// other type goes through setValue.
void setMasked(MLMultiArray& array, int64_t index) {
    if (array.dataType() == MLMultiArrayDataType::float16) {
        static_cast<platform::Float16*>(array.dataPointer())[array.offsetOf(index)] =
            static_cast<platform::Float16>(maskedValue);
    } else if (array.dataType() == MLMultiArrayDataType::float32) {
        static_cast<float*>(array.dataPointer())[array.offsetOf(index)] = maskedValue;
    } else {
        array.setValue(index, maskedValue);
    }
}

// Returns the model's declared multi-array input of that name, or null when the input is absent,
// is not a multi-array, or has no constraint.
const ml::MLMultiArrayConstraint* arrayInput(const ml::MLModel& model, const std::string& name) {
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(name);
    if (found == inputs.end() || found->second.type != ml::MLFeatureType::multiArray ||
        !found->second.multiArrayConstraint)
        return nullptr;
    return &*found->second.multiArrayConstraint;
}

std::shared_ptr<MLMultiArray> int32Scalar(int64_t value) {
    return filledInt32Array({1, 1}, static_cast<int32_t>(value));
}

/// The inputs of one decoder step, by name in the order they were added; entries are replaced in
/// place between steps, so a step makes no map, no names and no provider of its own.
class StepInputs final : public ml::MLFeatureProvider {
public:
    // Returns the entry's index for later calls to set. Adding the same name twice keeps both
    // entries, and featureValue finds the first.
    size_t add(std::string name, std::shared_ptr<MLMultiArray> array) {
        names_.push_back(std::move(name));
        values_.emplace_back(std::move(array));
        return values_.size() - 1;
    }
    void set(size_t index, std::shared_ptr<MLMultiArray> array) { values_[index] = ml::MLFeatureValue(std::move(array)); }

    // Entries whose value has an invalid type are left out, matching featureValue, which reports
    // them as absent.
    std::set<std::string> featureNames() const override {
        std::set<std::string> names;
        for (size_t i = 0; i < names_.size(); ++i) {
            if (values_[i].type() != ml::MLFeatureType::invalid) names.insert(names_[i]);
        }
        return names;
    }
    // Linear search by name over the entries; the eight-layer decode adds 21 of them.
    std::optional<ml::MLFeatureValue> featureValue(const std::string& featureName) const override {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == featureName)
                return values_[i].type() == ml::MLFeatureType::invalid ? std::nullopt : std::optional(values_[i]);
        }
        return std::nullopt;
    }

private:
    std::vector<std::string> names_;
    std::vector<ml::MLFeatureValue> values_;
};

/// The encoder states in the element type and layout the decoder declares, converted once for the
/// whole decode when they differ (every prediction would convert them again otherwise).
std::shared_ptr<MLMultiArray> asDecoderTakes(const std::shared_ptr<MLMultiArray>& states, const ml::MLModel& decoder) {
    // The states are returned unchanged when the decoder declares no such input, when they already
    // match (contiguous and of the same element type), or when either type is not float16 or
    // float32. Only otherwise is one contiguous copy made in the declared type.
    const auto* declared = arrayInput(decoder, "encoder_hidden_states");
    if (declared == nullptr || (states->isContiguous() && states->dataType() == declared->dataType)) return states;
    const auto isFloat = [](MLMultiArrayDataType type) {
        return type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32;
    };
    if (!isFloat(states->dataType()) || !isFloat(declared->dataType)) return states;
    auto converted = std::make_shared<MLMultiArray>(states->shape(), declared->dataType);
    ml::copyToContiguous(*states, converted->dataPointer(), declared->dataType);
    return converted;
}

/// Opens one slot of a static self-attention mask (sets it to 0).
void openSlot(MLMultiArray& mask, int64_t index) {
    if (mask.dataType() == MLMultiArrayDataType::float16) {
        static_cast<platform::Float16*>(mask.dataPointer())[mask.offsetOf(index)] = static_cast<platform::Float16>(0.0f);
    } else if (mask.dataType() == MLMultiArrayDataType::float32) {
        static_cast<float*>(mask.dataPointer())[mask.offsetOf(index)] = 0.0f;
    } else {
        mask.setValue(index, 0.0);
    }
}

/// The logits as 32-bit floats, into a buffer kept between steps.
void copyLogits(const MLMultiArray& logits, std::vector<float>& values) {
    // The buffer is only resized to the element count, so steps reuse its storage. Contiguous
    // float32 is copied as bytes, contiguous float16 is converted in bulk, and anything else is
    // read element by element.
    values.resize(static_cast<size_t>(logits.count()));
    if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(values.data(), logits.dataPointer(), values.size() * sizeof(float));
    } else if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float16) {
        platform::dsp::convertFloat16ToFloat(
            {static_cast<const platform::Float16*>(logits.dataPointer()), values.size()}, values);
    } else {
        for (int64_t i = 0; i < logits.count(); ++i) values[static_cast<size_t>(i)] = static_cast<float>(logits.value(i));
    }
}

}  // namespace

// The largest size a dimension can take. For enumerated shapes it is the biggest value among the
// shapes that have that dimension; for a bounded range it is the upper bound; otherwise it is the
// declared shape. An out-of-range dimension gives 0. Enumerated shapes with 64 and 108 at
// dimension 2 give 108.
int64_t CoherePipeline::maxExtent(const ml::MLMultiArrayConstraint& constraint, int64_t dimension) {
    const auto& shape = constraint.shape;
    if (dimension < 0 || dimension >= static_cast<int64_t>(shape.size())) return 0;
    const auto index = static_cast<size_t>(dimension);
    const auto& flexible = constraint.shapeConstraint;
    if (flexible.type == ml::MLMultiArrayShapeConstraintType::enumerated) {
        std::optional<int64_t> largest;
        for (const auto& candidate : flexible.enumeratedShapes) {
            if (index < candidate.size()) largest = std::max(largest.value_or(candidate[index]), candidate[index]);
        }
        return largest.value_or(shape[index]);
    }
    if (flexible.type == ml::MLMultiArrayShapeConstraintType::range && index < flexible.sizeRangeForDimension.size()) {
        const auto& range = flexible.sizeRangeForDimension[index];
        // An unbounded range says nothing about the size the model was built for.
        if (range.isUnbounded() || range.length < 1) return shape[index];
        return range.upperBound();
    }
    return shape[index];
}

int64_t CoherePipeline::probeCacheLength(const ml::MLModel& decoder, DecoderVariant variant, const std::string& path) {
    const auto* cache = arrayInput(decoder, "k_cache_0");
    if (cache == nullptr || cache->shape.size() != 4)
        throw CohereAsrError::decodingFailed("Decoder at " + path + " is not cache-external (missing rank-4 k_cache_0).");
    // Dimension 2 of the [1, heads, slots, headDim] cache is the slot count, which also bounds the
    // number of decode steps.
    const int64_t slots = maxExtent(*cache, 2);
    if (slots < 1 || slots > maxCacheSlots)
        throw CohereAsrError::decodingFailed("Decoder at " + path + " declares an empty KV cache (k_cache_0 shape " +
                                             ml::formatShape(cache->shape) + ").");
    // Only static-mask variants have a mask whose length must match; its last dimension has to
    // equal the slot count because the decode opens one slot per step.
    if (!usesStaticSelfMask(variant)) return slots;
    const auto* mask = arrayInput(decoder, "attention_mask");
    if (mask == nullptr || mask->shape.empty() ||
        maxExtent(*mask, static_cast<int64_t>(mask->shape.size()) - 1) != slots)
        throw CohereAsrError::decodingFailed("Decoder at " + path +
                                             ": static attention_mask length does not match the " +
                                             std::to_string(slots) + "-slot KV cache (variant " +
                                             std::string(name(variant)) + ").");
    return slots;
}

// Contiguous float16, float32 and int32 arrays are cleared with memset, since all-zero bytes mean
// 0 in each of these types; other arrays are set element by element.
void CoherePipeline::zeroFill(MLMultiArray& array) {
    const auto type = array.dataType();
    if (array.isContiguous() && (type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32 ||
                                 type == MLMultiArrayDataType::int32)) {
        std::memset(array.dataPointer(), 0, static_cast<size_t>(array.count() * ml::byteSize(type)));
        return;
    }
    for (int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildCrossAttentionMask(int64_t encoderSeqLen, int64_t encoderValid,
                                                                      MLMultiArrayDataType dtype) {
    auto mask = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, encoderSeqLen}, dtype);
    // Frames from encoderValid onward are masked, with encoderValid clamped to [0, encoderSeqLen]:
    // 438 encoder frames with 300 valid mask frames 300 to 437, and a negative count masks all of
    // them.
    for (int64_t i = std::max<int64_t>(std::min(encoderValid, encoderSeqLen), 0); i < encoderSeqLen; ++i)
        setMasked(*mask, i);
    return mask;
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildSelfAttentionMask(int64_t step, int64_t length, bool useStatic,
                                                                     MLMultiArrayDataType dtype) {
    // The dynamic mask has shape [1, 1, 1, step + 1], one slot per position seen so far, and this
    // code masks none of its slots.
    if (!useStatic) return std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, step + 1}, dtype);
    auto mask = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, length}, dtype);
    // The static mask has one slot per cache entry, and every slot after step is masked: at step
    // 0, a 108-slot mask has slots 1 to 107 masked.
    for (int64_t i = std::max<int64_t>(step + 1, 0); i < length; ++i) setMasked(*mask, i);
    return mask;
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& logits) {
    std::vector<float> values;
    copyLogits(logits, values);
    return values;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& logits, std::span<const int64_t> history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    // Each distinct id is penalised once, however often it occurs, and ids outside the logits are
    // skipped. Dividing positive scores and multiplying negative ones both lower the score when
    // the penalty is above 1: with 1.2, a score of 2.0 becomes about 1.67 and -2.0 becomes -2.4.
    const std::set<int64_t> distinct(history.begin(), history.end());
    for (const int64_t id : distinct) {
        if (id < 0 || id >= static_cast<int64_t>(logits.size())) continue;
        auto& score = logits[static_cast<size_t>(id)];
        score = score >= 0 ? score / penalty : score * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float>& logits, std::span<const int64_t> history, int64_t n) {
    const auto length = static_cast<int64_t>(history.size());
    // Nothing is banned until the history holds n - 1 tokens to form a context; n below 1 turns
    // the rule off.
    if (n < 1 || length < n - 1) return;
    const auto ban = [&](int64_t id) {
        if (id >= 0 && id < static_cast<int64_t>(logits.size())) logits[static_cast<size_t>(id)] = bannedScore;
    };
    if (n == 1) {
        for (const int64_t id : history) ban(id);
        return;
    }
    // The last n - 1 tokens are matched against every earlier window, and the token that followed
    // each match is banned. With n = 3 and history a b c a b, the context a b matches at the
    // start, so c is banned.
    const auto context = history.subspan(static_cast<size_t>(length - (n - 1)));
    for (int64_t start = 0; start + n <= length; ++start) {
        if (std::equal(context.begin(), context.end(), history.begin() + start))
            ban(history[static_cast<size_t>(start + n - 1)]);
    }
}

CoherePipeline::DecodeOutput CoherePipeline::decodeCacheExternal(
    const std::shared_ptr<MLMultiArray>& encoderHidden, int64_t encoderValidFrames, CohereAsrConfig::Language language,
    int64_t maxNewTokens, float repetitionPenalty, int64_t noRepeatNgram, const ml::MLModel& decoder,
    int64_t cacheLength, MLMultiArrayDataType cacheDType, bool useStaticSelfMask) {
    const auto prompt = promptSequence(language);
    const auto promptLength = static_cast<int64_t>(prompt.size());
    // Prompt tokens use the first promptLength - 1 steps, so promptLength + maxNewTokens - 1 steps
    // allow exactly maxNewTokens chosen tokens when the cache has room. With a 10-token prompt,
    // 100 new tokens and 108 slots, 108 steps run and at most 99 tokens come out.
    const int64_t maxSteps = std::min(cacheLength, promptLength + maxNewTokens - 1);
    DecodeOutput output;
    // No step can run, so the result is empty and marked as capped.
    if (maxSteps < 1) {
        output.hitCap = true;
        return output;
    }

    constexpr int64_t layers = CohereAsrConfig::numDecoderLayers;
    const std::vector<int64_t> cacheShape{1, CohereAsrConfig::numDecoderHeads, cacheLength, CohereAsrConfig::headDim};
    // Dimension 1 of the encoder states is taken as the frame count that sizes the cross-attention
    // mask; a rank-1 array gives an empty mask.
    const int64_t encoderSeqLen = encoderHidden->shape().size() > 1 ? encoderHidden->shape()[1] : 0;

    // Every input is made once and updated in place between steps: the token and the position are
    // rewritten, the static self-attention mask opens one more slot, and the caches are the arrays
    // the previous step returned.
    StepInputs inputs;
    // The token and position arrays are kept, and each step writes new values through these raw
    // int32 pointers instead of making new arrays.
    const auto inputId = int32Scalar(prompt[0]);
    const auto positionId = int32Scalar(0);
    auto* inputValue = static_cast<int32_t*>(inputId->dataPointer());
    auto* positionValue = static_cast<int32_t*>(positionId->dataPointer());
    inputs.add("input_id", inputId);
    inputs.add("position_id", positionId);
    inputs.add("encoder_hidden_states", asDecoderTakes(encoderHidden, decoder));
    inputs.add("cross_attention_mask", buildCrossAttentionMask(encoderSeqLen, encoderValidFrames, cacheDType));
    // In the static variant one mask serves every step, with slot 0 left unmasked. In the dynamic
    // variant the entry starts without an array and is replaced before each prediction.
    const auto staticMask = useStaticSelfMask ? buildSelfAttentionMask(0, cacheLength, true, cacheDType) : nullptr;
    const size_t selfMask = inputs.add("attention_mask", staticMask);
    std::vector<std::string> cacheOutputs;
    std::vector<size_t> cacheInputs;
    // Cache inputs are added in the order k_cache_0, v_cache_0, k_cache_1 and so on, so
    // cacheInputs[k] and cacheOutputs[k] name the same tensor and k / 2 is its layer.
    for (int64_t i = 0; i < layers; ++i) {
        for (const char* side : {"k_cache_", "v_cache_"}) {
            const std::string name = side + std::to_string(i);
            cacheInputs.push_back(inputs.add(name, std::make_shared<MLMultiArray>(cacheShape, cacheDType)));
            cacheOutputs.push_back(name + "_out");
        }
    }

    // History holds every token fed in, prompt included, so the repetition penalty and the n-gram
    // ban also act on prompt ids.
    std::vector<int64_t> history;
    history.reserve(static_cast<size_t>(maxSteps));
    std::vector<float> scores;
    int64_t input = prompt[0];

    for (int64_t step = 0;; ) {
        *inputValue = static_cast<int32_t>(input);
        *positionValue = static_cast<int32_t>(step);
        // Each step after the first unmasks its own slot; a step at or past cacheLength unmasks
        // none.
        if (staticMask) {
            if (step > 0 && step < cacheLength) openSlot(*staticMask, step);
        } else {
            inputs.set(selfMask, buildSelfAttentionMask(step, cacheLength, false, cacheDType));
        }
        const auto result = decoder.prediction(inputs);

        const auto logitsValue = result->featureValue("logits");
        if (!logitsValue || !logitsValue->multiArrayValue())
            throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        copyLogits(*logitsValue->multiArrayValue(), scores);
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        // Greedy choice: the index of the highest adjusted score; empty logits choose id 0.
        const auto chosen = scores.empty() ? int64_t{0} : static_cast<int64_t>(platform::dsp::maximumWithIndex(scores).index);
        history.push_back(input);

        // While prompt tokens remain, the choice is discarded and the next prompt id is fed; from
        // the last prompt token on, the choice becomes output.
        if (step < promptLength - 1) {
            input = prompt[static_cast<size_t>(step + 1)];
        } else {
            // The end token stops the decode without being stored, and hitCap stays false.
            if (chosen == CohereAsrConfig::SpecialTokens::eosToken) return output;
            output.tokens.push_back(chosen);
            input = chosen;
        }

        // Each step's cache outputs become the next step's inputs; a missing one stops the decode
        // with an error.
        for (size_t k = 0; k < cacheOutputs.size(); ++k) {
            const auto updated = result->featureValue(cacheOutputs[k]);
            if (!updated || !updated->multiArrayValue())
                throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(k / 2));
            inputs.set(cacheInputs[k], updated->multiArrayValue());
        }

        if (++step >= maxSteps) {
            output.hitCap = true;
            return output;
        }
    }
}

}  // namespace tessaphone
