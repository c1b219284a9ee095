/*
 * Turns one text and language into audio samples by running four models in sequence, and reports
 * how long each stage took. The text is wrapped in start and stop tokens and placed after the
 * voice conditioning. The prefill returns the first logits, the alignment attention and a
 * key/value cache that seeds the decode model's state. Each decode step guides the logits, lets
 * the alignment analyzer edit them, samples a token and feeds it back. The speech tokens then go
 * through the flow and vocoder stages. One seeded generator is shared in a fixed order (sampling,
 * then flow noise, then vocoder phases and noise), so equal inputs and seed repeat the output.
 */
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/text/CaseMapping.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "toolkit/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace tessaphone {

namespace C = ChatterboxConstants;
namespace ML = ChatterboxMLSupport;
using Clock = std::chrono::steady_clock;

namespace {

void addRows(float* out, const float* a, const float* b, int64_t width) {
    for (int64_t i = 0; i < width; ++i) out[i] = a[i] + b[i];
}

}  // namespace

// logits holds the conditional row followed by the unconditional row, and guided's size sets the
// vocabulary. With c 2, u 1 and weight 0.5, the guided value is 2.5. The call fails only if no
// guided value is finite.
void ChatterboxSynthesizer::guide(const std::vector<float>& logits, float cfgWeight, std::vector<float>& guided,
                                  int64_t step) {
    const size_t vocabulary = guided.size();
    bool anyFinite = false;
    for (size_t v = 0; v < vocabulary; ++v) {
        const float c = logits[v];
        const float u = logits[vocabulary + v];
        const float g = c + cfgWeight * (c - u);
        guided[v] = g;
        anyFinite = anyFinite || std::isfinite(g);
    }
    if (!anyFinite) throw ChatterboxError::processingFailed("non-finite logits at step " + std::to_string(step));
}

std::shared_ptr<platform::ml::MLMultiArray> ChatterboxSynthesizer::buildPrefillEmbeds(
    const std::vector<int64_t>& textIds) const {
    const auto& tables = *models.tables;
    const auto& voice = *models.voice;
    const int64_t width = C::hiddenSize;
    auto embeds = ML::zeros({2, C::prefillLength, width});
    float* data = ML::floats(*embeds);
    std::vector<float> start(static_cast<size_t>(width));
    addRows(start.data(), tables.speechEmb.row(C::startSpeechToken), tables.speechPos.row(0), width);
    // Each batch row holds condRows conditioning rows, then one row per text id, then two start
    // rows. Rows past prefillLen stay 0. Row 1 gets text positions without text embeddings.
    for (int64_t b = 0; b < 2; ++b) {
        float* position = data + b * C::prefillLength * width;
        std::copy(voice.condEmb.values.begin(), voice.condEmb.values.end(), position);
        position += voice.condEmb.rows * width;
        for (size_t j = 0; j < textIds.size(); ++j, position += width) {
            const float* pos = tables.textPos.row(static_cast<int64_t>(j));
            if (b == 0) {
                addRows(position, tables.textEmb.row(textIds[j]), pos, width);
            } else {
                std::copy(pos, pos + width, position);
            }
        }
        for (int k = 0; k < 2; ++k, position += width) std::copy(start.begin(), start.end(), position);
    }
    return embeds;
}

void ChatterboxSynthesizer::fillStepEmbeds(platform::ml::MLMultiArray& embeds, int64_t token, int64_t step) const {
    const auto& tables = *models.tables;
    float* data = ML::floats(embeds);
    // Row 0 is built first and then copied into row 1, so both batch rows see the same token. The
    // position is step + 1 because the prefill's start rows used speech position 0.
    addRows(data, tables.speechEmb.row(token), tables.speechPos.row(step + 1), C::hiddenSize);
    std::copy(data, data + C::hiddenSize, data + C::hiddenSize);
}

std::vector<std::vector<float>> ChatterboxSynthesizer::prefillAlignRows(const std::vector<float>& alignAttn,
                                                                        int64_t contextLen) {
    std::vector<std::vector<float>> rows(2, std::vector<float>(static_cast<size_t>(contextLen)));
    for (int64_t r = 0; r < 2; ++r) {
        for (int64_t i = 0; i < contextLen; ++i) {
            // Offsets are head × 2048 + query row × 1024 + key position, averaged over heads 0 to
            // 2.
            const auto at = [&](int64_t h) { return alignAttn[static_cast<size_t>(h * 2048 + r * 1024 + i)]; };
            rows[static_cast<size_t>(r)][static_cast<size_t>(i)] = (at(0) + at(1) + at(2)) / 3.0f;
        }
    }
    return rows;
}

