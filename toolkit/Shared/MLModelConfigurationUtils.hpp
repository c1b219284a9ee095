#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/Repo.hpp"

/// The toolkit's default model configuration and models folder.
namespace tessaphone::MLModelConfigurationUtils {

/// A new configuration with the given compute units and low-precision accumulation on the GPU allowed.
platform::ml::MLModelConfiguration defaultConfiguration(
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine);

/// The models root: the Application Support folder (platform::sys::applicationSupportDirectory()), then
/// "Tessaphone", then "Models"; with a repository, its folder name (possibly nested, "a/b") below it.
/// Nothing is created on disk.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

}  // namespace tessaphone::MLModelConfigurationUtils
