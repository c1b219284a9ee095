#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tessaphone {

/// Time spent in each stage of one transcription, its speed relative to
/// real time and its memory use.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;     ///< seconds in feature extraction
    double encoderTime = 0;          ///< seconds in the encoder
    double decoderTime = 0;          ///< seconds in decoding
    double totalProcessingTime = 0;  ///< seconds in all
    float rtfx = 0;                  ///< audio duration divided by processing time
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;  ///< percent

    /// A readable multi-line summary, without a trailing line feed.
    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics&) const = default;
};

/// JSON with the field names as keys; "gpuUtilization" is left out when absent.
/// A figure that is not finite (the real-time factor of a zero processing time)
/// is written as null and read back as 0 (see `finiteJsonNumber`).
void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);

}  // namespace tessaphone
