/*
 * Checks that the bundle is a folder holding model.mil, parses the program, and keeps the function
 * names in program order together with a chosen default function. Program parse failures are
 * turned into MLModelError kinds.
 */
#include "platform/ml/MLModelAsset.hpp"

#include <algorithm>
#include <system_error>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/ProgramLoading.hpp"

namespace platform::ml {

MLModelAsset::MLModelAsset(std::filesystem::path bundlePath, std::vector<std::string> functionNames)
    : bundlePath_(std::move(bundlePath)), functionNames_(std::move(functionNames)) {
    const bool hasMain =
        std::find(functionNames_.begin(), functionNames_.end(), "main") != functionNames_.end();
    // Read as (hasMain || empty) ? "main" : front; for example functions {"encode", "decode"} give
    // "encode", and an empty list still defaults to "main".
    defaultFunctionName_ = hasMain || functionNames_.empty() ? "main" : functionNames_.front();
}

std::shared_ptr<MLModelAsset> MLModelAsset::load(const std::filesystem::path& bundlePath) {
    // With the error_code overloads, a missing or unreadable path yields false instead of
    // throwing, so both cases end in the io errors below.
    std::error_code error;
    if (!std::filesystem::is_directory(bundlePath, error))
        throw MLModelError::io("Model bundle " + bundlePath.string() + " is not a folder");
    if (!std::filesystem::is_regular_file(bundlePath / "model.mil", error))
        throw MLModelError::io("Model bundle " + bundlePath.string() + " has no model.mil");
    program::Program parsed;
    try {
        parsed = program::loadProgram(bundlePath);
    } catch (const program::ProgramError& failure) {
        using Kind = program::ProgramError::Kind;
        // Unsupported constructs stay separate from malformed text, so callers do not take them
        // for corrupt bundles.
        if (failure.kind() == Kind::unsupportedOperation || failure.kind() == Kind::unsupportedFeature)
            throw MLModelError::unsupportedOperation(failure.what());
        throw MLModelError::invalidDescription(failure.what());
    }
    std::vector<std::string> names;
    for (const auto& function : parsed.functions)
        names.push_back(function.name);
    return std::shared_ptr<MLModelAsset>(new MLModelAsset(bundlePath, std::move(names)));
}

}  // namespace platform::ml
