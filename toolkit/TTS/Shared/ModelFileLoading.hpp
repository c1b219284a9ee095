#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// Loads the compiled model <folder>/<fileName> on `units`. A missing file fails with the engine's
/// `EngineError::modelFileNotFound(fileName)`, a model that does not load with
/// `EngineError::corruptedModel(fileName, <the underlying error's text>)`.
template <class EngineError>
std::shared_ptr<platform::ml::MLModel> loadModelFile(const std::filesystem::path& folder, const std::string& fileName,
                                                     platform::ml::MLComputeUnits units) {
    const std::filesystem::path path = folder / fileName;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw EngineError::modelFileNotFound(fileName);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    try {
        return platform::ml::MLModel::load(path, configuration);
    } catch (...) {
        throw EngineError::corruptedModel(fileName, describe(std::current_exception()));
    }
}

}  // namespace tessaphone
