/*
 * Keeps one constant row per streaming variant and answers each per-variant query by indexing that
 * table, so identifiers, names, families, repositories and chunk parameters are defined in one
 * place. Unified rows carry only their chunk and right frames; `englishUnifiedConfig` fixes the
 * rest of their configuration. `createManager` chooses the recognizer by which parameter a row
 * carries. The raw-value lookups scan the table, or the list of three families, from the front.
 */
#include "toolkit/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"

#include <array>

#include "toolkit/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace tessaphone {

namespace {

using enum StreamingModelVariant;

// One row of the catalogue. At most one of the EOU chunk size, the Nemotron chunk size and nonzero
// unified frames is set in the shown rows, and `createManager` relies on that to choose a
// recognizer.
struct Entry {
    StreamingModelVariant variant;
    std::string_view rawValue;
    std::string_view displayName;
    StreamingEngineFamily family;
    Repo repo;
    std::optional<StreamingChunkSize> eouChunkSize;
    std::optional<NemotronChunkSize> nemotronChunkSize;
    /// Chunk and right frames of the streaming unified variants; 0 / 0 otherwise.
    int64_t chunkFrames;
    int64_t rightFrames;
};

constexpr auto eou = StreamingEngineFamily::parakeetEou;
constexpr auto nemotron = StreamingEngineFamily::nemotron;
constexpr auto unified = StreamingEngineFamily::parakeetUnified;
constexpr std::optional<StreamingChunkSize> noEou = std::nullopt;
constexpr std::optional<NemotronChunkSize> noNemotron = std::nullopt;

// Rows must stay in the order of the enumeration, because `entry` indexes this array by the enum's
// underlying value. For example, `parakeetUnified640ms` has 7 chunk and 1 right frames: 8 frames
// of 80 ms give its 640 ms.
constexpr std::array<Entry, 11> entries = {{
    {parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", eou, Repo::parakeetEou160,
     StreamingChunkSize::ms160, noNemotron, 0, 0},
    {parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", eou, Repo::parakeetEou320,
     StreamingChunkSize::ms320, noNemotron, 0, 0},
    {parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", eou, Repo::parakeetEou1280,
     StreamingChunkSize::ms1280, noNemotron, 0, 0},
    {nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", nemotron, Repo::nemotronStreaming2240, noEou,
     NemotronChunkSize::ms2240, 0, 0},
    {nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", nemotron, Repo::nemotronStreaming1120, noEou,
     NemotronChunkSize::ms1120, 0, 0},
    {nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", nemotron, Repo::nemotronStreaming560, noEou,
     NemotronChunkSize::ms560, 0, 0},
    {parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", unified,
     Repo::parakeetUnified, noEou, noNemotron, 13, 13},
    {parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", unified,
     Repo::parakeetUnified, noEou, noNemotron, 7, 7},
    {parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", unified, Repo::parakeetUnified,
     noEou, noNemotron, 2, 2},
    {parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", unified, Repo::parakeetUnified,
     noEou, noNemotron, 7, 1},
    {parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", unified,
     Repo::parakeetUnified, noEou, noNemotron, 0, 0},
}};

// Built at compile time from the rows, so `allCases` lists the variants in table order without a
// second hand-kept list.
constexpr std::array<StreamingModelVariant, 11> variants = [] {
    std::array<StreamingModelVariant, 11> result{};
    for (size_t i = 0; i < entries.size(); ++i)
        result[i] = entries[i].variant;
    return result;
}();

const Entry& entry(StreamingModelVariant variant) {
    // The cast turns the enumerator into its position, which is valid only while the table and the
    // enumeration have the same order and count.
    return entries[static_cast<size_t>(variant)];
}

/// The application's unified configuration with the given window context.
UnifiedConfig englishUnifiedConfig(int64_t chunkFrames, int64_t rightFrames) {
    // Only the chunk and right frames vary between callers. Every other argument is fixed, so all
    // unified recognizers share one model family and one set of decoder settings.
    return UnifiedConfig(70, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, 1024, 10, true,
                         UnifiedModelFamily::parakeetEnglish());
}

// Passed unchanged to every end-of-utterance recognizer that `createManager` builds.
constexpr int64_t eouDebounceMs = 1280;

}  // namespace

