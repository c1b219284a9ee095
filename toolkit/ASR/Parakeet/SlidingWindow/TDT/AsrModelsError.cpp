/*
 * Factories for each AsrModelsError kind. The shown message puts a fixed phrase before the given
 * text, while detail keeps the bare name or text, so callers can inspect it without the prefix.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

namespace tessaphone {

AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path location) {
    // The message is built before name and location are moved into the error, so it still reads
    // their values.
    std::string message = "ASR model '" + name + "' not found at: " + location.string();
    return {Kind::modelNotFound, std::move(name), std::move(location), std::move(message)};
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
    std::string text = "Failed to download ASR models: " + message;
    return {Kind::downloadFailed, std::move(message), {}, std::move(text)};
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
    std::string text = "Failed to load ASR models: " + message;
    return {Kind::loadingFailed, std::move(message), {}, std::move(text)};
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
    std::string text =
        "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.";
    return {Kind::modelCompilationFailed, std::move(message), {}, std::move(text)};
}

}  // namespace tessaphone
