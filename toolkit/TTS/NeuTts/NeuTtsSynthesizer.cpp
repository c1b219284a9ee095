/*
 * Turns text into 24 kHz samples with three models run in sequence. synthesize checks the
 * settings, reads the speaker's reference, builds the prompt ids and runs the prefill model once
 * over the padded prompt. seedState copies its key and value caches layer by layer into the
 * decoder's state. sampleTopK then picks one token at a time, feeding each back to the stateful
 * decoder until the end token or the context limit. The generated ids become codec codes, which
 * decodeCodes renders. floatBuffer reads outputs of either float width, and any bad or short
 * output becomes a SynthesisError.
 */
#include "toolkit/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "platform/Float16.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsConstants.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "toolkit/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace tessaphone {

namespace C = NeuTtsConstants;
namespace ML = ChatterboxMLSupport;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;
using SynthesisError = NeuTtsSynthesizer::SynthesisError;

namespace {

// Starting value of every sampling slot, below any real logit, so the first logits above it fill
// the slots.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
/// A speaker reference is a few kilobytes; anything far larger is not one.
constexpr size_t maxReferenceBytes = size_t{16} << 20;

/// Elements that can be read from the array's storage in memory order.
int64_t readable(const MLMultiArray& array) {
    // A null pointer counts as zero readable values, so a missing buffer fails the size checks
    // that use this.
    if (array.dataPointer() == nullptr) return 0;
    return std::min(array.count(), array.storageSpan());
}

std::string countDetail(const std::string& name, int64_t have, int64_t need) {
    return name + " (" + std::to_string(have) + " values, expected " + std::to_string(need) + ")";
}

void requireFloatType(const MLMultiArray& array) {
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32) {
        throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(static_cast<int64_t>(type)));
    }
}

/// Logits must cover every speech token and the end token.
void requireLogits(const MLMultiArray& array, const std::string& name, int64_t needed) {
    if (array.count() < needed) throw SynthesisError::missingOutput(countDetail(name, array.count(), needed));
}

/// Refuses caches that are not floats or hold fewer than 28 layers.
void requireCaches(const MLMultiArray& kvK, const MLMultiArray& kvV) {
    // 28 layers of 1,048,576 values each give 29,360,128 values per cache. Both caches pass
    // through the same loop, type first, then size.
    const int64_t total = C::layerCount * C::layerElements;
    for (const auto& [name, source] : {std::pair{"kv_k", &kvK}, std::pair{"kv_v", &kvV}}) {
        requireFloatType(*source);
        if (readable(*source) < total) throw SynthesisError::missingOutput(countDetail(name, readable(*source), total));
    }
}

}  // namespace

// Copies layer i of each prefill cache, starting at i * layerElements, into the state buffers
// "kv_k_<i>" and "kv_v_<i>" as float16. requireCaches runs again here, so a direct caller cannot
// pass short caches.
void NeuTtsSynthesizer::seedState(platform::ml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV) {
    requireCaches(kvK, kvV);
    std::vector<float> strided;
    for (int64_t i = 0; i < C::layerCount; ++i) {
        for (const auto& [prefix, source] : {std::pair{"kv_k_", &kvK}, std::pair{"kv_v_", &kvV}}) {
            const std::string name = prefix + std::to_string(i);
            const int64_t first = i * C::layerElements;
            state.withMultiArray(name, [&](MLMultiArray& buffer) {
                // A state buffer without data is left as it is, and no layer is written into it.
                if (buffer.dataPointer() == nullptr) return;
                // Each state buffer must be float16 with room for a whole layer, since exactly
                // layerElements values are written from its start.
                if (buffer.dataType() != MLMultiArrayDataType::float16 ||
                    buffer.storageSpan() < C::layerElements) {
                    throw SynthesisError::missingOutput(
                        "state " + countDetail(name, buffer.storageSpan(), C::layerElements));
                }
                auto* target = static_cast<platform::Float16*>(buffer.dataPointer());
                const std::span<platform::Float16> out(target, static_cast<size_t>(C::layerElements));
                if (!source->isContiguous()) {
                    // Outputs with gaps are read by their index, element by element.
                    strided.resize(static_cast<size_t>(C::layerElements));
                    for (int64_t j = 0; j < C::layerElements; ++j) {
                        strided[static_cast<size_t>(j)] = static_cast<float>(source->value(first + j));
                    }
                    platform::dsp::convertFloatToFloat16(strided, out);
                } else if (source->dataType() == MLMultiArrayDataType::float32) {
                    const auto* from = static_cast<const float*>(source->dataPointer()) + first;
                    platform::dsp::convertFloatToFloat16({from, out.size()}, out);
                } else {
                    const auto* from = static_cast<const platform::Float16*>(source->dataPointer()) + first;
                    std::memcpy(target, from, out.size() * sizeof(platform::Float16));
                }
            });
        }
    }
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const platform::ml::MLModel& codec,
                                                  const std::vector<int64_t>& codes) {
    // Only the first 2000 codes are sent in the single codec call, and any beyond are not
    // rendered.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(codes.size()), C::maxCodecCodes);
    auto input = ML::zerosInt32({1, n});
    int32_t* data = ML::ints(*input);
    // Codes from extractCodes lie in 0 to 65535, so narrowing to int32 keeps each value.
    for (int64_t i = 0; i < n; ++i) data[i] = static_cast<int32_t>(codes[static_cast<size_t>(i)]);
    const platform::ml::MLDictionaryFeatureProvider provider(Inputs{{"codes", input}});
    const auto output = codec.prediction(provider);
    const auto audio = ML::output(*output, "audio");
    if (!audio) throw SynthesisError::missingOutput("audio");
    std::vector<float> samples = NeuTtsSynthesizer::floatBuffer(*audio);
    // Any NaN or infinite sample fails the whole call as a missing audio output.
    if (!std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); })) {
        throw SynthesisError::missingOutput("audio (non-finite samples)");
    }
    return samples;
}

