/*
 * Loads and checks a small-model pack. arch.json and pocket_state.json are parsed by a strict JSON
 * decoder and checked for consistency. Then the raw float tables and tokenizer under constants_bin
 * are read, with sizes derived from the decoded arch. Voices come in two forms, both read from
 * safetensors: per-layer key/value cache snapshots in constants_bin and conditioning embeddings
 * under voices. In each, the dtype, shape and byte range are checked against the arch before any
 * bytes are copied. A separate table maps each model to its raw name, repository folder and
 * default voice, and resolves names that users type.
 */
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallConstants.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/ml/MLMultiArray.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {

using platform::ml::formatShape;

namespace {

using LoadError = RuvediDevConstantsLoader::LoadError;
using Json = nlohmann::json;

// One row per model: raw is the pack name, family the repository folder prefix ending in '/', and
// voice the default voice name.
struct ModelRow {
    RuvediDevSmallModel model;
    std::string_view raw;
    std::string_view family;
    std::string_view voice;
};

// Each model appears once; adding a model means adding a row here and a case in modelCases, and
// raising both array sizes.
constexpr std::array<ModelRow, 7> modelRows = {{
    {RuvediDevSmallModel::english18m, "english_18m_2026-10", "v3/", "alba"},
    {RuvediDevSmallModel::english18mRefl, "english_18m_refl_2026-10", "v3/", "alba"},
    {RuvediDevSmallModel::english7m, "english_7m_2026-10", "v3/", "alba"},
    {RuvediDevSmallModel::english7mRefl, "english_7m_refl_2026-10", "v3/", "alba"},
    {RuvediDevSmallModel::english2m, "english_2m_2026-10", "v3/", "alba"},
    {RuvediDevSmallModel::english2mRefl, "english_2m_refl_2026-10", "v3/", "alba"},
    {RuvediDevSmallModel::kestrom31m, "kestrom-31m-en", "kestrom/", "default"},
}};

// Same seven models in the same order as modelRows; this is the order allCases reports.
constexpr std::array<RuvediDevSmallModel, 7> modelCases = {
    RuvediDevSmallModel::english18m, RuvediDevSmallModel::english18mRefl, RuvediDevSmallModel::english7m,
    RuvediDevSmallModel::english7mRefl, RuvediDevSmallModel::english2m, RuvediDevSmallModel::english2mRefl,
    RuvediDevSmallModel::kestrom31m};

constexpr std::array<RuvediDevSmallMimiPrecision, 2> precisionCases = {RuvediDevSmallMimiPrecision::fp32,
                                                                       RuvediDevSmallMimiPrecision::fp16Fused};

// Linear scan; a value not in the table falls back to the first row, so rawValue, repoSubdirectory
// and defaultVoice never throw.
const ModelRow& rowOf(RuvediDevSmallModel model) {
    for (const auto& row : modelRows) {
        if (row.model == model) return row;
    }
    return modelRows.front();
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127; only ASCII letters are
// changed in the default locale.
std::string lowercased(std::string_view text) {
    std::string result(text);
    for (auto& character : result) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return result;
}

// ---- JSON decoding ---------------------------------------------------------------------------

class Decoder {
public:
    // Keeps a reference to the JSON object, so the object must outlive the decoder; the file name
    // prefixes every error message.
    Decoder(const Json& object, std::string_view file) : object_(object), file_(file) {}

    // Treats a missing key and an explicit null alike: an optional key yields nullptr, a required
    // one throws "key 'x' not found".
    const Json* find(const char* key, bool optional) const {
        const auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) {
            if (optional) return nullptr;
            throw RuvediDevSmallDecodingError(file_ + ": key '" + key + "' not found");
        }
        return &*found;
    }
    [[noreturn]] void mismatch(const char* key, const char* type) const {
        throw RuvediDevSmallDecodingError(file_ + ": key '" + key + "' is not " + type);
    }

    // Accepts a JSON integer that fits int64, or a float with an integral value. For example, 4
    // and 4.0 give 4, while 4.5 and the unsigned value 2^63 are rejected as not an integer.
    std::optional<int64_t> integer(const char* key, bool optional = false) const {
        const Json* value = find(key, optional);
        if (!value) return std::nullopt;
        if (value->is_number_integer() && !(value->is_number_unsigned() &&
                                            value->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))) {
            return value->get<int64_t>();
        }
        if (value->is_number_float()) {
            const double number = value->get<double>();
            // 9.2e18 stays below 2^63 (about 9.223e18), so the cast to int64_t cannot overflow.
            if (number == std::trunc(number) && std::abs(number) < 9.2e18) return static_cast<int64_t>(number);
        }
        mismatch(key, "an integer");
    }
    // Any JSON number is accepted, with integers widened to double.
    std::optional<double> number(const char* key, bool optional = false) const {
        const Json* value = find(key, optional);
        if (!value) return std::nullopt;
        if (!value->is_number()) mismatch(key, "a number");
        return value->get<double>();
    }
    std::optional<std::string> string(const char* key, bool optional = false) const {
        const Json* value = find(key, optional);
        if (!value) return std::nullopt;
        if (!value->is_string()) mismatch(key, "a string");
        return value->get<std::string>();
    }
    std::optional<bool> boolean(const char* key, bool optional = false) const {
        const Json* value = find(key, optional);
        if (!value) return std::nullopt;
        if (!value->is_boolean()) mismatch(key, "a boolean");
        return value->get<bool>();
    }
    // A required object of name-to-dimension lists. For example, {"x":[1,2]} gives x→[1,2]. Unlike
    // integer(), a dimension written as 2.0 is rejected.
    std::map<std::string, std::vector<int64_t>> shapes(const char* key) const {
        const Json* value = find(key, false);
        if (!value->is_object()) mismatch(key, "an object of shapes");
        std::map<std::string, std::vector<int64_t>> result;
        for (const auto& [name, shape] : value->items()) {
            if (!shape.is_array()) mismatch(key, "an object of shapes");
            std::vector<int64_t> dimensions;
            for (const auto& dimension : shape) {
                if (!dimension.is_number_integer()) mismatch(key, "an object of shapes");
                dimensions.push_back(dimension.get<int64_t>());
            }
            result.emplace(name, std::move(dimensions));
        }
        return result;
    }

private:
    const Json& object_;
    std::string file_;
};

// Parser exceptions are rethrown as decoding errors carrying the file name, and a top level that
// is not an object is refused.
Json parseObject(std::string_view text, std::string_view file) {
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& error) {
        throw RuvediDevSmallDecodingError(std::string(file) + ": " + error.what());
    }
    if (!json.is_object()) throw RuvediDevSmallDecodingError(std::string(file) + ": not a JSON object");
    return json;
}

