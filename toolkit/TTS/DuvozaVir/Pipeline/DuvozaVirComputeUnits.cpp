/*
 * Builds the named per-stage compute-unit presets and maps a TtsComputeUnitPreset to one of them.
 * Both helpers fill the seven fields by position, in declaration order: albert, postAlbert,
 * alignment, prosody, noise, vocoder, tail.
 */
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirComputeUnits.hpp"

namespace tessaphone {

namespace {
using Units = platform::ml::MLComputeUnits;
DuvozaVirComputeUnits uniform(Units units) { return {units, units, units, units, units, units, units}; }
// Puts the neural engine on every stage except noise (fifth) and tail (seventh), which both get
// the given units.
DuvozaVirComputeUnits aneWithTail(Units tail) {
    const auto ane = Units::cpuAndNeuralEngine;
    return {ane, ane, ane, ane, tail, ane, tail};
}
}  // namespace

DuvozaVirComputeUnits DuvozaVirComputeUnits::cpuAndGpu() { return uniform(Units::cpuAndGPU); }
DuvozaVirComputeUnits DuvozaVirComputeUnits::allAne() { return uniform(Units::cpuAndNeuralEngine); }
DuvozaVirComputeUnits DuvozaVirComputeUnits::cpuOnly() { return uniform(Units::cpuOnly); }
DuvozaVirComputeUnits DuvozaVirComputeUnits::aneTailGpu() { return aneWithTail(Units::cpuAndGPU); }
DuvozaVirComputeUnits DuvozaVirComputeUnits::aneTailCpu() { return aneWithTail(Units::cpuOnly); }
DuvozaVirComputeUnits DuvozaVirComputeUnits::defaultUnits() { return aneTailCpu(); }

DuvozaVirComputeUnits DuvozaVirComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::allAne: return allAne();
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
        // default_ and any value outside the listed cases fall through to defaultUnits, which is
        // aneTailCpu.
        case TtsComputeUnitPreset::default_: break;
    }
    return defaultUnits();
}

}  // namespace tessaphone
