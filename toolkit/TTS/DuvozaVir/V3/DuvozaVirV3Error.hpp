#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of the version-3 pipeline and its harmonic source. `what()`: "Invalid input: <message>",
/// "Missing model output: <name>", "Missing model: <name>".
class DuvozaVirV3Error : public Error {
public:
    enum class Kind { invalidInput, missingOutput, missingModel };

    static DuvozaVirV3Error invalidInput(std::string message);
    static DuvozaVirV3Error missingOutput(std::string name);
    static DuvozaVirV3Error missingModel(std::string name);

    Kind kind() const { return kind_; }
    /// The case's one string.
    const std::string& payload() const { return payload_; }

private:
    DuvozaVirV3Error(Kind kind, std::string payload, std::string message);
    Kind kind_;
    std::string payload_;
};

}  // namespace tessaphone
