#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevModelPlacement.hpp"

namespace tessaphone {

/// The compute units asked for each of the Pocket engine's models; an absent field lets the engine
/// choose for the placement (`resolved`). Compared and hashed field by field.
struct RuvediDevComputeUnits {
    using Units = platform::ml::MLComputeUnits;

    /// The result of resolving the choice for one placement (the Mimi encoder is not part of it).
    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;

        bool operator==(const Resolved&) const = default;
    };

    std::optional<Units> conditioner;  ///< conditioning step and prefill
    std::optional<Units> flowLM;       ///< flow language model step
    std::optional<Units> flowDecoder;  ///< fused flow decoder
    std::optional<Units> mimiDecoder;  ///< Mimi decoder
    std::optional<Units> mimiEncoder;  ///< Mimi encoder used for voice cloning

    /// Every field absent.
    static RuvediDevComputeUnits defaultUnits();
    /// CPU and GPU everywhere except the Mimi decoder, which runs on the CPU alone.
    static RuvediDevComputeUnits avoidNeuralEngine();
    /// Every field set to `units`.
    static RuvediDevComputeUnits uniform(Units units);

    /// Each field the caller's value when present, else the placement's default: all, except the flow
    /// language model on `ane` (cpuAndNeuralEngine) and the Mimi decoder (cpuOnly).
    Resolved resolved(RuvediDevModelPlacement placement) const;

    bool operator==(const RuvediDevComputeUnits&) const = default;
};

/// The label used in load log lines: "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or
/// "unknown(<raw value>)" for any other value.
std::string ruvediDevLabel(platform::ml::MLComputeUnits units);

}  // namespace tessaphone

template <>
struct std::hash<tessaphone::RuvediDevComputeUnits> {
    std::size_t operator()(const tessaphone::RuvediDevComputeUnits& units) const noexcept;
};