// Copies raw bytes in host byte order; the caller must ensure bytes holds at least count × 4
// bytes, and a count of 0 copies nothing.
std::vector<float> floatsOf(std::string_view bytes, std::size_t count) {
    std::vector<float> values(count);
    if (count > 0) std::memcpy(values.data(), bytes.data(), count * sizeof(float));
    return values;
}

// The file must exist and hold exactly expected floats; a trailing partial float is dropped by the
// division, so 4098 bytes count as 1024 floats.
std::vector<float> exactTable(const std::filesystem::path& file, int64_t expected) {
    const std::string name = file.filename().string();
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(name);
    const std::string bytes = platform::sys::readFile(file);
    const auto actual = static_cast<int64_t>(bytes.size() / 4);
    if (actual != expected) throw LoadError::invalidSize(name, expected, actual);
    return floatsOf(bytes, bytes.size() / 4);
}

// Does not check that the file exists itself, so its caller does. The file needs at least one
// float and a whole number of rows: with rowSize 256, 1024 floats (4 rows) pass and 1000 fail.
std::vector<float> rowsTable(const std::filesystem::path& file, int64_t rowSize) {
    const std::string name = file.filename().string();
    const std::string bytes = platform::sys::readFile(file);
    // Fewer than four bytes is reported as an actual size of 0.
    if (bytes.size() < 4) throw LoadError::invalidSize(name, rowSize, 0);
    const auto count = static_cast<int64_t>(bytes.size() / 4);
    if (count % rowSize != 0) throw LoadError::invalidSize(name, rowSize, count);
    return floatsOf(bytes, bytes.size() / 4);
}

// Always throws processingFailed, naming the offending arch.json field.
[[noreturn]] void inconsistentArch(const char* field) {
    throw RuvediDEVError::processingFailed(std::string("arch.json is inconsistent: ") + field);
}

