#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

/// A compiled bundle (`X.mlmodelc`) seen before a model is loaded from it: the names of its functions,
/// for a multifunction bundle whose functions are then loaded one by one with
/// MLModelConfiguration::functionName.
///
/// The function list comes from the program text (`model.mil`), in file order; the default function is
/// "main" when the bundle has one, otherwise the first function (the function MLModel::load runs when
/// the configuration names none). Loading parses and validates the program but plans nothing.
namespace platform::ml {

class MLModelAsset {
public:
    /// Throws MLModelError: io (no such folder, no model.mil), invalidDescription (a malformed program),
    /// unsupportedOperation (a construct the runtime cannot read).
    static std::shared_ptr<MLModelAsset> load(const std::filesystem::path& bundlePath);

    const std::filesystem::path& bundlePath() const { return bundlePath_; }
    const std::vector<std::string>& functionNames() const { return functionNames_; }
    const std::string& defaultFunctionName() const { return defaultFunctionName_; }

private:
    MLModelAsset(std::filesystem::path bundlePath, std::vector<std::string> functionNames);

    std::filesystem::path bundlePath_;
    std::vector<std::string> functionNames_;
    std::string defaultFunctionName_;
};

}  // namespace platform::ml
