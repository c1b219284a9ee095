#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of both Pocket engines. Each case carries one string (`payload()`).
class RuvediDEVError : public Error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    /// "Download failed: <message>".
    static RuvediDEVError downloadFailed(std::string message);
    /// "Model <name> is corrupted".
    static RuvediDEVError corruptedModel(std::string name);
    /// "Model <name> not found".
    static RuvediDEVError modelNotFound(std::string name);
    /// "Processing failed: <message>".
    static RuvediDEVError processingFailed(std::string message);

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

private:
    RuvediDEVError(Kind kind, std::string description, std::string payload);

    Kind kind_;
    std::string payload_;
};

}  // namespace tessaphone
