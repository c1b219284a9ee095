#pragma once

#include "platform/ml/MLComputeUnits.hpp"

namespace tessaphone {

/// The neural voice-activity detector's settings.
struct VadConfig {
    /// A chunk whose speech probability is at or above it is voice active; also the speech threshold
    /// of segmentation and streaming when no explicit negative threshold is set.
    float defaultThreshold = 0.85f;
    /// Carried with the configuration; nothing depends on it.
    bool debugMode = false;
    /// Passed to the model loader as given (everything runs on the CPU here).
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;

    /// 0.85, false, CPU and Neural Engine (`VadConfig.default`; `default` is a C++ keyword).
    static VadConfig defaultConfig() { return {}; }

    friend bool operator==(const VadConfig&, const VadConfig&) = default;
};

}  // namespace tessaphone