/// Widths the engine divides by or sizes buffers from must be positive, and the fade length finite.
void checkArch(const RuvediDevSmallArch& arch) {
    const std::pair<const char*, int64_t> positive[] = {
        {"d_model", arch.dModel},         {"text_vocab", arch.textVocab},     {"ldim", arch.ldim},
        {"frame_size", arch.frameSize},   {"sample_rate", arch.sampleRate},   {"num_kv_heads", arch.numKvHeads},
        {"head_dim", arch.headDim},
    };
    for (const auto& [field, value] : positive) {
        if (value < 1) inconsistentArch(field);
    }
    // Zero layers is allowed; only a negative count is refused.
    if (arch.numLayers < 0) inconsistentArch("num_layers");
    // Checked only when fade_in_ms is present; an absent value is fine.
    if (arch.fadeInMs && !std::isfinite(*arch.fadeInMs)) inconsistentArch("fade_in_ms");
}

// Removes every '/', so the name becomes a single path component: "v3/alba" becomes "v3alba".
std::string withoutSlashes(std::string_view name) {
    std::string clean;
    for (const char character : name) {
        if (character != '/') clean += character;
    }
    return clean;
}

// Checks the count against size minus offset rather than adding offset and count, so the sum
// cannot overflow. With a size of 100, offset 96 and count 8, the 8 exceeds the 4 bytes left and
// fails.
bool liesWithin(const RuvediDevConstantsLoader::SafetensorsTensor& tensor, std::size_t fileSize) {
    return tensor.byteOffset >= 0 && tensor.byteCount >= 0 &&
           tensor.byteOffset <= static_cast<int64_t>(fileSize) &&
           tensor.byteCount <= static_cast<int64_t>(fileSize) - tensor.byteOffset;
}

/// a × b with nothing when it leaves the positive Int range.
std::optional<int64_t> checkedProduct(std::initializer_list<int64_t> factors) {
    // Starts from 1, so an empty list gives 1. A zero factor gives 0, and any negative factor or
    // overflow gives nothing; for example {8, 2^61} overflows.
    int64_t product = 1;
    for (const int64_t factor : factors) {
        if (factor < 0) return std::nullopt;
        if (__builtin_mul_overflow(product, factor, &product)) return std::nullopt;
    }
    return product;
}

}  // namespace

std::string_view rawValue(RuvediDevSmallModel model) { return rowOf(model).raw; }

// Joins the family prefix and raw name, so kestrom31m gives "kestrom/kestrom-31m-en".
std::string repoSubdirectory(RuvediDevSmallModel model) {
    const auto& row = rowOf(model);
    return std::string(row.family) + std::string(row.raw);
}

std::string_view defaultVoice(RuvediDevSmallModel model) { return rowOf(model).voice; }

// Lowercases, tries the raw names first, then swaps '_' for '-' and tries the aliases. For
// example, "English_7M" becomes "english_7m", misses the raw names, then becomes "english-7m" and
// matches english7m.
std::optional<RuvediDevSmallModel> smallModelNamed(std::string_view name) {
    std::string lower = lowercased(name);
    for (const auto& row : modelRows) {
        if (row.raw == lower) return row.model;
    }
    // Done after the raw check because the raw names contain underscores that the swap would
    // destroy.
    std::replace(lower.begin(), lower.end(), '_', '-');
    static const std::pair<std::string_view, RuvediDevSmallModel> aliases[] = {
        {"18m", RuvediDevSmallModel::english18m},
        {"english-18m", RuvediDevSmallModel::english18m},
        {"18m-refl", RuvediDevSmallModel::english18mRefl},
        {"english-18m-refl", RuvediDevSmallModel::english18mRefl},
        {"7m", RuvediDevSmallModel::english7m},
        {"english-7m", RuvediDevSmallModel::english7m},
        {"7m-refl", RuvediDevSmallModel::english7mRefl},
        {"english-7m-refl", RuvediDevSmallModel::english7mRefl},
        {"2m", RuvediDevSmallModel::english2m},
        {"english-2m", RuvediDevSmallModel::english2m},
        {"2m-refl", RuvediDevSmallModel::english2mRefl},
        {"english-2m-refl", RuvediDevSmallModel::english2mRefl},
        {"kestrom", RuvediDevSmallModel::kestrom31m},
        {"kestrom-31m", RuvediDevSmallModel::kestrom31m},
        {"kestrom31m", RuvediDevSmallModel::kestrom31m},
        {"kestrom-31m-en", RuvediDevSmallModel::kestrom31m},
    };
    for (const auto& [alias, model] : aliases) {
        if (alias == lower) return model;
    }
    return std::nullopt;
}