std::string_view rawValue(StreamingModelVariant variant) {
    return entry(variant).rawValue;
}

std::string_view rawValue(StreamingEngineFamily family) {
    switch (family) {
        case StreamingEngineFamily::parakeetEou:
            return "parakeet-eou";
        case StreamingEngineFamily::nemotron:
            return "nemotron";
        case StreamingEngineFamily::parakeetUnified:
            // Breaking out of the switch lets the final return cover `parakeetUnified` and any
            // value outside the three enumerators.
            break;
    }
    return "parakeet-unified";
}

std::string_view displayName(StreamingModelVariant variant) {
    return entry(variant).displayName;
}
StreamingEngineFamily engineFamily(StreamingModelVariant variant) {
    return entry(variant).family;
}
Repo repo(StreamingModelVariant variant) {
    return entry(variant).repo;
}
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
    return entry(variant).eouChunkSize;
}
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
    return entry(variant).nemotronChunkSize;
}

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
    const auto& e = entry(variant);
    // The offline row has 0 chunk frames, so it gets no configuration here, even though it belongs
    // to the unified family.
    if (e.family != StreamingEngineFamily::parakeetUnified || e.chunkFrames == 0) return std::nullopt;
    return englishUnifiedConfig(e.chunkFrames, e.rightFrames);
}

std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<platform::ml::MLModelConfiguration>& configuration) {
    // A missing configuration becomes a default-constructed one here, so recognizers built by this
    // function always receive a value.
    const auto modelConfiguration = configuration.value_or(platform::ml::MLModelConfiguration{});
    const auto& e = entry(variant);
    // The checks go from the most specific parameter to the fallback. A unified row with frames
    // gets the streaming recognizer. The offline row matches nothing and falls through to the
    // batch recognizer with 13/13.
    if (e.eouChunkSize)
        return std::make_shared<StreamingEouAsrManager>(modelConfiguration, *e.eouChunkSize, eouDebounceMs, false);
    if (e.nemotronChunkSize)
        return std::make_shared<StreamingNemotronAsrManager>(modelConfiguration, e.nemotronChunkSize);
    if (const auto streaming = unifiedConfig(variant))
        return std::make_shared<StreamingUnifiedAsrManager>(modelConfiguration, *streaming,
                                                            UnifiedEncoderPrecision::int8);
    return std::make_shared<UnifiedAsrManager>(modelConfiguration, englishUnifiedConfig(13, 13),
                                               UnifiedEncoderPrecision::int8);
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::StreamingModelVariant> platform::allCases<tessaphone::StreamingModelVariant>() {
    // The span refers to the namespace-scope array, so it stays valid for the whole program.
    return tessaphone::variants;
}

template <>
std::optional<tessaphone::StreamingModelVariant> platform::fromRawValue<tessaphone::StreamingModelVariant>(
    std::string_view raw) {
    // A linear scan over the eleven rows with exact string comparison. Since the identifiers
    // differ, at most one row matches.
    for (const auto& e : tessaphone::entries) {
        if (e.rawValue == raw) return e.variant;
    }
    return std::nullopt;
}

template <>
std::optional<tessaphone::StreamingEngineFamily> platform::fromRawValue<tessaphone::StreamingEngineFamily>(
    std::string_view raw) {
    // Compares against `rawValue(family)`, so the family strings are written only once, in that
    // function.
    for (const auto family : {tessaphone::StreamingEngineFamily::parakeetEou, tessaphone::StreamingEngineFamily::nemotron,
                              tessaphone::StreamingEngineFamily::parakeetUnified}) {
        if (tessaphone::rawValue(family) == raw) return family;
    }
    return std::nullopt;
}