NeuTtsSynthesizer::SynthesisError::SynthesisError(Kind kind, std::string message, std::string name)
    : Error(std::move(message)), kind_(kind), name_(std::move(name)) {}

SynthesisError NeuTtsSynthesizer::SynthesisError::missingOutput(const std::string& name) {
    return {Kind::missingOutput, "Model output '" + name + "' missing or has unexpected type", name};
}

SynthesisError NeuTtsSynthesizer::SynthesisError::noSpeechGenerated() {
    return {Kind::noSpeechGenerated, "The language model produced no speech tokens", ""};
}

SynthesisError NeuTtsSynthesizer::SynthesisError::invalidSetting(const std::string& name, const std::string& detail) {
    return {Kind::invalidSetting, "Invalid sampling setting " + name + ": " + detail, name};
}

// Fills `out` with every element as float, reusing its capacity, since the decode loop passes the
// same vector each step. Arrays with gaps are read by index. Contiguous float16 is converted in
// one pass, and contiguous float32 is copied.
void NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array, std::vector<float>& out) {
    requireFloatType(array);
    const int64_t count = array.count();
    out.resize(static_cast<size_t>(count));
    if (!array.isContiguous()) {
        for (int64_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
        return;
    }
    // Returns before touching the data pointer when there is nothing to read.
    if (count == 0) return;
    if (array.dataType() == MLMultiArrayDataType::float16) {
        platform::dsp::convertFloat16ToFloat(
            {static_cast<const platform::Float16*>(array.dataPointer()), out.size()}, out);
    } else {
        std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
    }
}

std::vector<float> NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array) {
    std::vector<float> out;
    floatBuffer(array, out);
    return out;
}

