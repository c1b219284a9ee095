/*
 * Maps the voice, version and precision enums to and from their text names, lists the voices each
 * version accepts, picks the model repository for each version and precision, and builds each
 * TolvaneError case with its message and payload. Each `fromRawValue` walks its `allCases()` list
 * and compares names exactly, so an unknown or differently cased name gives nullopt.
 */
#include "toolkit/TTS/Tolvane/TolvaneTypes.hpp"

namespace tessaphone {

namespace TolvaneVoices {

const std::vector<TolvaneVoice>& allCases() {
    static const std::vector<TolvaneVoice> cases{TolvaneVoice::afHeart, TolvaneVoice::bfIsabella, TolvaneVoice::amPuck,
                                                 TolvaneVoice::bmFable};
    return cases;
}

std::string_view rawValue(TolvaneVoice voice) {
    switch (voice) {
        case TolvaneVoice::afHeart: return "af_heart";
        case TolvaneVoice::bfIsabella: return "bf_isabella";
        case TolvaneVoice::amPuck: return "am_puck";
        case TolvaneVoice::bmFable: return "bm_fable";
    }
    // Reached only for a value outside the four cases.
    return "";
}

std::optional<TolvaneVoice> fromRawValue(std::string_view text) {
    for (const auto voice : allCases())
        if (rawValue(voice) == text) return voice;
    return std::nullopt;
}

// The enum order matches `allCases()`, so the cast gives the position: amPuck gives 2 and bmFable
// 3.
int32_t index(TolvaneVoice voice) { return static_cast<int32_t>(voice); }

// True for bf_isabella and bm_fable only.
bool isBritish(TolvaneVoice voice) { return rawValue(voice).starts_with("b"); }

}  // namespace TolvaneVoices

namespace TolvaneVersions {

const std::vector<TolvaneVersion>& allCases() {
    static const std::vector<TolvaneVersion> cases{TolvaneVersion::v10, TolvaneVersion::v12};
    return cases;
}

// Any value other than v10 reads as "1.2".
std::string_view rawValue(TolvaneVersion version) { return version == TolvaneVersion::v10 ? "1.0" : "1.2"; }

std::optional<TolvaneVersion> fromRawValue(std::string_view text) {
    for (const auto version : allCases())
        if (rawValue(version) == text) return version;
    return std::nullopt;
}

// Version 1.0 gets a list holding only afHeart; 1.2 gets all four voices.
const std::vector<TolvaneVoice>& voices(TolvaneVersion version) {
    static const std::vector<TolvaneVoice> first{TolvaneVoice::afHeart};
    return version == TolvaneVersion::v10 ? first : TolvaneVoices::allCases();
}

}  // namespace TolvaneVersions

namespace TolvaneVariants {

const std::vector<TolvaneVariant>& allCases() {
    static const std::vector<TolvaneVariant> cases{TolvaneVariant::int8, TolvaneVariant::fp32};
    return cases;
}

std::string_view rawValue(TolvaneVariant variant) { return variant == TolvaneVariant::int8 ? "int8" : "fp32"; }

std::optional<TolvaneVariant> fromRawValue(std::string_view text) {
    for (const auto variant : allCases())
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

// The same as asking for version 1.0.
Repo repo(TolvaneVariant variant) { return repo(variant, TolvaneVersion::v10); }

Repo repo(TolvaneVariant variant, TolvaneVersion version) {
    if (version == TolvaneVersion::v10) return variant == TolvaneVariant::int8 ? Repo::tolvaneInt8 : Repo::tolvaneFp32;
    return variant == TolvaneVariant::int8 ? Repo::tolvaneV12Int8 : Repo::tolvaneV12Fp32;
}

}  // namespace TolvaneVariants

TolvaneError TolvaneError::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "Tolvane model download failed: " + text, text};
}

TolvaneError TolvaneError::modelFileNotFound(const std::string& text) {
    return {Kind::modelFileNotFound, "Tolvane model file not found: " + text, text};
}

TolvaneError TolvaneError::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "Tolvane model " + name + " failed to load: " + underlying, name};
}

TolvaneError TolvaneError::unsupportedComputeUnits(const std::string& text) {
    return {Kind::unsupportedComputeUnits,
            "Tolvane does not support compute units " + text +
                ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.",
            text};
}

TolvaneError TolvaneError::inputProcessingFailed(const std::string& text) {
    return {Kind::inputProcessingFailed, "Tolvane input processing failed: " + text, text};
}

// The voice becomes the payload; the message lists the 1.2 voices whatever version is passed.
TolvaneError TolvaneError::unsupportedVoice(const std::string& voice, const std::string& version) {
    return {Kind::unsupportedVoice,
            "Tolvane " + version + " has no voice " + voice + "; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.",
            voice};
}

// No payload text, only the predicted frame count, which `frames()` returns.
TolvaneError TolvaneError::durationOverflow(int64_t frames, int64_t maxFrames) {
    return {Kind::durationOverflow,
            "Predicted duration " + std::to_string(frames) + " frames exceeds the model limit (" +
                std::to_string(maxFrames) + "); shorten the input.",
            {}, frames};
}

TolvaneError TolvaneError::predictionFailed(const std::string& text) {
    return {Kind::predictionFailed, "Tolvane CoreML prediction failed: " + text, text};
}

// No payload and zero frames.
TolvaneError TolvaneError::notInitialized() {
    return {Kind::notInitialized, "Tolvane backend is not initialized; call initialize() first."};
}

}  // namespace tessaphone
