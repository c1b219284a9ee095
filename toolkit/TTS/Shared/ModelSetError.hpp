#pragma once

#include <string>
#include <utility>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of an engine whose failures are those of its model set and of processing. Each case
/// carries one string (`payload()`). `Engine` is a tag naming whose error it is, so that each engine
/// keeps a type of its own that callers can catch.
template <class Engine>
class ModelSetError : public Error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    /// "Download failed: <message>".
    static ModelSetError downloadFailed(std::string message) {
        return {Kind::downloadFailed, "Download failed: " + message, std::move(message)};
    }
    /// "Model <name> is corrupted".
    static ModelSetError corruptedModel(std::string name) {
        return {Kind::corruptedModel, "Model " + name + " is corrupted", std::move(name)};
    }
    /// "Model <name> not found".
    static ModelSetError modelNotFound(std::string name) {
        return {Kind::modelNotFound, "Model " + name + " not found", std::move(name)};
    }
    /// "Processing failed: <message>".
    static ModelSetError processingFailed(std::string message) {
        return {Kind::processingFailed, "Processing failed: " + message, std::move(message)};
    }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

private:
    ModelSetError(Kind kind, std::string description, std::string payload)
        : Error(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
};

}  // namespace tessaphone