// Draws one id from the k largest logits, never choosing `excluding` when it is a valid index. It
// can return -1 when no logit entered a slot, which the caller treats as a failure.
int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int64_t k, float temperature,
                                      std::optional<int64_t> excluding, SplitMix64& rng) {
    const auto count = static_cast<int64_t>(logits.size());
    // An exclusion outside 0 to count - 1 is ignored and removes nothing.
    const bool excludes = excluding && *excluding >= 0 && *excluding < count;
    const int64_t eligible = count - (excludes ? 1 : 0);
    // Example: 5 logits with 2 excluded and k = 50 give eligible = 4 and k = 4. A k of 0 becomes
    // 1, and so does any k when nothing is eligible.
    k = std::clamp<int64_t>(k, 1, std::max<int64_t>(eligible, 1));
    struct Slot {
        int64_t id = -1;
        float value = minusInfinity;
    };
    std::vector<Slot> slots(static_cast<size_t>(k));
    // A logit that beats the smallest slot value replaces the first slot holding that value. The
    // slot to replace is the top of a min-heap of slot numbers ordered by (value, slot number), so
    // each replacement costs O(log k) and the slots end exactly as a scan for the first smallest
    // slot would leave them. The heap starts ordered: every value is -infinity.
    std::vector<size_t> heap(slots.size());
    for (size_t j = 0; j < heap.size(); ++j) heap[j] = j;
    const auto before = [&](size_t a, size_t b) {
        return slots[a].value < slots[b].value || (slots[a].value == slots[b].value && a < b);
    };
    for (int64_t i = 0; i < count; ++i) {
        if (excludes && i == *excluding) continue;
        const float logit = logits[static_cast<size_t>(i)];
        if (!(logit > slots[heap[0]].value)) continue;  // NaN never enters
        slots[heap[0]] = {i, logit};
        // Sift the replaced slot down to its place.
        size_t at = 0;
        while (true) {
            const size_t left = 2 * at + 1;
            if (left >= heap.size()) break;
            size_t child = left;
            if (left + 1 < heap.size() && before(heap[left + 1], heap[left])) child = left + 1;
            if (!before(heap[child], heap[at])) break;
            std::swap(heap[at], heap[child]);
            at = child;
        }
    }
    // Slots are not sorted by value, so top is found by a scan. It is subtracted so the largest
    // weight is exp(0) = 1 and exp cannot overflow.
    float top = minusInfinity;
    for (const Slot& slot : slots) top = std::max(top, slot.value);
    // Temperatures at or below 0.000001, including zero and negatives, use 0.000001, which puts
    // nearly all weight on the largest logit.
    const float t = temperature <= 0.000001f ? 0.000001f : temperature;
    const float inverse = 1.0f / t;
    std::vector<float> weights(slots.size());
    float sum = 0;
    for (size_t j = 0; j < slots.size(); ++j) {
        weights[j] = std::exp((slots[j].value - top) * inverse);
        sum += weights[j];
    }
    // The sum is not positive when, for example, every slot is still at -infinity, because
    // subtracting top then gives NaN. slots[0].id is returned instead, which is -1 if no logit
    // entered.
    if (!(sum > 0)) return slots[0].id;
    for (float& weight : weights) weight /= sum;
    // The top 53 bits of the generator's next value, times 2^-53, give a double in [0, 1), which
    // is then narrowed to float.
    const auto u = static_cast<float>(static_cast<double>(rng.next() >> 11) * 0x1.0p-53);
    float remaining = u;
    // Example: slot values 2 and 1 at temperature 1 give weights 0.731 and 0.269. With u = 0.8,
    // the remainder is 0.069 after the first slot and -0.2 after the second, so the second slot's
    // id is returned.
    for (size_t j = 0; j < slots.size(); ++j) {
        remaining -= weights[j];
        if (remaining <= 0) return slots[j].id;
    }
    // Rounding left a little over: the last slot that holds a token.
    for (size_t j = slots.size(); j-- > 0;) {
        if (slots[j].id >= 0) return slots[j].id;
    }
    return -1;
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string& text, const std::string& speaker,
                                                        const std::string& emotion, float temperature, int64_t topK,
                                                        uint64_t seed) const {
    // Only finiteness is checked here. topK and very small temperatures are bounded inside
    // sampleTopK.
    if (!std::isfinite(temperature)) {
        throw SynthesisError::invalidSetting("temperature", "must be a finite value, got " +
                                                                platform::text::swiftDescription(temperature));
    }
    if (std::find(C::speakers.begin(), C::speakers.end(), speaker) == C::speakers.end()) {
        throw NeuTtsPrompt::PromptError::unknownSpeaker(speaker);
    }
    // The speaker, already checked against the built-ins, names the file, and reads are capped at
    // maxReferenceBytes.
    const auto reference = NeuTtsPrompt::SpeakerReference::decode(
        platform::sys::readFile(models.repoDir / "samples" / (speaker + ".json"), maxReferenceBytes));
    const auto& tokenizer = *models.tokenizer;
    const std::vector<int64_t> ids = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
    const auto endToken = tokenizer.tokenId("<|SPEECH_GENERATION_END|>");
    if (!endToken) throw NeuTtsPrompt::PromptError::missingSpecialToken("<|SPEECH_GENERATION_END|>");
    const int64_t endId = *endToken;
    // buildIds has found speech_0: the logits must reach every speech token and the end token.
    const int64_t logitsNeeded = std::max(*tokenizer.tokenId("<|speech_0|>") + C::codebookSize, endId + 1);

    Result result;
    const auto prefillStart = Clock::now();
    // The prefill input always has 768 slots. The prompt ids fill the front, the rest stay zero,
    // and input_len gives the real length that buildIds kept within 768.
    auto inputIds = ML::zerosInt32({1, C::prefillLength});
    for (size_t i = 0; i < ids.size(); ++i) ML::ints(*inputIds)[i] = static_cast<int32_t>(ids[i]);
    auto inputLen = ML::zerosInt32({1});
    ML::ints(*inputLen)[0] = static_cast<int32_t>(ids.size());
    const platform::ml::MLDictionaryFeatureProvider prefillInput(
        Inputs{{"input_ids", inputIds}, {"input_len", inputLen}});
    auto prefillOutput = models.prefill->prediction(prefillInput);
    const auto logitsLast = ML::output(*prefillOutput, "logits_last");
    const auto kvK = ML::output(*prefillOutput, "kv_k");
    const auto kvV = ML::output(*prefillOutput, "kv_v");
    if (!logitsLast || !kvK || !kvV) throw SynthesisError::missingOutput("logits_last/kv_k/kv_v");
    requireLogits(*logitsLast, "logits_last", logitsNeeded);
    requireCaches(*kvK, *kvV);
    // prefillSeconds covers the prefill call and its output checks. State seeding falls in neither
    // this nor the decode timing.
    result.prefillSeconds = ML::secondsSince(prefillStart);

    // Each synthesis makes its own state, so separate calls never share decoder caches.
    const auto state = models.decode->makeState();
    seedState(*state, *kvK, *kvV);

    const auto decodeStart = Clock::now();
    SplitMix64 rng(seed);
    std::vector<float> logits;
    // The prefill's last logits choose the first generated token, before any decode call.
    floatBuffer(*logitsLast, logits);
    prefillOutput.reset();  // the prefill's caches are in the state now

    // The step provider is built once around these two arrays, and each step rewrites their single
    // values in place.
    auto stepIds = ML::zerosInt32({1, 1});
    auto curLen = ML::zerosInt32({1});
    const platform::ml::MLDictionaryFeatureProvider stepInput(Inputs{{"input_ids", stepIds}, {"cur_len", curLen}});
    std::vector<int64_t> generated;
    // pos is the context position of the token about to be fed, so the first sampled token goes at
    // ids.size(), right after the prompt. The loop ends once pos reaches maxContext - 1, even
    // without an end token.
    for (auto pos = static_cast<int64_t>(ids.size()); pos < C::maxContext - 1; ++pos) {
        // For the first 50 generated tokens the end token cannot be sampled. Each run therefore
        // generates at least 50 tokens unless the context runs out first.
        const bool holdEnd = static_cast<int64_t>(generated.size()) < C::minNewTokens;
        // Logits without a finite value (all NaN or infinite) are refused rather than sampled.
        const bool finite = std::any_of(logits.begin(), logits.end(), [](float l) { return std::isfinite(l); });
        const int64_t token =
            finite ? sampleTopK(logits, topK, temperature, holdEnd ? std::optional<int64_t>(endId) : std::nullopt, rng)
                   : -1;
        if (token < 0) {
            const std::string name = generated.empty() ? "logits_last" : "logits";
            throw SynthesisError::missingOutput(name + " at step " + std::to_string(generated.size()) +
                                                " (no finite value to sample)");
        }
        generated.push_back(token);
        // The end token is kept in generated but never fed to the decoder.
        if (token == endId) break;
        ML::ints(*stepIds)[0] = static_cast<int32_t>(token);
        ML::ints(*curLen)[0] = static_cast<int32_t>(pos);
        const auto stepOutput = models.decode->prediction(stepInput, *state);
        const auto stepLogits = ML::output(*stepOutput, "logits");
        if (!stepLogits) throw SynthesisError::missingOutput("logits");
        requireLogits(*stepLogits, "logits", logitsNeeded);
        floatBuffer(*stepLogits, logits);
    }
    // decodeSeconds covers sampling and every decoder step, up to the last sampled token.
    result.decodeSeconds = ML::secondsSince(decodeStart);
    result.generatedTokenCount = static_cast<int64_t>(generated.size());

    // Sampled ids outside the speech range, such as text tokens, are dropped here. A run with only
    // such ids fails as noSpeechGenerated.
    const std::vector<int64_t> codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    if (codes.empty()) throw SynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<int64_t>(codes.size());
    const auto codecStart = Clock::now();
    result.samples = decodeCodes(*models.codec, codes);
    result.codecSeconds = ML::secondsSince(codecStart);
    return result;
}

}  // namespace tessaphone
