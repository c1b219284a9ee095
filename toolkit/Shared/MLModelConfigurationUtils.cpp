/*
 * Builds the toolkit's default model configuration and the path under Application Support where
 * models are kept, optionally narrowed to one repository's folder.
 */
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

#include "platform/sys/StandardPaths.hpp"

namespace tessaphone::MLModelConfigurationUtils {

platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo) {
    std::filesystem::path directory = platform::sys::applicationSupportDirectory() / "Tessaphone" / "Models";
    // A folder name containing slashes, such as "a/b", becomes nested directories below Models.
    if (repo) directory /= folderName(*repo);
    return directory;
}

}  // namespace tessaphone::MLModelConfigurationUtils
