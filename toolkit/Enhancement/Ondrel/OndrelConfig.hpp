#pragma once

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelChunk.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelVariant.hpp"

namespace tessaphone {

/// Which Ondrel model to run and where (compute units are passed to the model configuration as
/// given; everything runs on the CPU here).
struct OndrelConfig {
    OndrelVariant variant = OndrelVariant::v13;
    OndrelChunk chunk = OndrelChunk::batch256ms;
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly;

    /// v1.3, 256 ms blocks, CPU only (`OndrelConfig.default`).
    static OndrelConfig defaultConfig() { return {}; }

    friend bool operator==(const OndrelConfig&, const OndrelConfig&) = default;
};

}  // namespace tessaphone
