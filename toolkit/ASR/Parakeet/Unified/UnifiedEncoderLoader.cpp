/*
 * Loads an encoder bundle with the runtime, after adjusting the configuration for the 8-bit
 * precision. When loading fails, it logs an explanation chosen by precision and error kind at
 * error level, then rethrows the original exception to the caller.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderLoader.hpp"

#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

std::shared_ptr<platform::ml::MLModel> loadUnifiedEncoder(const std::filesystem::path& bundle,
                                                          UnifiedEncoderPrecision precision,
                                                          MLModelConfiguration configuration,
                                                          const AppLogger& logger) {
    // Replaces the whole configuration with defaults, not only the compute units. Any other
    // settings the caller made are dropped in this case.
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == MLComputeUnits::all) {
        configuration = MLModelConfiguration{};
        configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    }
    try {
        return platform::ml::MLModel::load(bundle, configuration);
    } catch (...) {
        // The exception is captured so that describe and isUnsupportedOperation can inspect it
        // before it is rethrown.
        const auto error = std::current_exception();
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error(
                "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build "
                "an "
                "execution plan on any compute unit even from an intact download — retry with "
                "encoderPrecision: "
                ".fp16. Underlying error: " +
                describe(error));
        } else if (ModelHub::isUnsupportedOperation(error)) {
            logger.error("Unified encoder needs an operation this runtime does not support: " +
                         describe(error));
        }
        // Rethrows the original exception. A 16-bit failure of any other kind reaches the caller
        // without a log line.
        throw;
    }
}

}  // namespace tessaphone
