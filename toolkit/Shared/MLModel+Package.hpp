#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace tessaphone {

/// Compiles a model package into a new folder under $TMPDIR (named `folderPrefix` + a UUID), loads
/// the compiled bundle and removes the folder again, whatever the outcome; the loaded model keeps
/// what it needs. Compile and load errors pass through unchanged.
std::shared_ptr<platform::ml::MLModel> loadCompilingPackage(const std::filesystem::path& package,
                                                            const platform::ml::MLModelConfiguration& configuration,
                                                            std::string_view folderPrefix);

/// The model <folder>/<name>.mlmodelc when that bundle exists, else <folder>/<name>.mlpackage
/// compiled and loaded as by `loadCompilingPackage`; null when neither is there.
std::shared_ptr<platform::ml::MLModel> loadBundleOrPackage(const std::filesystem::path& folder, std::string_view name,
                                                           const platform::ml::MLModelConfiguration& configuration,
                                                           std::string_view folderPrefix);

}  // namespace tessaphone
