#pragma once

#include <benchmark/benchmark.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/ToneModelGenerator.hpp"

/// What the recognizer benchmarks on tone model sets share: the vocabulary file, the recording they
/// transcribe and the timed transcription.
namespace tessaphone::bench {

/// Writes `folder`/vocab.json: the `specials`, then `prefix` + id for every further id below `size`.
inline void writeNumberedVocabulary(const std::filesystem::path& folder,
                                    const std::vector<std::string>& specials, int64_t size,
                                    const std::string& prefix) {
    nlohmann::json vocabulary = nlohmann::json::array();
    for (const auto& special : specials)
        vocabulary.push_back(special);
    for (auto id = static_cast<int64_t>(specials.size()); id < size; ++id)
        vocabulary.push_back(prefix + std::to_string(id));
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

/// `words` words alternating "one" and "two" spoken by `alphabet`, padded with silence (or cut) to
/// `seconds` of 16 kHz audio.
inline std::vector<float> alternatingToneWords(const testing::ToneAlphabet& alphabet, int words,
                                               double seconds) {
    std::string text;
    for (int i = 0; i < words; ++i)
        text += (i ? " " : "") + std::string(i % 2 ? "two" : "one");
    auto recording = testing::synthesizeTones(alphabet, text).samples;
    recording.resize(static_cast<size_t>(seconds * 16000), 0.0f);
    return recording;
}

/// Times `manager.transcribe(recording)` after one run that warms it.
template <typename Manager>
void timeTranscription(benchmark::State& state, Manager& manager, const std::vector<float>& recording) {
    manager.transcribe(recording);  // warm
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.transcribe(recording));
}

}  // namespace tessaphone::bench