std::vector<float> ChatterboxSynthesizer::decodeAlignRow(const std::vector<float>& alignAttn, int64_t contextLen) {
    std::vector<float> row(static_cast<size_t>(contextLen));
    for (int64_t i = 0; i < contextLen; ++i) {
        // A decode step has one query row, so the head stride here is 1024.
        const auto at = [&](int64_t h) { return alignAttn[static_cast<size_t>(h * 1024 + i)]; };
        row[static_cast<size_t>(i)] = (at(0) + at(1) + at(2)) / 3.0f;
    }
    return row;
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string& text, const std::string& language,
                                                                 float cfgWeight, float temperature,
                                                                 float repetitionPenalty, float minP, float topP,
                                                                 uint64_t seed) const {
    // The language code is lowercased before lookup, so "EN" is checked as "en".
    const std::string code = platform::text::lowercased(language);
    if (!C::supportedLanguages().contains(code)) throw ChatterboxError::unsupportedLanguage(code);
    ML::requireFiniteSetting(cfgWeight, "cfgWeight");
    ML::requireFiniteSetting(temperature, "temperature");
    ML::requireFiniteSetting(repetitionPenalty, "repetitionPenalty");
    ML::requireFiniteSetting(minP, "minP");
    ML::requireFiniteSetting(topP, "topP");
    // Beyond being finite, only the repetition penalty is range-checked here.
    ML::requireSetting(repetitionPenalty > 0, repetitionPenalty, "repetitionPenalty", "above 0");

    const auto& voice = *models.voice;
    const std::vector<int64_t> encoded = models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
    std::vector<int64_t> textIds;
    textIds.reserve(encoded.size() + 2);
    textIds.push_back(C::startTextToken);
    textIds.insert(textIds.end(), encoded.begin(), encoded.end());
    textIds.push_back(C::stopTextToken);
    const auto textCount = static_cast<int64_t>(textIds.size());
    const int64_t condRows = voice.condEmb.rows;
    // Conditioning, text with its two markers, and two start positions. For example, 30
    // conditioning rows and 8 encoded ids give textCount 10 and prefillLen 42. The error reports
    // the largest textCount that fits.
    const int64_t prefillLen = condRows + textCount + 2;
    if (prefillLen > C::prefillLength) throw ChatterboxError::textTooLong(textCount, C::prefillLength - 2 - condRows);

    Result result;
    // Prefill over the conditioning, the text and two start-of-speech positions.
    auto inputLen = ML::zerosInt32({1});
    ML::ints(*inputLen)[0] = static_cast<int32_t>(prefillLen);
    const auto prefillEmbeds = buildPrefillEmbeds(textIds);
    const auto prefillStart = Clock::now();
    const platform::ml::MLDictionaryFeatureProvider prefillInput(
        std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{{"inputs_embeds", prefillEmbeds},
                                                                          {"input_len", inputLen}});
    const auto prefillOutput = models.prefill->prediction(prefillInput);
    const auto logitsArray = ML::output(*prefillOutput, "logits");
    const auto alignArray = ML::output(*prefillOutput, "align_attn");
    const auto kvK = ML::output(*prefillOutput, "kv_k");
    const auto kvV = ML::output(*prefillOutput, "kv_v");
    if (!logitsArray || !alignArray || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    ML::requireCount(*logitsArray, "logits", 2 * C::outputVocabSize);
    // The count is the highest index prefillAlignRows reads, 2 × 2048 + 1024 + prefillLen - 1,
    // plus one.
    ML::requireCount(*alignArray, "align_attn", 2 * 2048 + 1024 + prefillLen - 1 + 1);
    std::vector<float> logits(static_cast<size_t>(2 * C::outputVocabSize));
    ML::readFloats(*logitsArray, 0, logits);
    const std::vector<float> prefillAlign = ML::floatBuffer(*alignArray);
    result.prefillSeconds = ML::secondsSince(prefillStart);

    const auto state = models.decode->makeState();
    // The decode model continues from the prefill's key/value cache, so its state must be seeded
    // before the first step.
    ML::seedState(*state, *kvK, *kvV, C::layerCount, C::layerElements);
    const auto decodeStart = Clock::now();

    SplitMix64 rng(seed);
    // The analyzer's text window is the text rows that follow the conditioning, and the
    // stop-speech token is the token it bans or forces.
    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + textCount, C::stopSpeechToken);
    // The first analyzer step gets the prefill's two query rows. Later steps get one row each.
    std::vector<std::vector<float>> alignRows = prefillAlignRows(prefillAlign, prefillLen);

    auto stepEmbeds = ML::zeros({2, 1, C::hiddenSize});
    auto curLen = ML::zerosInt32({1});
    // stepInput keeps references to stepEmbeds and curLen. Rewriting those arrays each step
    // changes the next prediction's input without rebuilding the provider.
    const platform::ml::MLDictionaryFeatureProvider stepInput(
        std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{{"inputs_embeds", stepEmbeds},
                                                                          {"cur_len", curLen}});
    // Decoding stops at whichever comes first: the room left in the context or maxNewTokens.
    const int64_t cap = std::min<int64_t>(C::maxContext - 1 - prefillLen, C::maxNewTokens);
    // The history starts with the start-speech token. The whole history, not just the speech
    // tokens, drives the repetition penalty, and its last entry is the analyzer's previous token.
    std::vector<int64_t> history = {C::startSpeechToken};
    std::vector<int64_t> speechTokens;
    std::vector<float> guided(static_cast<size_t>(C::outputVocabSize));
    std::vector<float> alignValues;
    int64_t steps = 0;
    for (int64_t s = 0;; ++s) {
        guide(logits, cfgWeight, guided, s);
        analyzer.step(guided, alignRows, history.back());
        const int64_t token = sample(guided, history, temperature, repetitionPenalty, minP, topP, rng);
        history.push_back(token);
        if (token == C::stopSpeechToken) {
            // The stop token is counted as a step but never decoded.
            steps = s + 1;
            break;
        }
        // Tokens at or above speechVocabSize are fed back to the decoder but not passed to the
        // flow.
        if (token < C::speechVocabSize) speechTokens.push_back(token);
        fillStepEmbeds(*stepEmbeds, token, s);
        // The new token is written at index prefillLen + s, so the context now holds prefillLen +
        // s + 1 positions.
        ML::ints(*curLen)[0] = static_cast<int32_t>(prefillLen + s);
        const auto stepOutput = models.decode->prediction(stepInput, *state);
        const auto stepLogits = ML::output(*stepOutput, "logits");
        const auto stepAlign = ML::output(*stepOutput, "align_attn");
        if (!stepLogits || !stepAlign) throw ChatterboxError::processingFailed("decode outputs missing");
        const int64_t contextLen = prefillLen + s + 1;
        ML::requireCount(*stepLogits, "logits", 2 * C::outputVocabSize);
        // The size matches decodeAlignRow's highest index, 2 × 1024 + contextLen - 1, plus one.
        ML::requireCount(*stepAlign, "align_attn", 2 * 1024 + contextLen);
        ML::readFloats(*stepLogits, 0, logits);
        alignValues.resize(static_cast<size_t>(2 * 1024 + contextLen));
        ML::readFloats(*stepAlign, 0, alignValues);
        alignRows.assign(1, decodeAlignRow(alignValues, contextLen));
        // When the cap is reached without a stop token, steps equals the cap and the last step's
        // logits are left unused.
        if (s + 1 == cap) {
            steps = cap;
            break;
        }
    }
    result.decodeSeconds = ML::secondsSince(decodeStart);
    result.decodeSteps = steps;
    if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    const auto prompt = static_cast<int64_t>(voice.promptTokens.size());
    const auto generatedCount = static_cast<int64_t>(speechTokens.size());
    // The flow receives the prompt's tokens and the generated ones together, so both must fit its
    // token bucket.
    if (prompt + generatedCount > C::flowTokenBucket) {
        throw ChatterboxError::generationTooLong(generatedCount, C::flowTokenBucket - prompt);
    }

    const auto flowStart = Clock::now();
    const auto mel = runFlow(speechTokens, rng);
    result.flowSeconds = ML::secondsSince(flowStart);
    const auto vocoderStart = Clock::now();
    // Each speech token becomes two mel frames.
    result.samples = runVocoder(*mel, 2 * generatedCount, rng);
    result.vocoderSeconds = ML::secondsSince(vocoderStart);
    result.tokenCount = generatedCount;
    return result;
}

}  // namespace tessaphone
