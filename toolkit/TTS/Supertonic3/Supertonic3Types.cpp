/*
 * Decodes and encodes the Supertonic3 JSON formats and maps the engine's enums to and from their
 * text names. The "tts.json" configuration goes through nlohmann's to_json/from_json hooks, using
 * helper functions that demand present members and positive integers. Voice-style files are read
 * from disk, decoded into nested arrays, checked against the fixed style shapes and flattened into
 * the vectors the synthesizer takes. The quantization and voice tables near the top back the
 * platform's fromRawValue/allCases specialisations at the end of the file.
 */
#include "toolkit/TTS/Supertonic3/Supertonic3Types.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CaseMapping.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

namespace tessaphone {

namespace {

// Looks up a required key. A value that is not an object, or a missing key, throws
// std::runtime_error naming the key, and the caller's whole decode is refused.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) throw std::runtime_error("expected an object holding '" + std::string(key) + "'");
    const auto found = object.find(key);
    if (found == object.end()) throw std::runtime_error("key '" + std::string(key) + "' not found");
    return *found;
}

/// An integer member: a JSON integer, or a number without a fraction that fits.
int64_t integerMember(const nlohmann::json& object, const char* key) {
    const auto& value = member(object, key);
    if (value.is_number_integer()) {
        // An unsigned JSON integer above INT64_MAX would not survive get<int64_t>, so it is
        // refused first.
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            throw std::runtime_error("'" + std::string(key) + "' does not fit an integer");
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float is accepted only when it has no fractional part and its magnitude stays under
        // 9.2e18, short of the int64 limit: 44100.0 gives 44100 and 1.5 is refused. NaN fails the
        // trunc comparison, and infinity fails the magnitude test.
        if (std::trunc(number) == number && std::abs(number) < 9.2e18) return static_cast<int64_t>(number);
        throw std::runtime_error("'" + std::string(key) + "' is not an integer");
    }
    throw std::runtime_error("'" + std::string(key) + "' is not a number");
}

int64_t positiveMember(const nlohmann::json& object, const char* key) {
    const int64_t value = integerMember(object, key);
    // For example, "sample_rate": 0 throws "'sample_rate' must be above zero, got 0".
    if (value <= 0) throw std::runtime_error("'" + std::string(key) + "' must be above zero, got " + std::to_string(value));
    return value;
}

// The cases in declaration order. allCases hands out spans over these namespace-scope arrays,
// which live for the whole program.
constexpr std::array<Supertonic3Quantization, 3> quantizations = {
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};
constexpr std::array<Supertonic3Voice, 10> voices = {
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4, Supertonic3Voice::f5,
    Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4, Supertonic3Voice::m5};

// Concatenates the innermost rows in order (row-major), so a component of shape [1, 8, 16] becomes
// 128 floats.
std::vector<float> flatten(const std::vector<std::vector<std::vector<float>>>& data) {
    std::vector<float> values;
    for (const auto& outer : data)
        for (const auto& middle : outer) values.insert(values.end(), middle.begin(), middle.end());
    return values;
}

}  // namespace

// Writes the same four keys that from_json requires, so an encoded config decodes back to an equal
// value.
void to_json(nlohmann::json& json, const Supertonic3Config& config) {
    json = {{"ae", {{"sample_rate", config.ae.sampleRate}, {"base_chunk_size", config.ae.baseChunkSize}}},
            {"ttl", {{"chunk_compress_factor", config.ttl.chunkCompressFactor}, {"latent_dim", config.ttl.latentDim}}}};
}

void from_json(const nlohmann::json& json, Supertonic3Config& config) {
    const auto& ae = member(json, "ae");
    const auto& ttl = member(json, "ttl");
    // Decodes into a local and assigns only after all four members pass, so a failure leaves
    // `config` unchanged.
    Supertonic3Config decoded;
    decoded.ae.sampleRate = positiveMember(ae, "sample_rate");
    decoded.ae.baseChunkSize = positiveMember(ae, "base_chunk_size");
    decoded.ttl.chunkCompressFactor = positiveMember(ttl, "chunk_compress_factor");
    decoded.ttl.latentDim = positiveMember(ttl, "latent_dim");
    config = decoded;
}

Supertonic3Config Supertonic3Config::decode(std::string_view json) {
    try {
        // nlohmann's parse and type errors are rethrown as std::runtime_error with the same
        // message. The member helpers already throw std::runtime_error and pass through untouched,
        // so callers catch a single type.
        return nlohmann::json::parse(json).get<Supertonic3Config>();
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(error.what());
    }
}

