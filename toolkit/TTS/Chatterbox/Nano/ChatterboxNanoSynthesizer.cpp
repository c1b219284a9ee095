/*
 * Runs one Chatterbox Nano request end to end. Settings and text length are checked first. The
 * normalised text is placed after the voice's conditioning rows for the prefill model, whose
 * logits give the first token and whose key/value outputs seed a fresh decode state. Each sampled
 * token is fed back through decode one step at a time until stop, cap or budget. The kept speech
 * tokens plus silence then go through the capacity's flow and vocoder, all drawing on one seeded
 * SplitMix64, with each stage timed into Result.
 */
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace tessaphone {

namespace C = ChatterboxNanoConstants;
namespace ML = ChatterboxMLSupport;
using Clock = std::chrono::steady_clock;
using Inputs = std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>;

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

/// exp(l - max) for every logit above minus infinity, 0 for the rest; returns their sum.
float weights(const std::vector<float>& logits, std::vector<float>& p) {
    // Subtracting the maximum keeps exp(l - max) at most 1 for finite logits, so large values
    // cannot overflow the sum.
    float maximum = minusInfinity;
    for (const float l : logits) maximum = std::max(maximum, l);
    float sum = 0;
    for (size_t j = 0; j < logits.size(); ++j) {
        p[j] = logits[j] == minusInfinity ? 0.0f : std::exp(logits[j] - maximum);
        sum += p[j];
    }
    return sum;
}

}  // namespace

int64_t ChatterboxNanoSynthesizer::sample(const std::vector<float>& input, const std::vector<int64_t>& history,
                                          float temperature, int64_t topK, float topP, float repetitionPenalty,
                                          SplitMix64& rng, int64_t step) {
    // Only input with no finite logit at all is refused; isolated NaN or infinite entries pass and
    // are handled below.
    if (std::none_of(input.begin(), input.end(), [](float l) { return std::isfinite(l); })) {
        throw ChatterboxError::processingFailed("non-finite logits at step " + std::to_string(step));
    }
    std::vector<float> logits(input);
    // NaN takes no part in any step; minus infinity is how every step masks a logit.
    for (float& l : logits) {
        if (std::isnan(l)) l = minusInfinity;
    }
    const auto count = static_cast<int64_t>(logits.size());
    // A temperature at or below 0, or exactly 1, leaves the logits as they are; 0.5 doubles each
    // one and sharpens the distribution.
    if (temperature > 0 && temperature != 1.0f) {
        const float scale = 1.0f / temperature;
        for (float& l : logits) l *= scale;
    }
    // nth_element puts the topK-th largest value at index topK - 1, and only values strictly below
    // it are masked, so ties survive. Example: [3, 1, 2, 2] with topK 2 gives threshold 2 and [3,
    // -inf, 2, 2].
    if (topK >= 1 && topK < count) {
        std::vector<float> sorted(logits);
        std::nth_element(sorted.begin(), sorted.begin() + (topK - 1), sorted.end(), std::greater<float>());
        const float threshold = sorted[static_cast<size_t>(topK - 1)];
        for (float& l : logits) {
            if (l < threshold) l = minusInfinity;
        }
    }
    std::vector<float> p(logits.size());
    // Tokens are ranked by weight, with the stable sort keeping id order on ties, and kept until
    // the cumulative probability first reaches topP. Example: 0.5, 0.3, 0.2 with topP 0.7 keeps
    // two, since 0.8 ≥ 0.7. A topP at or below 0 keeps only the top token.
    if (topP < 1.0f) {
        const float sum = weights(logits, p);
        std::vector<int64_t> order(logits.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int64_t a, int64_t b) { return p[static_cast<size_t>(a)] > p[static_cast<size_t>(b)]; });
        float cumulative = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            cumulative += p[static_cast<size_t>(order[i])] / sum;
            if (cumulative >= topP) {
                for (size_t j = i + 1; j < order.size(); ++j) logits[static_cast<size_t>(order[j])] = minusInfinity;
                break;
            }
        }
    }
    // Each distinct history id is penalised once, however often it occurred; out-of-range ids and
    // masked logits are skipped. Positive logits are divided and negative ones multiplied, so
    // penalty 2 turns 2 into 1 and -2 into -4. This runs after top-p, so a penalised token can
    // still be drawn.
    if (repetitionPenalty != 1.0f) {
        std::vector<int64_t> distinct(history);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (const int64_t id : distinct) {
            if (id < 0 || id >= count) continue;
            float& l = logits[static_cast<size_t>(id)];
            if (!std::isfinite(l)) continue;
            l = l < 0 ? l * repetitionPenalty : l / repetitionPenalty;
        }
    }
    // Draws by walking the cumulative weights: target is a uniform fraction of the total, and the
    // first token that brings it to 0 or below wins. Example: weights 1 and 3 with uniform 0.5
    // give target 2; 2 - 1 = 1, then 1 - 3 ≤ 0, so id 1. If rounding leaves target above 0, last
    // returns the last weighted token.
    const float sum = weights(logits, p);
    float target = sum * static_cast<float>(rng.nextUniform());
    int64_t last = 0;
    for (int64_t j = 0; j < count; ++j) {
        const float weight = p[static_cast<size_t>(j)];
        if (!(weight > 0)) continue;
        last = j;
        target -= weight;
        if (target <= 0) return j;
    }
    return last;
}