std::string_view rawValue(RuvediDevSmallMimiPrecision precision) {
    // Any value other than fp32 reports "fp16-fused".
    return precision == RuvediDevSmallMimiPrecision::fp32 ? "fp32" : "fp16-fused";
}

// ---- arch.json -------------------------------------------------------------------------------

RuvediDevSmallArch RuvediDevSmallArch::decode(std::string_view json) {
    // Required keys throw through the decoder, so the dereferences below never see an empty
    // optional; text_rank, eos_tail_extra and the three fade keys stay empty when missing or null.
    const Json object = parseObject(json, "arch.json");
    const Decoder d(object, "arch.json");
    RuvediDevSmallArch arch;
    arch.modelId = *d.string("model_id");
    arch.dModel = *d.integer("d_model");
    arch.numLayers = *d.integer("num_layers");
    arch.numHeads = *d.integer("num_heads");
    arch.numKvHeads = *d.integer("num_kv_heads");
    arch.headDim = *d.integer("head_dim");
    arch.attnDim = *d.integer("attn_dim");
    arch.kvDim = *d.integer("kv_dim");
    arch.ffDim = *d.integer("ff_dim");
    arch.zDim = *d.integer("z_dim");
    arch.ldim = *d.integer("ldim");
    arch.flowType = *d.string("flow_type");
    arch.ropeMaxPeriod = *d.number("rope_max_period");
    // Read as double and narrowed to float for the stored field.
    arch.eosThreshold = static_cast<float>(*d.number("eos_threshold"));
    arch.temperature = static_cast<float>(*d.number("temperature"));
    arch.minFramesBeforeEos = *d.integer("min_frames_before_eos");
    arch.textVocab = *d.integer("text_vocab");
    arch.textRank = d.integer("text_rank", true);
    arch.insertBosBeforeVoice = *d.boolean("insert_bos_before_voice");
    arch.sampleRate = *d.integer("sample_rate");
    arch.frameSize = *d.integer("frame_size");
    arch.upsampleStride = *d.integer("upsample_stride");
    arch.mimiDecoderDim = *d.integer("mimi_decoder_dim");
    arch.mimiDecoderLayers = *d.integer("mimi_decoder_layers");
    arch.mimiDecoderHeads = *d.integer("mimi_decoder_heads");
    arch.mimiDecoderHeadDim = *d.integer("mimi_decoder_head_dim");
    arch.mimiDecoderContext = *d.integer("mimi_decoder_context");
    arch.eosTailExtra = d.integer("eos_tail_extra", true);
    arch.fadeIn = d.boolean("fade_in", true);
    arch.fadeInMs = d.number("fade_in_ms", true);
    arch.fadeInShape = d.string("fade_in_shape", true);
    return arch;
}

// Writes the same keys that decode reads and omits empty optional fields, so decoding the output
// gives back the same field values.
std::string RuvediDevSmallArch::encode() const {
    Json json = Json::object();
    json["model_id"] = modelId;
    json["d_model"] = dModel;
    json["num_layers"] = numLayers;
    json["num_heads"] = numHeads;
    json["num_kv_heads"] = numKvHeads;
    json["head_dim"] = headDim;
    json["attn_dim"] = attnDim;
    json["kv_dim"] = kvDim;
    json["ff_dim"] = ffDim;
    json["z_dim"] = zDim;
    json["ldim"] = ldim;
    json["flow_type"] = flowType;
    json["rope_max_period"] = ropeMaxPeriod;
    json["eos_threshold"] = eosThreshold;
    json["temperature"] = temperature;
    json["min_frames_before_eos"] = minFramesBeforeEos;
    json["text_vocab"] = textVocab;
    if (textRank) json["text_rank"] = *textRank;
    json["insert_bos_before_voice"] = insertBosBeforeVoice;
    json["sample_rate"] = sampleRate;
    json["frame_size"] = frameSize;
    json["upsample_stride"] = upsampleStride;
    json["mimi_decoder_dim"] = mimiDecoderDim;
    json["mimi_decoder_layers"] = mimiDecoderLayers;
    json["mimi_decoder_heads"] = mimiDecoderHeads;
    json["mimi_decoder_head_dim"] = mimiDecoderHeadDim;
    json["mimi_decoder_context"] = mimiDecoderContext;
    if (eosTailExtra) json["eos_tail_extra"] = *eosTailExtra;
    if (fadeIn) json["fade_in"] = *fadeIn;
    if (fadeInMs) json["fade_in_ms"] = *fadeInMs;
    if (fadeInShape) json["fade_in_shape"] = *fadeInShape;
    return json.dump();
}

