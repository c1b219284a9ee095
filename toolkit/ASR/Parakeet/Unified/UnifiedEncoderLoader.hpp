#pragma once

#include <filesystem>
#include <memory>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Loads a unified encoder bundle (offline or streaming) the way both unified recognizers do: the
/// 8-bit encoder never gets compute units "all" (CPU and Neural Engine instead); a failure is
/// logged at error level (for the 8-bit encoder with the advice to retry with the 16-bit one, for
/// an operation our runtime lacks with that reason) and passed on.
std::shared_ptr<platform::ml::MLModel> loadUnifiedEncoder(const std::filesystem::path& bundle,
                                                          UnifiedEncoderPrecision precision,
                                                          platform::ml::MLModelConfiguration configuration,
                                                          const AppLogger& logger);

}  // namespace tessaphone
