/*
 * Builds the per-model compute-unit choices, fills absent fields with defaults for a placement,
 * names units for logs, and hashes the struct field by field.
 */
#include "toolkit/TTS/RuvediDEV/RuvediDevComputeUnits.hpp"

#include <cstdint>
#include <functional>

namespace tessaphone {

using platform::ml::MLComputeUnits;

RuvediDevComputeUnits RuvediDevComputeUnits::defaultUnits() { return {}; }

RuvediDevComputeUnits RuvediDevComputeUnits::avoidNeuralEngine() {
    // The values follow field declaration order: conditioner, flowLM, flowDecoder, mimiDecoder,
    // mimiEncoder. Reordering the fields changes which model gets cpuOnly.
    return {MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU,
            MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU};
}

RuvediDevComputeUnits RuvediDevComputeUnits::uniform(Units units) { return {units, units, units, units, units}; }

RuvediDevComputeUnits::Resolved RuvediDevComputeUnits::resolved(RuvediDevModelPlacement placement) const {
    // Only flowLM's default depends on the placement; mimiEncoder is left out of Resolved.
    const Units flowDefault =
        placement == RuvediDevModelPlacement::ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return {conditioner.value_or(MLComputeUnits::all), flowLM.value_or(flowDefault),
            flowDecoder.value_or(MLComputeUnits::all), mimiDecoder.value_or(MLComputeUnits::cpuOnly)};
}

std::string ruvediDevLabel(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only for a raw value outside the four cases, for example "unknown(7)".
    return "unknown(" + std::to_string(static_cast<int64_t>(units)) + ")";
}

}  // namespace tessaphone

std::size_t std::hash<tessaphone::RuvediDevComputeUnits>::operator()(
    const tessaphone::RuvediDevComputeUnits& units) const noexcept {
    // The fields are mixed in a fixed order, so two structs holding the same units in different
    // fields usually hash apart, while structs that compare equal always hash alike.
    std::size_t seed = 0;
    auto feed = [&seed](const std::optional<platform::ml::MLComputeUnits>& field) {
        // An absent field hashes as a marker no raw value takes.
        const std::size_t value = field ? std::hash<int64_t>{}(static_cast<int64_t>(*field)) : ~std::size_t{0};
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    feed(units.conditioner);
    feed(units.flowLM);
    feed(units.flowDecoder);
    feed(units.mimiDecoder);
    feed(units.mimiEncoder);
    return seed;
}
