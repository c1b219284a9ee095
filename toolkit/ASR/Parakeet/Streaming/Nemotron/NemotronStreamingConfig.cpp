/*
 * Loads a streaming model's geometry from metadata.json and checks it before use. The reading
 * constructor fills each field from the file's key when that key holds an integer, or an integer
 * array for the two cache shapes. Otherwise the field takes the value from a shared fallback
 * geometry. `validate` is a separate call that refuses values the recognizer cannot run with,
 * throwing ASRError processingFailed with the key and the offending value.
 */
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/sys/AtomicFile.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Shared/JSONIntegers.hpp"

namespace tessaphone {

namespace {

/// The 1120 ms model: the values of keys that are missing or malformed.
const NemotronStreamingConfig& fallback() {
    // Built once on first use. Only the three chunk-size fields differ from a default-constructed
    // config, so preEncodeCache stays 9 and 121 = 112 + 9 keeps the same layout as the default's
    // 233 = 224 + 9.
    static const NemotronStreamingConfig config = [] {
        NemotronStreamingConfig c;
        c.chunkMelFrames = 112;
        c.chunkMs = 1120;
        c.totalMelFrames = 121;
        return c;
    }();
    return config;
}

// Being [[noreturn]] lets the checks below call it from a bare if, with nothing after it. Every
// message has the form "metadata.json: <key> must be <rule> (got <value>)".
[[noreturn]] void refuse(const std::string& key, const std::string& rule, int64_t value) {
    throw ASRError::processingFailed("metadata.json: " + key + " must be " + rule + " (got " +
                                     std::to_string(value) + ")");
}

void requirePositive(const char* key, int64_t value) {
    if (value < 1) refuse(key, "at least 1", value);
}

// An empty shape gets its own message because it has no offending size to report.
void requireShape(const char* key, const std::vector<int64_t>& shape) {
    if (shape.empty())
        throw ASRError::processingFailed(std::string("metadata.json: ") + key + " must not be empty");
    for (const auto size : shape) {
        if (size < 1) refuse(key, "made of sizes of at least 1", size);
    }
}

}  // namespace

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& metadataFile) {
    // Errors from reading the file or parsing the JSON reach the caller unchanged; only a
    // non-object top level is turned into an ASRError here.
    const auto json = nlohmann::json::parse(platform::sys::readFile(metadataFile));
    if (!json.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");
    const auto& d = fallback();
    // Keys fall back one at a time, so a file that gives only chunk_mel_frames 56 still gets
    // total_mel_frames 121. The keys are not checked against each other here.
    sampleRate = integerMember(json, "sample_rate").value_or(d.sampleRate);
    melFeatures = integerMember(json, "mel_features").value_or(d.melFeatures);
    chunkMelFrames = integerMember(json, "chunk_mel_frames").value_or(d.chunkMelFrames);
    chunkMs = integerMember(json, "chunk_ms").value_or(d.chunkMs);
    preEncodeCache = integerMember(json, "pre_encode_cache").value_or(d.preEncodeCache);
    totalMelFrames = integerMember(json, "total_mel_frames").value_or(d.totalMelFrames);
    vocabSize = integerMember(json, "vocab_size").value_or(d.vocabSize);
    blankIdx = integerMember(json, "blank_idx").value_or(d.blankIdx);
    encoderDim = integerMember(json, "encoder_dim").value_or(d.encoderDim);
    decoderHidden = integerMember(json, "decoder_hidden").value_or(d.decoderHidden);
    decoderLayers = integerMember(json, "decoder_layers").value_or(d.decoderLayers);
    cacheChannelShape = integerArrayMember(json, "cache_channel_shape").value_or(d.cacheChannelShape);
    cacheTimeShape = integerArrayMember(json, "cache_time_shape").value_or(d.cacheTimeShape);
}

void NemotronStreamingConfig::validate() const {
    requirePositive("chunk_mel_frames", chunkMelFrames);
    // Keeps chunkSamples() = chunkMelFrames × 160 within int64. The bound is INT64_MAX / 160
    // (integer division), so any value up to it, multiplied by 160, is at most INT64_MAX.
    if (chunkMelFrames > std::numeric_limits<int64_t>::max() / samplesPerMelFrame)
        refuse("chunk_mel_frames", "at most " + std::to_string(std::numeric_limits<int64_t>::max() /
                                                               samplesPerMelFrame),
               chunkMelFrames);
    requirePositive("mel_features", melFeatures);
    requirePositive("decoder_layers", decoderLayers);
    requirePositive("decoder_hidden", decoderHidden);
    if (preEncodeCache < 0) refuse("pre_encode_cache", "at least 0", preEncodeCache);
    // The preEncodeCache kept frames lead the totalMelFrames-long encoder input, so they cannot
    // outnumber it.
    if (preEncodeCache > totalMelFrames)
        refuse("pre_encode_cache", "at most total_mel_frames (" + std::to_string(totalMelFrames) + ")",
               preEncodeCache);
    requireShape("cache_channel_shape", cacheChannelShape);
    requireShape("cache_time_shape", cacheTimeShape);
    // The decoder's token input is a 32-bit integer, so blankIdx must fit there unchanged.
    if (blankIdx < std::numeric_limits<int32_t>::min() || blankIdx > std::numeric_limits<int32_t>::max())
        refuse("blank_idx", "within 32 bits", blankIdx);
}

}  // namespace tessaphone
