/*
 * Maps Merisol sizes to their names and repositories, and builds each `MerisolError` case with its
 * message, its payload and, for duration overflow, its frame count.
 */
#include "toolkit/TTS/Merisol/MerisolTypes.hpp"

namespace tessaphone {

namespace MerisolVariants {

const std::vector<MerisolVariant>& allCases() {
    static const std::vector<MerisolVariant> cases{MerisolVariant::micro, MerisolVariant::nano};
    return cases;
}

// Any value other than micro gives "nano", which covers both enumerators.
std::string_view rawValue(MerisolVariant variant) { return variant == MerisolVariant::micro ? "micro" : "nano"; }

// The comparison is exact and case-sensitive. For example, "Micro" gives no value.
std::optional<MerisolVariant> fromRawValue(std::string_view text) {
    for (const auto variant : allCases())
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

Repo repo(MerisolVariant variant) { return variant == MerisolVariant::micro ? Repo::merisolMicro : Repo::merisolNano; }

}  // namespace MerisolVariants

// The payload holds the bare text, so callers can read it without parsing the message.
MerisolError MerisolError::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "Merisol model download failed: " + text, text};
}

MerisolError MerisolError::modelFileNotFound(const std::string& name) {
    return {Kind::modelFileNotFound, "Merisol model file not found: " + name, name};
}

MerisolError MerisolError::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "Merisol model " + name + " failed to load: " + underlying, name};
}

MerisolError MerisolError::phonemizationFailed(const std::string& text) {
    return {Kind::phonemizationFailed, "Merisol phonemization failed: " + text, text};
}

MerisolError MerisolError::inputProcessingFailed(const std::string& text) {
    return {Kind::inputProcessingFailed, "Merisol input processing failed: " + text, text};
}

// The payload stays empty here and the count goes to `frames`. For example, 2100 and 2048 give
// "Predicted duration 2100 frames exceeds the largest bucket (2048); shorten the input chunk."
MerisolError MerisolError::durationOverflow(int64_t frames, int64_t maxFrames) {
    return {Kind::durationOverflow,
            "Predicted duration " + std::to_string(frames) + " frames exceeds the largest bucket (" +
                std::to_string(maxFrames) + "); shorten the input chunk.",
            {}, frames};
}

MerisolError MerisolError::predictionFailed(const std::string& text) {
    return {Kind::predictionFailed, "Merisol CoreML prediction failed: " + text, text};
}

// This case has no payload and reports 0 frames.
MerisolError MerisolError::notInitialized() {
    return {Kind::notInitialized, "Merisol backend is not initialized; call initialize() first."};
}

}  // namespace tessaphone