// A missing file is modelNotFound, bad JSON is a decoding error, and a decoded but invalid arch
// fails in checkArch.
RuvediDevSmallArch RuvediDevSmallArch::load(const std::filesystem::path& pack) {
    const auto file = pack / "arch.json";
    if (!std::filesystem::exists(file)) throw RuvediDEVError::modelNotFound("arch.json missing in " + pack.string());
    auto arch = decode(platform::sys::readFile(file));
    checkArch(arch);
    return arch;
}

// Empty unless fade_in is true and fade_in_ms is above 0; a NaN fails that test. The length is ms
// × rate / 1000 samples, capped at frameSize and truncated: 5 ms at 24000 Hz gives 120 samples.
std::vector<float> RuvediDevSmallArch::fadeInRamp() const {
    if (fadeIn != true || !fadeInMs || !(*fadeInMs > 0)) return {};
    const double samples = *fadeInMs * static_cast<double>(sampleRate) / 1000.0;
    // Compared in double first, so a huge fade cannot overflow the conversion.
    const int64_t n = samples >= static_cast<double>(frameSize) ? frameSize : static_cast<int64_t>(samples);
    // A fade shorter than one sample gives no ramp; for example, 0.01 ms at 24000 Hz is 0.24
    // samples, truncated to 0.
    if (n < 1) return {};
    std::vector<float> ramp(static_cast<std::size_t>(n));
    // Only the exact string "cosine" selects the cosine shape; any other or missing shape is
    // linear.
    const bool cosine = fadeInShape == std::optional<std::string>("cosine");
    const float pi = 3.1415925f;
    for (int64_t i = 0; i < n; ++i) {
        // t runs from 0 up to (n−1)/n, so the last ramp value stays below 1.
        const float t = static_cast<float>(i) / static_cast<float>(n);
        ramp[static_cast<std::size_t>(i)] = cosine ? (1.0f - std::cos(t * pi)) * 0.5f : t;
    }
    return ramp;
}

// ---- pocket_state.json -----------------------------------------------------------------------

RuvediDevSmallStateInfo RuvediDevSmallStateInfo::decode(std::string_view json) {
    const Json object = parseObject(json, "pocket_state.json");
    const Decoder d(object, "pocket_state.json");
    RuvediDevSmallStateInfo info;
    // functions is required and must be an array whose every element is a string.
    const Json* functions = d.find("functions", false);
    if (!functions->is_array()) d.mismatch("functions", "a list of strings");
    for (const auto& name : *functions) {
        if (!name.is_string()) d.mismatch("functions", "a list of strings");
        info.functions.push_back(name.get<std::string>());
    }
    info.kvCacheLen = *d.integer("kv_cache_len");
    info.condPrefillTMax = *d.integer("cond_prefill_t_max");
    info.mimiPhases = *d.integer("mimi_phases");
    info.mimiCapacity = *d.integer("mimi_capacity");
    info.mimiTokensPerFrame = *d.integer("mimi_tokens_per_frame");
    info.mimiConvIO = d.shapes("mimi_conv_io");
    info.mimiState = d.shapes("mimi_state");
    return info;
}

