/*
 * Reads a multilingual streaming model's metadata.json into the config's fields and maps a
 * language code to a prompt id. The constructor parses the whole file first. It then fills each
 * field from its key with typed helpers that yield nothing for a missing or mistyped value, and
 * the member's current default is used instead. promptId searches the prompt dictionary with a
 * series of progressively looser spellings of the code and ends at the default id.
 */
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CaseMapping.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Shared/JSONIntegers.hpp"

namespace tessaphone {

namespace {

/// Mel frames a chunk's encoder input holds besides the chunk's own, for the "total_mel_frames"
/// default (not the value read for "pre_encode_cache").
constexpr int64_t keptMelFrames = 9;

// Yields nothing when the key is absent, when it is not an object, or when any one value is not an
// integer. A single bad entry therefore discards the whole table, and the default dictionary
// stays.
std::optional<std::map<std::string, int64_t>> integerObject(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return std::nullopt;
    std::map<std::string, int64_t> values;
    for (const auto& [name, element] : found->items()) {
        const auto value = jsonInteger(element);
        if (!value) return std::nullopt;
        values[name] = *value;
    }
    return values;
}

}  // namespace

NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataFile) {
    const auto json = nlohmann::json::parse(platform::sys::readFile(metadataFile));
    if (!json.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");
    // chunk_mel_frames must be read before chunk_ms and total_mel_frames, because their defaults
    // are computed from it; reading it later would make them default from 112.
    chunkMelFrames_ = integerMember(json, "chunk_mel_frames").value_or(chunkMelFrames_);
    sampleRate_ = integerMember(json, "sample_rate").value_or(sampleRate_);
    melFeatures_ = integerMember(json, "mel_features").value_or(melFeatures_);
    // For example, a chunk_mel_frames of 56 with no chunk_ms gives 560.
    chunkMs_ = integerMember(json, "chunk_ms").value_or(chunkMelFrames_ * 10);
    preEncodeCache_ = integerMember(json, "pre_encode_cache").value_or(preEncodeCache_);
    // For example, a chunk_mel_frames of 56 with no total_mel_frames gives 65.
    totalMelFrames_ = integerMember(json, "total_mel_frames").value_or(chunkMelFrames_ + keptMelFrames);
    const auto vocabulary = integerMember(json, "vocab_size");
    vocabSize_ = vocabulary.value_or(vocabSize_);
    // The fallback order is blank_idx, then the file's vocab_size, then the member default 13087.
    // A file with a vocab_size of 1024 and no blank_idx therefore gets blank 1024.
    blankIdx_ = integerMember(json, "blank_idx").value_or(vocabulary.value_or(blankIdx_));
    encoderDim_ = integerMember(json, "encoder_dim").value_or(encoderDim_);
    decoderHidden_ = integerMember(json, "decoder_hidden").value_or(decoderHidden_);
    decoderLayers_ = integerMember(json, "decoder_layers").value_or(decoderLayers_);
    cacheChannelShape_ = integerArrayMember(json, "cache_channel_shape").value_or(cacheChannelShape_);
    cacheTimeShape_ = integerArrayMember(json, "cache_time_shape").value_or(cacheTimeShape_);
    numPrompts_ = integerMember(json, "num_prompts").value_or(numPrompts_);
    defaultPromptId_ = integerMember(json, "default_prompt_id").value_or(defaultPromptId_);
    promptDictionary_ = integerObject(json, "prompt_dictionary").value_or(promptDictionary_);
    // The tag set is replaced only when the array reads as integers; duplicate ids collapse into
    // one entry of the set.
    if (const auto tags = integerArrayMember(json, "lang_tag_token_ids"))
        langTagTokenIds_ = std::set<int64_t>(tags->begin(), tags->end());
}

int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> forLanguage) const {
    // A missing or empty code returns the default before any lookup.
    if (!forLanguage || forLanguage->empty()) return defaultPromptId_;
    const auto lookup = [&](const std::string& key) -> std::optional<int64_t> {
        const auto found = promptDictionary_.find(key);
        return found == promptDictionary_.end() ? std::nullopt : std::optional<int64_t>(found->second);
    };
    std::string code(*forLanguage);
    if (const auto id = lookup(code)) return *id;
    // For example, "en_US" misses as written and is retried as "en-US".
    std::replace(code.begin(), code.end(), '_', '-');
    if (const auto id = lookup(code)) return *id;

    const auto start = code.find_first_not_of('-');
    // A code made only of hyphens (or of underscores, now hyphens) has no part left to try.
    if (start == std::string::npos) return defaultPromptId_;
    const auto hyphen = code.find('-', start);
    // For example, "-EN-gb" skips the leading hyphen, so first is "EN" and second is "gb", and the
    // next lookup is "en-GB".
    const std::string first = code.substr(start, hyphen == std::string::npos ? std::string::npos : hyphen - start);
    const std::string second = hyphen == std::string::npos ? std::string() : code.substr(hyphen + 1);
    if (!second.empty()) {
        if (const auto id = lookup(platform::text::lowercased(first) + "-" + platform::text::uppercased(second)))
            return *id;
    }
    // This is the last try, the bare language, so "fr-CA" falls back to "fr" when only that key is
    // listed.
    if (const auto id = lookup(platform::text::lowercased(first))) return *id;
    return defaultPromptId_;
}

}  // namespace tessaphone