std::string_view rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    // Reached only for a value outside the three enumerators, which then reads as "int8".
    return "int8";
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind) {
        // For example, aneBucketed(int4) gives "ane-int4", while fp16Dynamic names no variant.
        case Kind::dynamic: return "dyn-" + std::string(rawValue(quantization));
        case Kind::aneBucketed: return "ane-" + std::string(rawValue(quantization));
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

std::string_view rawValue(Supertonic3Voice voice) {
    static constexpr std::array<std::string_view, 10> names = {"F1", "F2", "F3", "F4", "F5",
                                                               "M1", "M2", "M3", "M4", "M5"};
    // Indexes by the enum's underlying value, so this list must follow the enum's declaration
    // order.
    return names[static_cast<size_t>(voice)];
}

std::optional<Supertonic3Voice> supertonic3VoiceNamed(std::string_view name) {
    // Upper-cases first and then matches exactly, so "m1" and "M1" both give m1, and "x1" gives
    // nothing.
    return platform::fromRawValue<Supertonic3Voice>(platform::text::uppercased(name));
}

std::string fileName(Supertonic3Voice voice) { return "voice_styles/" + std::string(rawValue(voice)) + ".json"; }

void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData::Component& component) {
    json = {{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

void from_json(const nlohmann::json& json, Supertonic3VoiceStyleData::Component& component) {
    const auto& data = member(json, "data");
    const auto& dims = member(json, "dims");
    const auto& type = member(json, "type");
    if (!type.is_string()) throw std::runtime_error("'type' is not a string");
    if (!dims.is_array()) throw std::runtime_error("'dims' is not an array");
    // Each entry of dims must be a JSON integer, so 50.0 is refused here, unlike in integerMember.
    // data must be exactly three levels of arrays holding numbers, and integers inside it are
    // converted to float.
    Supertonic3VoiceStyleData::Component decoded;
    for (const auto& dim : dims) {
        if (!dim.is_number_integer()) throw std::runtime_error("'dims' holds a value that is not an integer");
        decoded.dims.push_back(dim.get<int64_t>());
    }
    if (!data.is_array()) throw std::runtime_error("'data' is not an array");
    for (const auto& outer : data) {
        if (!outer.is_array()) throw std::runtime_error("'data' is not an array of arrays of arrays");
        auto& outerRows = decoded.data.emplace_back();
        for (const auto& middle : outer) {
            if (!middle.is_array()) throw std::runtime_error("'data' is not an array of arrays of arrays");
            auto& row = outerRows.emplace_back();
            row.reserve(middle.size());
            for (const auto& number : middle) {
                if (!number.is_number()) throw std::runtime_error("'data' holds a value that is not a number");
                row.push_back(number.get<float>());
            }
        }
    }
    decoded.type = type.get<std::string>();
    // The target is replaced only by a fully decoded component.
    component = std::move(decoded);
}

void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData& data) {
    json = {{"style_ttl", data.styleTtl}, {"style_dp", data.styleDp}};
}

void from_json(const nlohmann::json& json, Supertonic3VoiceStyleData& data) {
    data.styleTtl = member(json, "style_ttl").get<Supertonic3VoiceStyleData::Component>();
    data.styleDp = member(json, "style_dp").get<Supertonic3VoiceStyleData::Component>();
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& url) {
    std::string bytes;
    try {
        // A read failure becomes voiceStyleLoadFailed, carrying the path and the reader's message.
        bytes = platform::sys::readFile(url);
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(url.string(), error.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        // Parse, type and missing-key errors all become voiceStyleLoadFailed prefixed "decode: ",
        // which tells them apart from an unreadable file.
        data = nlohmann::json::parse(bytes).get<Supertonic3VoiceStyleData>();
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(url.string(), std::string("decode: ") + error.what());
    }
    const std::vector<int64_t> ttlShape = {1, Supertonic3Constants::ttlStyleTokens, Supertonic3Constants::ttlStyleDim};
    const std::vector<int64_t> dpShape = {1, Supertonic3Constants::dpStyleTokens, Supertonic3Constants::dpStyleDim};
    // Only the dims arrays are compared with the expected shapes, and the error carries both the
    // expected and the found dims.
    if (data.styleTtl.dims != ttlShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
    if (data.styleDp.dims != dpShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);
    Supertonic3VoiceStyle style;
    // The name is the file stem, so ".../voice_styles/M1.json" gives "M1".
    style.name = url.stem().string();
    style.ttlValues = flatten(data.styleTtl.data);
    style.ttlDims = data.styleTtl.dims;
    style.dpValues = flatten(data.styleDp.data);
    style.dpDims = data.styleDp.dims;
    return style;
}

}  // namespace tessaphone

template <>
std::optional<tessaphone::Supertonic3Quantization> platform::fromRawValue<tessaphone::Supertonic3Quantization>(
    std::string_view raw) {
    // Linear search comparing raw values exactly.
    for (const auto q : tessaphone::quantizations)
        if (tessaphone::rawValue(q) == raw) return q;
    return std::nullopt;
}

template <>
std::span<const tessaphone::Supertonic3Quantization> platform::allCases<tessaphone::Supertonic3Quantization>() {
    return tessaphone::quantizations;
}

template <>
std::optional<tessaphone::Supertonic3Voice> platform::fromRawValue<tessaphone::Supertonic3Voice>(std::string_view raw) {
    // Case-sensitive: "m1" gives nothing here, unlike supertonic3VoiceNamed.
    for (const auto voice : tessaphone::voices)
        if (tessaphone::rawValue(voice) == raw) return voice;
    return std::nullopt;
}

template <>
std::span<const tessaphone::Supertonic3Voice> platform::allCases<tessaphone::Supertonic3Voice>() {
    return tessaphone::voices;
}
