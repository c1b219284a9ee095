#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/sys/RawValue.hpp"

/// The Supertonic3 engine's value types: the model configuration "tts.json", the vector-estimator
/// options with their download variants, the ten preset voices and the voice-style files.
namespace tessaphone {

/// The model configuration. Decoding requires the six members "ae" {"sample_rate",
/// "base_chunk_size"} and "ttl" {"chunk_compress_factor", "latent_dim"} as integers; other members
/// are ignored. Values of zero or below are refused as well: the sampler divides by them.
struct Supertonic3Config {
    struct AEConfig {
        int64_t sampleRate = 44100;
        int64_t baseChunkSize = 512;
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        int64_t chunkCompressFactor = 6;
        int64_t latentDim = 24;
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    bool operator==(const Supertonic3Config&) const = default;

    /// ae {44100, 512}, ttl {6, 24}.
    static Supertonic3Config defaults() { return {}; }
    /// Decodes a "tts.json" text; throws std::runtime_error with the reason.
    static Supertonic3Config decode(std::string_view json);
};

void to_json(nlohmann::json& json, const Supertonic3Config& config);
void from_json(const nlohmann::json& json, Supertonic3Config& config);

/// Weight precision of a vector-estimator variant.
enum class Supertonic3Quantization { int8, int6, int4 };
std::string_view rawValue(Supertonic3Quantization quantization);

/// Which vector-estimator model runs: a flexible-length quantized one, the fixed-length bucket models
/// (128, 256, 512 latent frames) of one quantization, or the flexible half-precision one.
struct Supertonic3VectorEstimator {
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    Kind kind = Kind::aneBucketed;
    /// Meaningful for `dynamic` and `aneBucketed` only (int8 for `fp16Dynamic`, so equality holds).
    Supertonic3Quantization quantization = Supertonic3Quantization::int4;

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int8}; }
    /// The engine's standard option, aneBucketed(int4).
    static Supertonic3VectorEstimator defaultOption() { return aneBucketed(Supertonic3Quantization::int4); }

    /// "dyn-<q>", "ane-<q>", or nothing for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;

    bool operator==(const Supertonic3VectorEstimator&) const = default;
};

/// The ten preset voices; raw values "F1" ... "F5", "M1" ... "M5".
enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };
std::string_view rawValue(Supertonic3Voice voice);
/// The voice of a name in any case ("m1" gives m1), or nothing.
std::optional<Supertonic3Voice> supertonic3VoiceNamed(std::string_view name);
/// m1.
inline constexpr Supertonic3Voice supertonic3DefaultVoice = Supertonic3Voice::m1;
/// "voice_styles/<raw value>.json".
std::string fileName(Supertonic3Voice voice);

/// A voice-style file as written: "style_ttl" and "style_dp", each {"data", "dims", "type"}.
struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<int64_t> dims;
        std::string type;
    };
    Component styleTtl;
    Component styleDp;
};

void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData::Component& component);
void from_json(const nlohmann::json& json, Supertonic3VoiceStyleData::Component& component);
void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData& data);
void from_json(const nlohmann::json& json, Supertonic3VoiceStyleData& data);

/// A loaded voice style, ready for the synthesizer.
struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<int64_t> dpDims;

    /// Reads a style file; throws Supertonic3Error voiceStyleLoadFailed (unreadable, or "decode: ..."
    /// when it does not decode) or voiceStyleShapeMismatch (dims other than [1, 50, 256] / [1, 8, 16]).
    static Supertonic3VoiceStyle load(const std::filesystem::path& url);
};

}  // namespace tessaphone

template <>
std::optional<tessaphone::Supertonic3Quantization> platform::fromRawValue<tessaphone::Supertonic3Quantization>(
    std::string_view raw);
template <>
std::span<const tessaphone::Supertonic3Quantization> platform::allCases<tessaphone::Supertonic3Quantization>();
/// Exact (upper-case) match.
template <>
std::optional<tessaphone::Supertonic3Voice> platform::fromRawValue<tessaphone::Supertonic3Voice>(std::string_view raw);
template <>
std::span<const tessaphone::Supertonic3Voice> platform::allCases<tessaphone::Supertonic3Voice>();
