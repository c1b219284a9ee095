/*
 * Checks the metrics value's text summary and JSON form. The summary prints times to three
 * decimals and other figures to one, showing N/A until a GPU figure is set. JSON omits the
 * optional GPU key when it is absent, writes keys in sorted order and decodes back to an equal
 * value, while decoding requires every other key.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "toolkit/Shared/ASRPerformanceMetrics.hpp"

namespace tessaphone {
namespace {

// The stage times sum to the total: 0.1234 + 0.5 + 0.25 = 0.8734, which the summary prints as
// 0.873s.
ASRPerformanceMetrics sampleMetrics() {
    ASRPerformanceMetrics metrics;
    metrics.preprocessorTime = 0.1234;
    metrics.encoderTime = 0.5;
    metrics.decoderTime = 0.25;
    metrics.totalProcessingTime = 0.8734;
    metrics.rtfx = 42.37f;
    metrics.peakMemoryMB = 512.0f;
    return metrics;
}

TEST(ASRPerformanceMetricsTest, Summary) {
    ASRPerformanceMetrics metrics = sampleMetrics();
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n"
              "- Preprocessor: 0.123s\n"
              "- Encoder: 0.500s\n"
              "- Decoder: 0.250s\n"
              "- Total: 0.873s\n"
              "- RTFx: 42.4x real-time\n"
              "- Peak Memory: 512.0 MB\n"
              "- GPU Utilization: N/A");
    metrics.gpuUtilization = 37.0f;
    EXPECT_TRUE(metrics.summary().ends_with("\n- GPU Utilization: 37.0%"));
}

TEST(ASRPerformanceMetricsTest, JsonLeavesOutAnAbsentGpuFigureAndRoundTrips) {
    ASRPerformanceMetrics metrics = sampleMetrics();
    nlohmann::json json = metrics;
    // Six keys, with no gpuUtilization among them.
    EXPECT_EQ(json.size(), 6u);
    EXPECT_FALSE(json.contains("gpuUtilization"));
    EXPECT_EQ(json.dump(),
              R"({"decoderTime":0.25,"encoderTime":0.5,"peakMemoryMB":512.0,"preprocessorTime":0.1234,)"
              R"("rtfx":42.37,"totalProcessingTime":0.8734})");
    EXPECT_EQ(json.get<ASRPerformanceMetrics>(), metrics);

    metrics.gpuUtilization = 37.5f;
    json = metrics;
    EXPECT_EQ(json.at("gpuUtilization"), 37.5);
    EXPECT_EQ(json.get<ASRPerformanceMetrics>(), metrics);
}

TEST(ASRPerformanceMetricsTest, DecodingRequiresEveryKeyButTheGpuFigure) {
    auto json = nlohmann::json::parse(
        R"({"preprocessorTime":1,"encoderTime":2,"decoderTime":3,"totalProcessingTime":6,"rtfx":10,"peakMemoryMB":64})");
    auto metrics = json.get<ASRPerformanceMetrics>();
    EXPECT_FALSE(metrics.gpuUtilization.has_value());
    EXPECT_EQ(metrics.totalProcessingTime, 6.0);

    json.erase("rtfx");
    // With rtfx gone decoding throws a json exception instead of defaulting the field.
    EXPECT_THROW(json.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace tessaphone
