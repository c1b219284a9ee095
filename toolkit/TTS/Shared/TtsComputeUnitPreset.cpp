/*
 * Keeps one table row per preset, holding its raw name, command-line name, accepted spellings and
 * uniform units. Lookups in both directions read that table, so a new preset needs a new enum
 * case, a row in the matching position and an entry in kAllPresets.
 */
#include "toolkit/TTS/Shared/TtsComputeUnitPreset.hpp"

#include <array>
#include <string>

#include "platform/text/CaseMapping.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLComputeUnits;

struct PresetEntry {
    TtsComputeUnitPreset preset;
    std::string_view raw;
    std::string_view cli;
    std::array<std::string_view, 3> spellings;  // empty entries unused
    std::optional<MLComputeUnits> units;
};

// entry indexes these rows by the enum's numeric value, so their order must match the declaration
// order of TtsComputeUnitPreset.
constexpr std::array<PresetEntry, 5> kPresets = {{
    {TtsComputeUnitPreset::default_, "default", "default", {"default", "", ""}, std::nullopt},
    {TtsComputeUnitPreset::allAne, "allAne", "all-ane", {"all-ane", "ane", "neural-engine"},
     MLComputeUnits::cpuAndNeuralEngine},
    {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"},
     MLComputeUnits::cpuAndGPU},
    {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", {"cpu-only", "cpu", "cpuonly"}, MLComputeUnits::cpuOnly},
    {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"},
     std::nullopt},
}};

constexpr std::array kAllPresets = {TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne,
                                    TtsComputeUnitPreset::cpuAndGpu, TtsComputeUnitPreset::cpuOnly,
                                    TtsComputeUnitPreset::aneTailGpu};

const PresetEntry& entry(TtsComputeUnitPreset preset) { return kPresets[static_cast<std::size_t>(preset)]; }

}  // namespace

std::string_view rawValue(TtsComputeUnitPreset preset) { return entry(preset).raw; }

std::string_view cliValue(TtsComputeUnitPreset preset) { return entry(preset).cli; }

std::optional<TtsComputeUnitPreset> presetFromCliValue(std::string_view value) {
    // Example: "GPU" lowers to "gpu" and matches the cpuAndGpu row; filler spelling slots are
    // skipped so they match nothing.
    const std::string lowered = platform::text::lowercased(value);
    for (const auto& candidate : kPresets) {
        for (const auto spelling : candidate.spellings) {
            if (!spelling.empty() && spelling == lowered) return candidate.preset;
        }
    }
    return std::nullopt;
}

std::optional<platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) { return entry(preset).units; }

}  // namespace tessaphone

template <>
std::optional<tessaphone::TtsComputeUnitPreset> platform::fromRawValue<tessaphone::TtsComputeUnitPreset>(
    std::string_view raw) {
    // Raw values match exactly, with no lower-casing, unlike the command-line lookup: "cpuOnly" is
    // found, but "cpuonly" is not.
    for (const auto& candidate : tessaphone::kPresets) {
        if (candidate.raw == raw) return candidate.preset;
    }
    return std::nullopt;
}

template <>
std::span<const tessaphone::TtsComputeUnitPreset> platform::allCases<tessaphone::TtsComputeUnitPreset>() {
    // The span views a static array, so it stays valid for the whole program.
    return tessaphone::kAllPresets;
}