// Capacity must be a whole number of frames, and the phase count must be twice that frame count.
// For example, capacity 12 with 3 tokens per frame gives 4 frames, so phases must be 8.
void RuvediDevSmallStateInfo::validate() const {
    const bool consistent = mimiTokensPerFrame >= 1 && mimiCapacity % mimiTokensPerFrame == 0 &&
                            mimiPhases == 2 * (mimiCapacity / mimiTokensPerFrame) && kvCacheLen >= 1 &&
                            condPrefillTMax >= 1 && mimiCapacity >= mimiTokensPerFrame;
    if (!consistent) {
        throw RuvediDEVError::processingFailed(
            "pocket_state.json is inconsistent: capacity " + std::to_string(mimiCapacity) + ", tokens/frame " +
            std::to_string(mimiTokensPerFrame) + ", phases " + std::to_string(mimiPhases) + ", L " +
            std::to_string(kvCacheLen));
    }
}

RuvediDevSmallStateInfo RuvediDevSmallStateInfo::load(const std::filesystem::path& pack) {
    const auto file = pack / "pocket_state.json";
    if (!std::filesystem::exists(file)) {
        throw RuvediDEVError::modelNotFound("pocket_state.json missing in " + pack.string());
    }
    auto info = decode(platform::sys::readFile(file));
    info.validate();
    return info;
}

// An exact, case-sensitive match on the function name.
bool RuvediDevSmallStateInfo::hasFusedGenerateDecode() const {
    return std::find(functions.begin(), functions.end(), "generate_decode") != functions.end();
}

// p is capacity / tokens per frame, kept at least 1 so unvalidated data cannot divide by zero.
// Frames below p map to themselves, with negatives going to 0, and later frames cycle through p to
// 2p−1. With p=4, frames 0–3 give 0–3, frame 7 gives 7, and frame 8 gives 4.
int64_t RuvediDevSmallStateInfo::mimiPhase(int64_t frame) const {
    const int64_t p = std::max<int64_t>(1, mimiCapacity / std::max<int64_t>(1, mimiTokensPerFrame));
    if (frame < p) return std::max<int64_t>(0, frame);
    return p + frame % p;
}

// ---- the pack ----------------------------------------------------------------------------------

RuvediDevSmallConstants RuvediDevSmallConstants::load(const std::filesystem::path& pack) {
    // Each of these throws modelNotFound when its file is absent, before any table is read.
    auto arch = RuvediDevSmallArch::load(pack);
    auto state = RuvediDevSmallStateInfo::load(pack);
    // The cache buffers the engine allocates: kvCacheLen x heads x width per layer.
    if (!checkedProduct({state.kvCacheLen, arch.numKvHeads, arch.headDim, std::max<int64_t>(1, arch.numLayers), 8})) {
        inconsistentArch("num_kv_heads");
    }
    const auto constants = pack / "constants_bin";
    // The BOS embedding must hold exactly ldim floats.
    auto bos = exactTable(constants / "bos_emb.bin", arch.ldim);
    // Overflow of vocab × width is caught before it becomes the expected float count.
    const auto tableSize = checkedProduct({arch.textVocab, arch.dModel});
    if (!tableSize) inconsistentArch("text_vocab");
    auto table = exactTable(constants / "text_embed_table.bin", *tableSize);
    std::vector<float> bosBeforeVoice;
    // Both files are optional; when absent, the field stays an empty vector.
    if (std::filesystem::exists(constants / "bos_before_voice.bin")) {
        bosBeforeVoice = exactTable(constants / "bos_before_voice.bin", arch.dModel);
    }
    std::vector<float> speakerProjWeight;
    if (std::filesystem::exists(constants / "speaker_proj_weight.bin")) {
        // Any whole number of rows of width dModel is accepted here.
        speakerProjWeight = rowsTable(constants / "speaker_proj_weight.bin", arch.dModel);
    }
    const auto tokenizerFile = constants / "tokenizer.model";
    if (!std::filesystem::exists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
    const std::string tokenizerBytes = platform::sys::readFile(tokenizerFile);
    SentencePieceTokenizer tokenizer(
        std::span(reinterpret_cast<const uint8_t*>(tokenizerBytes.data()), tokenizerBytes.size()));
    // The braces initialize fields in declaration order, so this list must follow the order of
    // RuvediDevSmallConstants' members; the two folders are kept for voice lookups.
    return {std::move(arch),          std::move(state),  std::move(bos),
            std::move(table),         std::move(tokenizer), std::move(bosBeforeVoice),
            std::move(speakerProjWeight), constants,     pack / "voices"};
}

// Gives tokens.size() × dModel floats, row by row. It relies on the table having exactly vocab ×
// dModel floats, which load ensures.
std::vector<float> RuvediDevSmallConstants::embed(std::span<const int64_t> tokens) const {
    std::vector<float> result;
    const auto width = static_cast<std::size_t>(arch.dModel);
    result.reserve(tokens.size() * width);
    for (const int64_t token : tokens) {
        // Clamping keeps reads inside the table: with vocab 100, token −3 reads row 0 and token
        // 250 reads row 99.
        const int64_t id = std::clamp<int64_t>(token, 0, arch.textVocab - 1);
        const auto begin = textEmbedTable.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(id) * width);
        result.insert(result.end(), begin, begin + static_cast<std::ptrdiff_t>(width));
    }
    return result;
}

