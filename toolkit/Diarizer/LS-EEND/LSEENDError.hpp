#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of every LS-EEND operation. The payload text is the whole message; `notInitialized`
/// carries none and reads as the platform's generic description.
class LSEENDError : public Error {
public:
    enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    /// A model without usable metadata, or a bundle missing after its download.
    static LSEENDError initializationFailed(std::string text);
    /// A probability output the diarizer cannot read.
    static LSEENDError inferenceFailed(std::string text);
    /// Features or a mask of the wrong length.
    static LSEENDError invalidInputSize(std::string text);
    /// A diarizer operation before a model is installed.
    static LSEENDError notInitialized();

    Kind kind() const { return kind_; }

private:
    LSEENDError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

}  // namespace tessaphone
