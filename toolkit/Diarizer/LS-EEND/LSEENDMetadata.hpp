#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tessaphone {

/// The LS-EEND model's own description of its shapes and front end, read from the creator-defined
/// "config" entry of the compiled model as JSON (keys in camel case; snake-case keys are converted
/// first). Every field is required; an integer field holding anything but an integer, or a missing
/// key, fails the read with the JSON reader's error.
struct LSEENDMetadata {
    int64_t chunkSize = 0;
    float frameDurationSeconds = 0;
    int64_t maxSpeakers = 0;
    int64_t sampleRate = 0;
    int64_t maxNspks = 0;
    int64_t hopLength = 0;
    int64_t winLength = 0;
    int64_t nMels = 0;
    int64_t contextSize = 0;
    int64_t subsampling = 0;
    int64_t convDelay = 0;
    int64_t nUnits = 0;
    int64_t nHeads = 0;
    int64_t encNLayers = 0;
    int64_t decNLayers = 0;
    int64_t convKernelSize = 0;

    /// Mel frames given to the model per step: (chunkSize − 1) × subsampling + 2 × contextSize + 1.
    int64_t melFrames() const;
    /// The smallest power of two not below winLength.
    int64_t nFFT() const;
    /// nUnits / nHeads.
    int64_t headDim() const;

    /// Reads the JSON text of the "config" entry.
    static LSEENDMetadata fromJSONText(std::string_view text);

    /// Refuses metadata whose sizes would make a broken front end or state: a size below 1
    /// (`convDelay` may be 0), `nUnits` not divisible by `nHeads`, a mel context 2 × `contextSize` −
    /// `subsampling` + 1 below 0 (a chunk shorter than its step), a frame duration that is not finite and positive, or a size product (mel
    /// chunk, state tensors, audio chunk, the end-of-stream silence) that does not fit 64 bits or
    /// is beyond any real model (2^40 elements). Throws LSEENDError initializationFailed naming the
    /// field.
    void validate() const;

    bool operator==(const LSEENDMetadata&) const = default;
};

void to_json(nlohmann::json& json, const LSEENDMetadata& metadata);
void to_json(nlohmann::ordered_json& json, const LSEENDMetadata& metadata);
void from_json(const nlohmann::json& json, LSEENDMetadata& metadata);

}  // namespace tessaphone
