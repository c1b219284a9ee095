#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The seven model stages of the legacy chain, in chain order.
enum class DuvozaVirStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

/// "albert", "postAlbert", ...
std::string_view rawValue(DuvozaVirStage stage);
/// The compiled model folder: "KokoroAlbert.mlmodelc", ...
std::string_view bundleName(DuvozaVirStage stage);

/// Per-stage milliseconds of one synthesis.
struct DuvozaVirStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    double totalMs() const;
    bool operator==(const DuvozaVirStageTimings&) const = default;
};

/// What every Kokoro synthesis returns.
struct DuvozaVirSynthesisResult {
    std::vector<float> samples;
    int64_t sampleRate = 24000;
    int64_t encoderTokens = 0;
    int64_t acousticFrames = 0;
    std::vector<int32_t> inputIds;
    std::vector<int32_t> predictedDurations;
    std::optional<std::string> normalizedText;
    std::string phonemes;
    DuvozaVirStageTimings timings;
    bool usedFastVocoder = false;

    double durationSeconds() const;

    /// The parts joined in order (no silence between them); counts and timings summed; no text.
    static DuvozaVirSynthesisResult concatenating(const std::vector<DuvozaVirSynthesisResult>& parts);
};

}  // namespace tessaphone

template <>
std::optional<tessaphone::DuvozaVirStage> platform::fromRawValue<tessaphone::DuvozaVirStage>(std::string_view raw);
template <>
std::span<const tessaphone::DuvozaVirStage> platform::allCases<tessaphone::DuvozaVirStage>();
