#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaphone {

/// One multilingual cache-aware streaming Nemotron model, from the "metadata.json" of its folder:
/// the audio front end, chunk geometry, vocabulary and blank id, encoder and prediction-network
/// sizes, encoder cache shapes, and what makes the model multilingual: a table of language prompts
/// (language code to prompt id, the encoder's "prompt_id" input) and the ids of the language-tag
/// tokens ("<en>", "<de>", ...) the model emits.
///
/// An immutable value. `NemotronMultilingualStreamingConfig()` describes the 1120 ms model: 112 + 9
/// = 121 mel frames per encoder input, 13,087 pieces with the blank right after them, caches
/// [1, 24, 56, 1024] and [1, 24, 1024, 8], 128 prompts with "auto" → 101 as default, no tags.
///
/// Reading a file takes every key on its own: a key that is missing or not of its kind (an integer;
/// an array of integers for the shapes and "lang_tag_token_ids"; an object of integers for
/// "prompt_dictionary") takes its default, and nothing is compared with anything else. Three
/// defaults follow values read before them: "chunk_ms" defaults to chunk_mel_frames × 10,
/// "total_mel_frames" to chunk_mel_frames + 9 (always 9, whatever "pre_encode_cache" says) and
/// "blank_idx" to the file's "vocab_size" when that is an integer.
///
/// The English models have a configuration of their own (`NemotronStreamingConfig`), with the
/// first 13 fields of this one.
class NemotronMultilingualStreamingConfig {
public:
    /// Samples of audio per mel frame (10 ms at 16 kHz).
    static constexpr int64_t samplesPerMelFrame = 160;

    /// The 1120 ms model's defaults.
    NemotronMultilingualStreamingConfig() = default;

    /// Reads the metadata.json file itself (callers check that it exists). Its read error and the
    /// JSON reader's error pass through; a top level that is not an object throws ASRError
    /// processingFailed "Invalid multilingual metadata.json format".
    explicit NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataFile);

    int64_t sampleRate() const { return sampleRate_; }
    int64_t melFeatures() const { return melFeatures_; }
    int64_t chunkMelFrames() const { return chunkMelFrames_; }
    int64_t chunkMs() const { return chunkMs_; }
    int64_t preEncodeCache() const { return preEncodeCache_; }
    int64_t totalMelFrames() const { return totalMelFrames_; }
    int64_t vocabSize() const { return vocabSize_; }
    int64_t blankIdx() const { return blankIdx_; }
    int64_t encoderDim() const { return encoderDim_; }
    int64_t decoderHidden() const { return decoderHidden_; }
    int64_t decoderLayers() const { return decoderLayers_; }
    const std::vector<int64_t>& cacheChannelShape() const { return cacheChannelShape_; }
    const std::vector<int64_t>& cacheTimeShape() const { return cacheTimeShape_; }
    int64_t numPrompts() const { return numPrompts_; }
    int64_t defaultPromptId() const { return defaultPromptId_; }
    const std::map<std::string, int64_t>& promptDictionary() const { return promptDictionary_; }
    const std::set<int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

    /// chunkMelFrames × 160 (17,920 for the defaults), whatever `sampleRate` and `chunkMs` say.
    int64_t chunkSamples() const { return chunkMelFrames_ * samplesPerMelFrame; }

    /// The prompt id of a language code, the first match winning: no code or an empty one gives the
    /// default; then the code as a key; the code with "_" turned into "-"; then, with that code cut
    /// into at most two parts (leading "-" skipped, the first part up to the next "-", the second
    /// everything after it, an empty second part dropped), "<first lower-cased>-<second
    /// upper-cased>" when there are two parts and the first part lower-cased alone; else the
    /// default. "en_us" finds "en-US"; "zh-hant-tw" tries "zh-HANT-TW" and "zh". Never fails.
    int64_t promptId(std::optional<std::string_view> forLanguage) const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;

private:
    int64_t sampleRate_ = 16000;
    int64_t melFeatures_ = 128;
    int64_t chunkMelFrames_ = 112;
    int64_t chunkMs_ = 1120;
    int64_t preEncodeCache_ = 9;
    int64_t totalMelFrames_ = 121;
    int64_t vocabSize_ = 13087;
    int64_t blankIdx_ = 13087;
    int64_t encoderDim_ = 1024;
    int64_t decoderHidden_ = 640;
    int64_t decoderLayers_ = 2;
    std::vector<int64_t> cacheChannelShape_ = {1, 24, 56, 1024};
    std::vector<int64_t> cacheTimeShape_ = {1, 24, 1024, 8};
    int64_t numPrompts_ = 128;
    int64_t defaultPromptId_ = 101;
    std::map<std::string, int64_t> promptDictionary_ = {{"auto", 101}};
    std::set<int64_t> langTagTokenIds_;
};

}  // namespace tessaphone
