#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys/RawValue.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/RuvediDEV/Tokenizer/SentencePieceTokenizer.hpp"

namespace tessaphone {

/// The small Pocket packs: one stateful model bundle each, in a subfolder of the RuvediDEV
/// repository. Raw values are the pack folder names.
enum class RuvediDevSmallModel {
    english18m,
    english18mRefl,
    english7m,
    english7mRefl,
    english2m,
    english2mRefl,
    kestrom31m,
};

std::string_view rawValue(RuvediDevSmallModel model);
/// The pack's folder inside the repository (and inside its local copy).
std::string repoSubdirectory(RuvediDevSmallModel model);
/// The voice used when none is named; its file makes the pack count as present.
std::string_view defaultVoice(RuvediDevSmallModel model);
/// A user-given pack name ("English_18M", "kestrom", a raw value...), or nothing.
std::optional<RuvediDevSmallModel> smallModelNamed(std::string_view name);

/// How the Mimi decoder runs: the separate float32 decoder, or fused into the stateful bundle.
enum class RuvediDevSmallMimiPrecision { fp32, fp16Fused };
std::string_view rawValue(RuvediDevSmallMimiPrecision precision);

/// A JSON descriptor that lacks a key or holds a value of the wrong type.
class RuvediDevSmallDecodingError : public Error {
public:
    explicit RuvediDevSmallDecodingError(std::string message) : Error(std::move(message)) {}
};

/// The architecture descriptor, "arch.json".
struct RuvediDevSmallArch {
    std::string modelId;
    int64_t dModel = 0;
    int64_t numLayers = 0;
    int64_t numHeads = 0;
    int64_t numKvHeads = 0;
    int64_t headDim = 0;
    int64_t attnDim = 0;
    int64_t kvDim = 0;
    int64_t ffDim = 0;
    int64_t zDim = 0;
    int64_t ldim = 0;
    std::string flowType;
    double ropeMaxPeriod = 0;
    float eosThreshold = 0;
    float temperature = 0;
    int64_t minFramesBeforeEos = 0;
    int64_t textVocab = 0;
    std::optional<int64_t> textRank;
    bool insertBosBeforeVoice = false;
    int64_t sampleRate = 0;
    int64_t frameSize = 0;
    int64_t upsampleStride = 0;
    int64_t mimiDecoderDim = 0;
    int64_t mimiDecoderLayers = 0;
    int64_t mimiDecoderHeads = 0;
    int64_t mimiDecoderHeadDim = 0;
    int64_t mimiDecoderContext = 0;
    std::optional<int64_t> eosTailExtra;
    std::optional<bool> fadeIn;
    std::optional<double> fadeInMs;
    std::optional<std::string> fadeInShape;

    bool operator==(const RuvediDevSmallArch&) const = default;

    /// Decodes the JSON text; a missing or mistyped key throws RuvediDevSmallDecodingError.
    static RuvediDevSmallArch decode(std::string_view json);
    /// The JSON text with the same keys (absent optionals omitted).
    std::string encode() const;
    /// Reads "<pack>/arch.json": `modelNotFound` when it is missing, decoding errors unchanged.
    static RuvediDevSmallArch load(const std::filesystem::path& pack);

    /// Frames generated after the end of speech: `eosTailExtra`, or 2.
    int64_t framesAfterEosExtra() const { return eosTailExtra.value_or(2); }
    /// The gains faded into the first samples of a chunk's first frame; empty without a fade-in.
    std::vector<float> fadeInRamp() const;
};

/// The state descriptor, "pocket_state.json".
struct RuvediDevSmallStateInfo {
    std::vector<std::string> functions;
    int64_t kvCacheLen = 0;
    int64_t condPrefillTMax = 0;
    int64_t mimiPhases = 0;
    int64_t mimiCapacity = 0;
    int64_t mimiTokensPerFrame = 0;
    std::map<std::string, std::vector<int64_t>> mimiConvIO;
    std::map<std::string, std::vector<int64_t>> mimiState;

    bool operator==(const RuvediDevSmallStateInfo&) const = default;

    static RuvediDevSmallStateInfo decode(std::string_view json);
    /// Decodes without checking; `load` checks the Mimi geometry and the cache sizes.
    static RuvediDevSmallStateInfo load(const std::filesystem::path& pack);
    /// Throws `processingFailed` when the Mimi geometry or the cache sizes are inconsistent.
    void validate() const;

    bool hasFusedGenerateDecode() const;
    /// Frames 0..P-1 fill the decoder's context (phases 0..P-1); then P + frame mod P.
    int64_t mimiPhase(int64_t frame) const;
};

/// A key/value voice: the transformer's cache after the voice prompt.
struct RuvediDevSmallVoice {
    std::string name;
    std::vector<std::vector<float>> kLayers;  ///< per layer, n x numKvHeads x headDim
    std::vector<std::vector<float>> vLayers;
    int64_t promptLength = 0;
};

/// A loaded small pack: descriptors, tables, tokenizer, and where its voices live.
struct RuvediDevSmallConstants {
    RuvediDevSmallArch arch;
    RuvediDevSmallStateInfo state;
    std::vector<float> bosEmbedding;
    std::vector<float> textEmbedTable;
    SentencePieceTokenizer tokenizer;
    std::vector<float> bosBeforeVoice;     ///< empty without "bos_before_voice.bin"
    std::vector<float> speakerProjWeight;  ///< empty without "speaker_proj_weight.bin"
    std::filesystem::path constantsBinDirectory;
    std::filesystem::path voicesDirectory;

    /// Loads the whole pack folder; the first failure throws and nothing is kept.
    static RuvediDevSmallConstants load(const std::filesystem::path& pack);

    /// `dModel` values per token; ids are clamped into the table.
    std::vector<float> embed(std::span<const int64_t> tokens) const;

    /// Every voice of the pack (both folders), sorted, without duplicates.
    std::vector<std::string> voiceNames() const;
    /// Whether "constants_bin/<name>.safetensors" exists ("/" removed from the name).
    bool hasKVSnapshot(std::string_view name) const;
    /// Reads a key/value voice from "constants_bin".
    RuvediDevSmallVoice loadVoice(std::string_view name) const;
    /// Reads a conditioning voice from "voices": its rows and their count.
    std::pair<std::vector<float>, int64_t> loadVoiceConditioning(std::string_view name) const;
};

}  // namespace tessaphone

template <>
std::optional<tessaphone::RuvediDevSmallModel> platform::fromRawValue<tessaphone::RuvediDevSmallModel>(
    std::string_view raw);
template <>
std::span<const tessaphone::RuvediDevSmallModel> platform::allCases<tessaphone::RuvediDevSmallModel>();
template <>
std::optional<tessaphone::RuvediDevSmallMimiPrecision> platform::fromRawValue<tessaphone::RuvediDevSmallMimiPrecision>(
    std::string_view raw);
template <>
std::span<const tessaphone::RuvediDevSmallMimiPrecision>
platform::allCases<tessaphone::RuvediDevSmallMimiPrecision>();