// ---- voices ------------------------------------------------------------------------------------

std::vector<std::string> RuvediDevSmallConstants::voiceNames() const {
    // Collects the .safetensors base names from both folders; the set sorts them and removes
    // duplicates, and a folder that cannot be opened is skipped.
    std::set<std::string> names;
    const std::string suffix = ".safetensors";
    for (const auto& folder : {constantsBinDirectory, voicesDirectory}) {
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, error);
        if (error) continue;
        for (const auto& entry : entries) {
            const std::string file = entry.path().filename().string();
            // The length check excludes a file named only ".safetensors", which would give an
            // empty name.
            if (file.size() > suffix.size() && file.ends_with(suffix)) {
                names.insert(file.substr(0, file.size() - suffix.size()));
            }
        }
    }
    return {names.begin(), names.end()};
}

// Looks only in constants_bin, not in voices.
bool RuvediDevSmallConstants::hasKVSnapshot(std::string_view name) const {
    return std::filesystem::exists(constantsBinDirectory / (withoutSlashes(name) + ".safetensors"));
}

// Reads, for each layer, an F32 cache of shape [2,1,n,heads,headDim] and an I64 offset equal to n,
// splitting the cache into its first half as K and second half as V.
RuvediDevSmallVoice RuvediDevSmallConstants::loadVoice(std::string_view name) const {
    const std::string clean = withoutSlashes(name);
    const std::string fileName = clean + ".safetensors";
    const auto file = constantsBinDirectory / fileName;
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(fileName);
    const std::string data = platform::sys::readFile(file);
    const auto tensors = RuvediDevConstantsLoader::parseSafetensors(data, clean);
    RuvediDevSmallVoice voice{clean, {}, {}, 0};
    int64_t firstLength = 0;
    // With zero layers, the loop never runs and the voice has no layers and promptLength 0.
    for (int64_t layer = 0; layer < arch.numLayers; ++layer) {
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        const auto cache = tensors.find(prefix + "cache");
        const auto offset = tensors.find(prefix + "offset");
        if (cache == tensors.end() || offset == tensors.end()) {
            throw LoadError::malformed(fileName + ": missing layer " + std::to_string(layer));
        }
        const auto& shape = cache->second.shape;
        if (cache->second.dtype != "F32" || shape.size() != 5 || shape[0] != 2 || shape[1] != 1 ||
            shape[3] != arch.numKvHeads || shape[4] != arch.headDim) {
            throw LoadError::malformed(fileName + ": layer " + std::to_string(layer) + " cache shape " +
                                       formatShape(shape) + " does not match [2,1,n," +
                                       std::to_string(arch.numKvHeads) + "," + std::to_string(arch.headDim) + "] F32");
        }
        const int64_t n = shape[2];
        // A wrapped product must not pass for the tensor's size and drive a huge read.
        const auto expected = checkedProduct({8, n, arch.numKvHeads, arch.headDim});
        if (!expected || cache->second.byteCount != *expected || !liesWithin(cache->second, data.size())) {
            throw LoadError::invalidSize(fileName + " layer " + std::to_string(layer) + " cache",
                                         expected.value_or(std::numeric_limits<int64_t>::max()),
                                         cache->second.byteCount);
        }
        // Needs at least eight in-range bytes; only the first eight are read.
        if (offset->second.dtype != "I64" || offset->second.byteCount < 8 || !liesWithin(offset->second, data.size())) {
            throw LoadError::malformed(fileName + ": layer " + std::to_string(layer) + " offset is not an I64 scalar");
        }
        int64_t value = 0;
        // memcpy avoids an unaligned read from the file buffer; the value is read in host byte
        // order.
        std::memcpy(&value, data.data() + offset->second.byteOffset, sizeof value);
        if (value != n) {
            throw LoadError::malformed(fileName + ": layer " + std::to_string(layer) + " offset " +
                                       std::to_string(value) + " != cache length " + std::to_string(n));
        }
        // Every layer must share layer 0's length, so promptLength ends equal to it.
        if (layer == 0) firstLength = n;
        if (n != firstLength) throw LoadError::malformed(fileName + ": layers differ in length");
        // Each half holds n × heads × headDim floats; in the example above, that is 1280 floats
        // each for K and V.
        const auto half = static_cast<std::size_t>(*expected / 8);
        const char* bytes = data.data() + cache->second.byteOffset;
        voice.kLayers.push_back(floatsOf(std::string_view(bytes, half * 4), half));
        voice.vLayers.push_back(floatsOf(std::string_view(bytes + half * 4, half * 4), half));
        voice.promptLength = n;
    }
    return voice;
}

