/*
 * Maps each pipeline stage to its raw name and to its compiled model bundle name. It also gives
 * the timing and result types their totals and a way to join several chunks. The stage list, in
 * pipeline order, backs the platform's raw-value lookup and its case enumeration.
 */
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirStage.hpp"

#include <array>

namespace tessaphone {

namespace {
// The order matches the stage fields of DuvozaVirComputeUnits and the load order in the model
// store.
constexpr std::array kAllStages = {DuvozaVirStage::albert,  DuvozaVirStage::postAlbert, DuvozaVirStage::alignment,
                                   DuvozaVirStage::prosody, DuvozaVirStage::noise,      DuvozaVirStage::vocoder,
                                   DuvozaVirStage::tail};
}  // namespace

std::string_view rawValue(DuvozaVirStage stage) {
    switch (stage) {
        case DuvozaVirStage::albert: return "albert";
        case DuvozaVirStage::postAlbert: return "postAlbert";
        case DuvozaVirStage::alignment: return "alignment";
        case DuvozaVirStage::prosody: return "prosody";
        case DuvozaVirStage::noise: return "noise";
        case DuvozaVirStage::vocoder: return "vocoder";
        case DuvozaVirStage::tail: return "tail";
    }
    return "";
}

std::string_view bundleName(DuvozaVirStage stage) {
    switch (stage) {
        case DuvozaVirStage::albert: return "KokoroAlbert.mlmodelc";
        case DuvozaVirStage::postAlbert: return "KokoroPostAlbert.mlmodelc";
        case DuvozaVirStage::alignment: return "KokoroAlignment.mlmodelc";
        case DuvozaVirStage::prosody: return "KokoroProsody_v2.mlmodelc";
        case DuvozaVirStage::noise: return "KokoroNoise_v2.mlmodelc";
        case DuvozaVirStage::vocoder: return "KokoroVocoder.mlmodelc";
        case DuvozaVirStage::tail: return "KokoroTail_v2.mlmodelc";
    }
    return "";
}

// Sums all ten fields, including the version-3 native source, decoder and generator times.
double DuvozaVirStageTimings::totalMs() const {
    return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder + generator;
}

// Example: 48000 samples at 24000 Hz give 2.0 seconds.
double DuvozaVirSynthesisResult::durationSeconds() const {
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
}

DuvozaVirSynthesisResult DuvozaVirSynthesisResult::concatenating(const std::vector<DuvozaVirSynthesisResult>& parts) {
    DuvozaVirSynthesisResult joined;
    // An empty list gives a rate of 24000 and usedFastVocoder false. Otherwise the first part's
    // rate stands for all the joined samples.
    joined.sampleRate = parts.empty() ? 24000 : parts.front().sampleRate;
    joined.usedFastVocoder = !parts.empty();
    for (const auto& part : parts) {
        // Samples, ids and durations are appended in part order; counts and all timings are
        // summed.
        joined.samples.insert(joined.samples.end(), part.samples.begin(), part.samples.end());
        joined.inputIds.insert(joined.inputIds.end(), part.inputIds.begin(), part.inputIds.end());
        joined.predictedDurations.insert(joined.predictedDurations.end(), part.predictedDurations.begin(),
                                         part.predictedDurations.end());
        joined.encoderTokens += part.encoderTokens;
        joined.acousticFrames += part.acousticFrames;
        auto& t = joined.timings;
        const auto& p = part.timings;
        t.albert += p.albert;
        t.postAlbert += p.postAlbert;
        t.alignment += p.alignment;
        t.prosody += p.prosody;
        t.noise += p.noise;
        t.vocoder += p.vocoder;
        t.tail += p.tail;
        t.nativeSource += p.nativeSource;
        t.decoder += p.decoder;
        t.generator += p.generator;
        // Stays true only when every part used the fast vocoder.
        joined.usedFastVocoder = joined.usedFastVocoder && part.usedFastVocoder;
    }
    return joined;
}

}  // namespace tessaphone

template <>
std::optional<tessaphone::DuvozaVirStage> platform::fromRawValue<tessaphone::DuvozaVirStage>(std::string_view raw) {
    // Runs a linear search over the stage list; a name that matches no raw value gives nullopt.
    for (const auto stage : tessaphone::kAllStages)
        if (tessaphone::rawValue(stage) == raw) return stage;
    return std::nullopt;
}

template <>
std::span<const tessaphone::DuvozaVirStage> platform::allCases<tessaphone::DuvozaVirStage>() {
    // The span views the static array, so it stays valid for the program's lifetime.
    return tessaphone::kAllStages;
}
