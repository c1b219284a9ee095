#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// Named choices of processing units a caller (a command line, for example) gives a synthesis
/// engine. The units are stored and compared only: every model runs on the CPU here.
/// `default_` is the case named "default" (a C++ keyword); its raw and command-line values are "default".
enum class TtsComputeUnitPreset { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

/// "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string_view rawValue(TtsComputeUnitPreset preset);

/// The command-line value: "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view cliValue(TtsComputeUnitPreset preset);

/// The preset whose accepted command-line spellings hold the argument lower-cased (full Unicode
/// lower-casing, no trimming): "default"; "all-ane", "ane", "neural-engine"; "cpu-and-gpu",
/// "cpuandgpu", "gpu"; "cpu-only", "cpu", "cpuonly"; "ane-tail-gpu", "anetailgpu", "m5".
std::optional<TtsComputeUnitPreset> presetFromCliValue(std::string_view value);

/// The compute units that apply to every model of an engine, or nothing when the preset places
/// models on different units (`default_`, `aneTailGpu`), which only the engine decides.
std::optional<platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

}  // namespace tessaphone

template <>
std::optional<tessaphone::TtsComputeUnitPreset> platform::fromRawValue<tessaphone::TtsComputeUnitPreset>(
    std::string_view raw);
/// The five cases in declaration order.
template <>
std::span<const tessaphone::TtsComputeUnitPreset> platform::allCases<tessaphone::TtsComputeUnitPreset>();
