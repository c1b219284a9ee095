#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/sys/RawValue.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {

/// The catalogue of the toolkit's eleven streaming recognizer set-ups, each with a stable
/// identifier (its raw value), a display name, an engine family, a model repository and its
/// family's parameters, and a factory for a ready-to-load recognizer:
///
///   parakeetEou160ms, parakeetEou320ms, parakeetEou1280ms    end-of-utterance models by chunk;
///   nemotron2240ms, nemotron1120ms, nemotron560ms            cache-aware Nemotron models by chunk;
///   parakeetUnified2080ms, 1120ms, 320ms, 640ms              streaming unified models by latency
///                                                            ((chunk + right frames) × 80 ms);
///   parakeetUnifiedOffline15s                                the unified model in 15 s batches.
///
/// Everything here is a pure function of the case.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

/// The engine family of a variant (raw values "parakeet-eou", "nemotron", "parakeet-unified").
enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

/// "parakeet-eou-160ms", "nemotron-2240ms", "parakeet-unified-offline-15s", ...
std::string_view rawValue(StreamingModelVariant variant);
std::string_view rawValue(StreamingEngineFamily family);

/// "Parakeet EOU 120M (160ms)", "Nemotron 0.6B (2240ms)", "Parakeet Unified 0.6B (offline 15s batch)", ...
std::string_view displayName(StreamingModelVariant variant);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);
/// The variant's model repository (one for all five unified variants).
Repo repo(StreamingModelVariant variant);
/// The end-of-utterance chunk size of variants 1 to 3.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
/// The Nemotron chunk size of variants 4 to 6.
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
/// The streaming unified configuration of variants 7 to 10 (English family, 70 left frames,
/// 16 kHz, 1280-sample frames, 128 mels, decoder 2 × 640, blank 1024, 10 symbols per frame, seam
/// realignment on) with the variant's chunk and right frames: 13/13, 7/7, 2/2 and 7/1. Absent for
/// the offline variant, although its recognizer is built from such a configuration with 13/13.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

/// A new, unloaded recognizer for the variant: the end-of-utterance recognizer (debounce 1280 ms,
/// no debug features), the Nemotron recognizer for the chunk size, the streaming unified recognizer
/// or the offline unified recognizer in 15 s windows, the unified ones with the 8-bit encoder.
/// Without a configuration every recognizer gets a new default `MLModelConfiguration` (so the
/// recognizers' own fallback configurations are not used on this path). Never fails.
std::shared_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant,
    const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);

}  // namespace tessaphone

/// The eleven variants in the order of the enumeration.
template <>
std::span<const tessaphone::StreamingModelVariant> platform::allCases<tessaphone::StreamingModelVariant>();
/// The variant of that identifier (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::StreamingModelVariant> platform::fromRawValue<tessaphone::StreamingModelVariant>(
    std::string_view raw);
template <>
std::optional<tessaphone::StreamingEngineFamily> platform::fromRawValue<tessaphone::StreamingEngineFamily>(
    std::string_view raw);
