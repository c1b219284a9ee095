/*
 * Renders performance metrics as a readable multi-line summary and converts them to and from
 * nlohmann JSON. Every number is passed through finiteJsonNumber on the way out and through
 * numberOrDefault on the way in. The optional GPU figure is the only field whose absence survives
 * a round trip.
 */
#include "toolkit/Shared/ASRPerformanceMetrics.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

namespace {

// snprintf never writes past the 64-byte buffer, so an unusually long rendering is cut short
// rather than overrunning it.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string text = "Performance Metrics:\n";
    text += "- Preprocessor: " + format("%.3f", preprocessorTime) + "s\n";
    text += "- Encoder: " + format("%.3f", encoderTime) + "s\n";
    text += "- Decoder: " + format("%.3f", decoderTime) + "s\n";
    text += "- Total: " + format("%.3f", totalProcessingTime) + "s\n";
    // The float fields are promoted to double when passed through the variadic snprintf, which is
    // what "%f" expects.
    text += "- RTFx: " + format("%.1f", rtfx) + "x real-time\n";
    text += "- Peak Memory: " + format("%.1f", peakMemoryMB) + " MB\n";
    // "%%" prints a literal percent sign. A missing GPU figure reads "N/A", and no line feed
    // follows this last line.
    text += "- GPU Utilization: " + (gpuUtilization ? format("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return text;
}

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
    json = nlohmann::json{
        {"preprocessorTime", finiteJsonNumber(metrics.preprocessorTime)},
        {"encoderTime", finiteJsonNumber(metrics.encoderTime)},
        {"decoderTime", finiteJsonNumber(metrics.decoderTime)},
        {"totalProcessingTime", finiteJsonNumber(metrics.totalProcessingTime)},
        {"rtfx", finiteJsonNumber(metrics.rtfx)},
        {"peakMemoryMB", finiteJsonNumber(metrics.peakMemoryMB)},
    };
    if (metrics.gpuUtilization) json["gpuUtilization"] = finiteJsonNumber(*metrics.gpuUtilization);
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
    // at() throws when a key is missing, so every field except "gpuUtilization" must be present in
    // the input.
    metrics.preprocessorTime = numberOrDefault(json.at("preprocessorTime"), 0.0);
    metrics.encoderTime = numberOrDefault(json.at("encoderTime"), 0.0);
    metrics.decoderTime = numberOrDefault(json.at("decoderTime"), 0.0);
    metrics.totalProcessingTime = numberOrDefault(json.at("totalProcessingTime"), 0.0);
    metrics.rtfx = numberOrDefault(json.at("rtfx"), 0.0f);
    metrics.peakMemoryMB = numberOrDefault(json.at("peakMemoryMB"), 0.0f);
    // A missing key and an explicit null both leave the optional empty, so reading into a reused
    // object never keeps an old GPU figure.
    if (auto gpu = json.find("gpuUtilization"); gpu != json.end() && !gpu->is_null()) {
        metrics.gpuUtilization = numberOrDefault(*gpu, 0.0f);
    } else {
        metrics.gpuUtilization.reset();
    }
}

}  // namespace tessaphone
