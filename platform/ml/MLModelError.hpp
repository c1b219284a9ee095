#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

/// The one error type of the machine-learning runtime.
///
/// Every failure of loading a model, reading its description, building or checking arrays and running a
/// prediction is an MLModelError. Its kind sorts failures for callers that react differently:
///
///   io                    a bundle file is missing or cannot be read;
///   invalidDescription    a bundle is malformed (bad metadata.json, inconsistent schemas) - a corrupt
///                         download looks like this;
///   invalidInput          the caller passed wrong features (missing, wrong type, wrong shape, bad
///                         output backing) or asked for an impossible array;
///   unsupportedOperation  the bundle is well formed but uses something this runtime cannot run (an
///                         operation, a feature type, or no engine at all) - this is NOT a corrupt file;
///   internal              a fault of the runtime or the engine.
///
/// Messages name the bundle or file and the feature concerned. Model engines throw MLModelError too, so
/// that the kinds mean the same whoever raises them.
namespace platform::ml {

class MLModelError : public std::runtime_error {
public:
    enum class Kind { io, invalidDescription, invalidInput, unsupportedOperation, internal };

    MLModelError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    static MLModelError io(const std::string& message) { return {Kind::io, message}; }
    static MLModelError invalidDescription(const std::string& message) {
        return {Kind::invalidDescription, message};
    }
    static MLModelError invalidInput(const std::string& message) { return {Kind::invalidInput, message}; }
    static MLModelError unsupportedOperation(const std::string& message) {
        return {Kind::unsupportedOperation, message};
    }
    static MLModelError internal(const std::string& message) { return {Kind::internal, message}; }

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

/// "io", "invalidDescription", ...
std::string_view caseName(MLModelError::Kind kind);

}  // namespace platform::ml
