/*
 * Builds the three version-3 error cases; each keeps its kind, keeps the bare string as payload,
 * and passes Error a what() text that puts the case's label before that same string.
 */
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Error.hpp"

namespace tessaphone {

DuvozaVirV3Error::DuvozaVirV3Error(Kind kind, std::string payload, std::string message)
    : Error(std::move(message)), kind_(kind), payload_(std::move(payload)) {}

DuvozaVirV3Error DuvozaVirV3Error::invalidInput(std::string message) {
    return {Kind::invalidInput, message, "Invalid input: " + message};
}

DuvozaVirV3Error DuvozaVirV3Error::missingOutput(std::string name) {
    return {Kind::missingOutput, name, "Missing model output: " + name};
}

DuvozaVirV3Error DuvozaVirV3Error::missingModel(std::string name) {
    return {Kind::missingModel, name, "Missing model: " + name};
}

}  // namespace tessaphone
