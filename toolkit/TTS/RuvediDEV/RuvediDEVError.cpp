/*
 * The four factories build a RuvediDEVError with a kind. Each sets a prefixed description, such as
 * "Processing failed: x", and keeps the bare message or model name ("x") as the payload.
 */
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

#include <utility>

namespace tessaphone {

RuvediDEVError::RuvediDEVError(Kind kind, std::string description, std::string payload)
    : Error(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

RuvediDEVError RuvediDEVError::downloadFailed(std::string message) {
    // The description is built in its own statement, before message is handed to the constructor
    // by move.
    std::string description = "Download failed: " + message;
    return {Kind::downloadFailed, std::move(description), std::move(message)};
}

RuvediDEVError RuvediDEVError::corruptedModel(std::string name) {
    std::string description = "Model " + name + " is corrupted";
    return {Kind::corruptedModel, std::move(description), std::move(name)};
}

RuvediDEVError RuvediDEVError::modelNotFound(std::string name) {
    std::string description = "Model " + name + " not found";
    return {Kind::modelNotFound, std::move(description), std::move(name)};
}

RuvediDEVError RuvediDEVError::processingFailed(std::string message) {
    std::string description = "Processing failed: " + message;
    return {Kind::processingFailed, std::move(description), std::move(message)};
}

}  // namespace tessaphone