// Takes the tensor named "emb", or the only tensor when there is just one. It must be F32 with a
// last dimension of dModel. The floats are returned flat with a row count of byteCount / 4 /
// dModel: a [1,125,1024] tensor gives 125 rows.
std::pair<std::vector<float>, int64_t> RuvediDevSmallConstants::loadVoiceConditioning(std::string_view name) const {
    const std::string clean = withoutSlashes(name);
    // Used only in error messages, so they show the folder the file came from.
    const std::string label = "voices/" + clean + ".safetensors";
    const auto file = voicesDirectory / (clean + ".safetensors");
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(label);
    const std::string data = platform::sys::readFile(file);
    const auto tensors = RuvediDevConstantsLoader::parseSafetensors(data, clean);
    auto found = tensors.find("emb");
    if (found == tensors.end()) {
        if (tensors.size() != 1) throw LoadError::malformed(label + ": no emb tensor");
        found = tensors.begin();
    }
    const auto& tensor = found->second;
    if (tensor.dtype != "F32" || tensor.shape.empty() || tensor.shape.back() != arch.dModel ||
        !liesWithin(tensor, data.size())) {
        throw LoadError::malformed(label + ": emb " + formatShape(tensor.shape) + " " + tensor.dtype +
                                   ", expected [..., " + std::to_string(arch.dModel) + "] F32");
    }
    const auto count = static_cast<std::size_t>(tensor.byteCount / 4);
    auto rows = floatsOf(std::string_view(data.data() + tensor.byteOffset, count * 4), count);
    const auto rowCount = static_cast<int64_t>(count) / arch.dModel;
    return {std::move(rows), rowCount};
}

}  // namespace tessaphone

// Matches raw names exactly and case-sensitively, unlike smallModelNamed, which also lowercases
// and accepts aliases.
template <>
std::optional<tessaphone::RuvediDevSmallModel> platform::fromRawValue<tessaphone::RuvediDevSmallModel>(
    std::string_view raw) {
    for (const auto& row : tessaphone::modelRows) {
        if (row.raw == raw) return row.model;
    }
    return std::nullopt;
}

// The order is that of modelCases.
template <>
std::span<const tessaphone::RuvediDevSmallModel> platform::allCases<tessaphone::RuvediDevSmallModel>() {
    return tessaphone::modelCases;
}

// The exact inverse of rawValue for the two precision cases; any other string gives nothing.
template <>
std::optional<tessaphone::RuvediDevSmallMimiPrecision>
platform::fromRawValue<tessaphone::RuvediDevSmallMimiPrecision>(std::string_view raw) {
    if (raw == "fp32") return tessaphone::RuvediDevSmallMimiPrecision::fp32;
    if (raw == "fp16-fused") return tessaphone::RuvediDevSmallMimiPrecision::fp16Fused;
    return std::nullopt;
}

template <>
std::span<const tessaphone::RuvediDevSmallMimiPrecision>
platform::allCases<tessaphone::RuvediDevSmallMimiPrecision>() {
    return tessaphone::precisionCases;
}
