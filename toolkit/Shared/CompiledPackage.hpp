#pragma once

#include <filesystem>
#include <memory>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace tessaphone {

/// Loads a model package (`X.mlpackage`): compiles it into a new folder under $TMPDIR, loads the
/// compiled bundle and removes the folder again, whether loading succeeded or not (the loaded model
/// keeps what it mapped). Compilation and load errors (MLModelError) pass through.
std::shared_ptr<platform::ml::MLModel> loadCompiledPackage(const std::filesystem::path& package,
                                                           const platform::ml::MLModelConfiguration& configuration);

}  // namespace tessaphone
