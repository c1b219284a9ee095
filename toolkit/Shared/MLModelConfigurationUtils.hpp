#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/ml/MLModelConfiguration.hpp"

/// The toolkit's default model configuration and models folder.
namespace tessaphone::MLModelConfigurationUtils {

/// A new configuration with the given compute units and low-precision accumulation on the GPU allowed.
platform::ml::MLModelConfiguration defaultConfiguration(
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine);

/// The models root: the Application Support folder (platform::sys::applicationSupportDirectory()), then
/// "Tessaphone", then "Models"; with a folder name, that (relative, possibly nested "a/b") folder
/// below it. Nothing is created on disk.
///
/// The catalogue passes its repository's `folderName` here; an overload taking the catalogue's
/// repository type comes with the catalogue.
std::filesystem::path defaultModelsDirectory(const std::optional<std::string>& folderName = std::nullopt);

}  // namespace tessaphone::MLModelConfigurationUtils
