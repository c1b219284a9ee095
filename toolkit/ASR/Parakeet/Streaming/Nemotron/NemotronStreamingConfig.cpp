#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/sys/AtomicFile.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"

namespace tessaphone {

namespace {

/// The 1120 ms model: the values of keys that are missing or malformed.
const NemotronStreamingConfig& fallback() {
    static const NemotronStreamingConfig config = [] {
        NemotronStreamingConfig c;
        c.chunkMelFrames = 112;
        c.chunkMs = 1120;
        c.totalMelFrames = 121;
        return c;
    }();
    return config;
}

bool isInteger(const nlohmann::json& value) {
    return value.is_number_integer() &&
           (!value.is_number_unsigned() ||
            value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

int64_t integer(const nlohmann::json& object, const char* key, int64_t otherwise) {
    const auto found = object.find(key);
    if (found == object.end() || !isInteger(*found)) return otherwise;
    return found->get<int64_t>();
}

std::vector<int64_t> shape(const nlohmann::json& object, const char* key, const std::vector<int64_t>& otherwise) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return otherwise;
    std::vector<int64_t> result;
    for (const auto& element : *found) {
        if (!isInteger(element)) return otherwise;
        result.push_back(element.get<int64_t>());
    }
    return result;
}

[[noreturn]] void refuse(const std::string& key, const std::string& rule, int64_t value) {
    throw ASRError::processingFailed("metadata.json: " + key + " must be " + rule + " (got " +
                                     std::to_string(value) + ")");
}

void requirePositive(const char* key, int64_t value) {
    if (value < 1) refuse(key, "at least 1", value);
}

void requireShape(const char* key, const std::vector<int64_t>& shape) {
    if (shape.empty())
        throw ASRError::processingFailed(std::string("metadata.json: ") + key + " must not be empty");
    for (const auto size : shape) {
        if (size < 1) refuse(key, "made of sizes of at least 1", size);
    }
}

}  // namespace

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& metadataFile) {
    const auto json = nlohmann::json::parse(platform::sys::readFile(metadataFile));
    if (!json.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");
    const auto& d = fallback();
    sampleRate = integer(json, "sample_rate", d.sampleRate);
    melFeatures = integer(json, "mel_features", d.melFeatures);
    chunkMelFrames = integer(json, "chunk_mel_frames", d.chunkMelFrames);
    chunkMs = integer(json, "chunk_ms", d.chunkMs);
    preEncodeCache = integer(json, "pre_encode_cache", d.preEncodeCache);
    totalMelFrames = integer(json, "total_mel_frames", d.totalMelFrames);
    vocabSize = integer(json, "vocab_size", d.vocabSize);
    blankIdx = integer(json, "blank_idx", d.blankIdx);
    encoderDim = integer(json, "encoder_dim", d.encoderDim);
    decoderHidden = integer(json, "decoder_hidden", d.decoderHidden);
    decoderLayers = integer(json, "decoder_layers", d.decoderLayers);
    cacheChannelShape = shape(json, "cache_channel_shape", d.cacheChannelShape);
    cacheTimeShape = shape(json, "cache_time_shape", d.cacheTimeShape);
}

void NemotronStreamingConfig::validate() const {
    requirePositive("chunk_mel_frames", chunkMelFrames);
    if (chunkMelFrames > std::numeric_limits<int64_t>::max() / samplesPerMelFrame)
        refuse("chunk_mel_frames", "at most " + std::to_string(std::numeric_limits<int64_t>::max() /
                                                               samplesPerMelFrame),
               chunkMelFrames);
    requirePositive("mel_features", melFeatures);
    requirePositive("decoder_layers", decoderLayers);
    requirePositive("decoder_hidden", decoderHidden);
    if (preEncodeCache < 0) refuse("pre_encode_cache", "at least 0", preEncodeCache);
    if (preEncodeCache > totalMelFrames)
        refuse("pre_encode_cache", "at most total_mel_frames (" + std::to_string(totalMelFrames) + ")",
               preEncodeCache);
    requireShape("cache_channel_shape", cacheChannelShape);
    requireShape("cache_time_shape", cacheTimeShape);
    if (blankIdx < std::numeric_limits<int32_t>::min() || blankIdx > std::numeric_limits<int32_t>::max())
        refuse("blank_idx", "within 32 bits", blankIdx);
}

}  // namespace tessaphone
