#include "toolkit/Shared/ASRPerformanceMetrics.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

namespace {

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
    text += "- RTFx: " + format("%.1f", rtfx) + "x real-time\n";
    text += "- Peak Memory: " + format("%.1f", peakMemoryMB) + " MB\n";
    text += "- GPU Utilization: " + (gpuUtilization ? format("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return text;
}

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
    json = nlohmann::json{
        {"preprocessorTime", metrics.preprocessorTime},
        {"encoderTime", metrics.encoderTime},
        {"decoderTime", metrics.decoderTime},
        {"totalProcessingTime", metrics.totalProcessingTime},
        {"rtfx", jsonNumber(metrics.rtfx)},
        {"peakMemoryMB", jsonNumber(metrics.peakMemoryMB)},
    };
    if (metrics.gpuUtilization) json["gpuUtilization"] = jsonNumber(*metrics.gpuUtilization);
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
    json.at("preprocessorTime").get_to(metrics.preprocessorTime);
    json.at("encoderTime").get_to(metrics.encoderTime);
    json.at("decoderTime").get_to(metrics.decoderTime);
    json.at("totalProcessingTime").get_to(metrics.totalProcessingTime);
    json.at("rtfx").get_to(metrics.rtfx);
    json.at("peakMemoryMB").get_to(metrics.peakMemoryMB);
    if (auto gpu = json.find("gpuUtilization"); gpu != json.end() && !gpu->is_null()) {
        metrics.gpuUtilization = gpu->get<float>();
    } else {
        metrics.gpuUtilization.reset();
    }
}

}  // namespace tessaphone