std::shared_ptr<platform::ml::MLMultiArray> ChatterboxNanoSynthesizer::buildPrefillEmbeds(
    const std::vector<int64_t>& textIds) const {
    const auto& tables = *models.tables;
    const auto& voice = *models.voice;
    // Rows past the start-of-speech row stay zero; input_len carries how many rows are in use.
    auto embeds = ML::zeros({1, C::prefillLength, C::hiddenSize});
    float* position = ML::floats(*embeds);
    // Rows are written back to back: conditioning, one per text id, then start-of-speech.
    // synthesize() has already checked that their total fits prefillLength.
    position = std::copy(voice.condEmb.values.begin(), voice.condEmb.values.end(), position);
    for (const int64_t id : textIds) {
        const float* row = tables.textEmb.row(id);
        position = std::copy(row, row + C::hiddenSize, position);
    }
    const float* start = tables.speechEmb.row(C::startSpeechToken);
    std::copy(start, start + C::hiddenSize, position);
    return embeds;
}

void ChatterboxNanoSynthesizer::fillStepEmbeds(platform::ml::MLMultiArray& embeds, int64_t token) const {
    const float* row = models.tables->speechEmb.row(token);
    // Overwrites the single step row in place; stepInput holds this same array, so the next
    // prediction sees the new token.
    std::copy(row, row + C::hiddenSize, ML::floats(embeds));
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(const std::string& text, float temperature,
                                                                         int64_t topK, float topP,
                                                                         float repetitionPenalty,
                                                                         uint64_t seed) const {
    ML::requireFiniteSetting(temperature, "temperature");
    ML::requireFiniteSetting(topP, "topP");
    ML::requireFiniteSetting(repetitionPenalty, "repetitionPenalty");
    ML::requireSetting(repetitionPenalty > 0, repetitionPenalty, "repetitionPenalty", "above 0");
    const auto& voice = *models.voice;
    const int64_t condRows = voice.condEmb.rows;
    const int64_t textWindow = C::prefillLength - 1 - condRows;
    const std::string normalised = ChatterboxNanoTokenizer::puncNorm(text);
    const int64_t longest = models.tokenizer->longestEntryBytes();
    // A cheap byte-length check before encoding; a text that passes can still fail the exact check
    // below. Example: 1000 bytes with a longest entry of 16 bytes means at least 63 tokens.
    if (!ByteLevelBpe::mayFit(normalised.size(), textWindow, longest)) {
        // No token covers more than `longest` bytes: this many tokens at the least.
        const auto atLeast = static_cast<int64_t>((normalised.size() + static_cast<size_t>(longest) - 1) /
                                                  static_cast<size_t>(longest));
        throw ChatterboxError::textTooLong(atLeast, textWindow);
    }
    const std::vector<int64_t> textIds = models.tokenizer->encode(normalised);
    const int64_t prefillLen = condRows + static_cast<int64_t>(textIds.size()) + 1;
    if (prefillLen > C::prefillLength) {
        throw ChatterboxError::textTooLong(static_cast<int64_t>(textIds.size()), textWindow);
    }

    Result result;
    auto inputLen = ML::zerosInt32({1});
    ML::ints(*inputLen)[0] = static_cast<int32_t>(prefillLen);
    const auto prefillEmbeds = buildPrefillEmbeds(textIds);
    const auto prefillStart = Clock::now();
    const platform::ml::MLDictionaryFeatureProvider prefillInput(
        Inputs{{"inputs_embeds", prefillEmbeds}, {"input_len", inputLen}});
    const auto prefillOutput = models.prefill->prediction(prefillInput);
    const auto logitsArray = ML::output(*prefillOutput, "logits");
    const auto kvK = ML::output(*prefillOutput, "kv_k");
    const auto kvV = ML::output(*prefillOutput, "kv_v");
    // All three outputs are needed: logits pick the first token, and kv_k and kv_v seed the decode
    // state.
    if (!logitsArray || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    ML::requireCount(*logitsArray, "logits", C::outputVocabSize);
    std::vector<float> logits(static_cast<size_t>(C::outputVocabSize));
    ML::readFloats(*logitsArray, 0, logits);
    result.prefillSeconds = ML::secondsSince(prefillStart);

    const auto state = models.decode->makeState();
    ML::seedState(*state, *kvK, *kvV, C::layerCount, C::layerElements);
    const auto decodeStart = Clock::now();

    auto stepEmbeds = ML::zeros({1, 1, C::hiddenSize});
    auto curLen = ML::zerosInt32({1});
    const platform::ml::MLDictionaryFeatureProvider stepInput(Inputs{{"inputs_embeds", stepEmbeds}, {"cur_len", curLen}});
    // cap bounds decode calls by the context left after the prefill (one position held back) and
    // by maxNewTokens. budget bounds kept speech tokens by the room left in the flow bucket.
    const int64_t cap = std::min<int64_t>(C::maxContext - 1 - prefillLen, C::maxNewTokens);
    const int64_t budget = generationBudget(models.capacity, static_cast<int64_t>(voice.promptTokens.size()));
    SplitMix64 rng(seed);
    std::vector<int64_t> history;
    std::vector<int64_t> speechTokens;
    int64_t token = sample(logits, history, temperature, topK, topP, repetitionPenalty, rng, 0);
    // Each pass records the token and stops on the stop token. It keeps the token as speech only
    // when it is below speechVocabSize and refuses to go over budget. It then decodes the token at
    // position prefillLen + calls for the next logits, so the stop token is never decoded.
    for (int64_t calls = 0;;) {
        history.push_back(token);
        if (token == C::stopSpeechToken) break;
        if (token < C::speechVocabSize) speechTokens.push_back(token);
        // Going over budget is an error, not a cut: with budget 347, the 348th speech token fails.
        if (static_cast<int64_t>(speechTokens.size()) > budget) {
            throw ChatterboxError::generationTooLong(static_cast<int64_t>(speechTokens.size()), budget);
        }
        fillStepEmbeds(*stepEmbeds, token);
        ML::ints(*curLen)[0] = static_cast<int32_t>(prefillLen + calls);
        const auto stepOutput = models.decode->prediction(stepInput, *state);
        const auto stepLogits = ML::output(*stepOutput, "logits");
        if (!stepLogits) throw ChatterboxError::processingFailed("decode outputs missing");
        ML::requireCount(*stepLogits, "logits", C::outputVocabSize);
        ML::readFloats(*stepLogits, 0, logits);
        // Checked after decoding, so with cap 1 one token is sampled and decoded, and its logits
        // go unused.
        if (++calls == cap) break;
        token = sample(logits, history, temperature, topK, topP, repetitionPenalty, rng,
                       static_cast<int64_t>(history.size()));
    }
    result.decodeSeconds = ML::secondsSince(decodeStart);
    result.decodeSteps = static_cast<int64_t>(history.size());
    // There is nothing to render when the stop token came first or only non-speech ids were drawn.
    if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    // Silence is appended after the budget check, yet prompt, speech and silence still fit the
    // bucket, e.g. 150 + 347 + 3 = 500.
    speechTokens.insert(speechTokens.end(), C::silenceTokenCount, C::silenceToken);
    result.tokenCount = static_cast<int64_t>(speechTokens.size());

    const auto flowStart = Clock::now();
    // rng continues from where sampling stopped, so the flow and vocoder draws also follow the
    // seed.
    const auto mel = runFlow(speechTokens, rng);
    result.flowSeconds = ML::secondsSince(flowStart);
    const auto vocoderStart = Clock::now();
    result.samples = runVocoder(*mel, 2 * result.tokenCount, rng);
    result.vocoderSeconds = ML::secondsSince(vocoderStart);
    return result;
}

std::shared_ptr<platform::ml::MLMultiArray> ChatterboxNanoSynthesizer::runFlow(
    const std::vector<int64_t>& speechTokens, SplitMix64& rng) const {
    return ChatterboxSynthesizer::flowStage(*models.flow, *models.voice, speechTokens,
                                            flowTokenBucket(models.capacity), melFrameBucket(models.capacity), rng);
}

std::vector<float> ChatterboxNanoSynthesizer::runVocoder(const platform::ml::MLMultiArray& flowMel, int64_t melFrames,
                                                         SplitMix64& rng) const {
    return ChatterboxSynthesizer::vocoderStage(*models.vocoder, *models.voice, flowMel, melFrames,
                                               melFrameBucket(models.capacity), rng);
}

}  // namespace tessaphone
