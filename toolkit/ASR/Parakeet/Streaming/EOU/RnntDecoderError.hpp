#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// Failures of the end-of-utterance transducer decoder.
class RnntDecoderError : public Error {
public:
    enum class Kind { missingOutput };

    /// "RNNT decoder missing expected output: " + name.
    static RnntDecoderError missingOutput(std::string name);

    Kind kind() const { return kind_; }
    const std::string& outputName() const { return outputName_; }

private:
    RnntDecoderError(Kind kind, std::string message, std::string outputName)
        : Error(std::move(message)), kind_(kind), outputName_(std::move(outputName)) {}

    Kind kind_;
    std::string outputName_;
};

}  // namespace tessaphone
