#pragma once

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/VAD/VadManager.hpp"

namespace tessaphone::testing {

/// Probabilities given as runs: {{0.9, 3}, {0.1, 2}} is 0.9, 0.9, 0.9, 0.1, 0.1.
inline std::vector<float> runs(std::initializer_list<std::pair<float, int>> values) {
    std::vector<float> result;
    for (const auto& [probability, count] : values)
        result.insert(result.end(), static_cast<size_t>(count), probability);
    return result;
}

/// Audio the voice-activity tone model reads as these per-chunk probabilities: each chunk of 4096
/// samples is 64 whole periods of a 250 Hz sine of amplitude p / 2.
inline std::vector<float> toneChunks(const std::vector<float>& probabilities) {
    std::vector<float> samples;
    samples.reserve(probabilities.size() * 4096);
    for (const float p : probabilities) {
        for (int n = 0; n < 4096; ++n)
            samples.push_back(p / 2 * static_cast<float>(std::sin(2 * std::numbers::pi * 250.0 * n / 16000.0)));
    }
    return samples;
}

/// A manager over the tone model written into a temporary folder.
struct ToneVad {
    explicit ToneVad(const VadToneModelOptions& options = {}, VadConfig config = {}) {
        writeVadToneModel(folder / "vad.mlmodelc", options);
        manager = std::make_unique<VadManager>(config, platform::ml::MLModel::load(folder / "vad.mlmodelc"));
    }
    TemporaryDirectory folder;
    std::unique_ptr<VadManager> manager;
};

}  // namespace tessaphone::testing
