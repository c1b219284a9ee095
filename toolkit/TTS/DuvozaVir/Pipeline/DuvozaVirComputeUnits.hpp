#pragma once

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/TTS/Shared/TtsComputeUnitPreset.hpp"

namespace tessaphone {

/// The compute units of each of the seven stages. They are stored, compared and logged; every stage
/// runs on our CPU interpreter whatever they say.
struct DuvozaVirComputeUnits {
    using Units = platform::ml::MLComputeUnits;

    Units albert = Units::cpuAndNeuralEngine;
    Units postAlbert = Units::cpuAndNeuralEngine;
    Units alignment = Units::cpuAndNeuralEngine;
    Units prosody = Units::cpuAndNeuralEngine;
    Units noise = Units::cpuOnly;
    Units vocoder = Units::cpuAndNeuralEngine;
    Units tail = Units::cpuOnly;

    static DuvozaVirComputeUnits cpuAndGpu();
    static DuvozaVirComputeUnits allAne();
    static DuvozaVirComputeUnits cpuOnly();
    static DuvozaVirComputeUnits aneTailGpu();
    static DuvozaVirComputeUnits aneTailCpu();
    /// This system counts as the newest: `aneTailCpu`.
    static DuvozaVirComputeUnits defaultUnits();
    static DuvozaVirComputeUnits fromPreset(TtsComputeUnitPreset preset);

    bool operator==(const DuvozaVirComputeUnits&) const = default;
};

}  // namespace tessaphone
