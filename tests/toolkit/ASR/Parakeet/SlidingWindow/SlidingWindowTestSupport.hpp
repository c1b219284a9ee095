#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone::testing {

/// The tone set's file names and sizes of one model version.
inline TdtToneModelSetOptions tdtToneOptions(AsrModelVersion version) {
    TdtToneModelSetOptions options;
    options.encoderFile = AsrModels::encoderFileName(version, ParakeetEncoderPrecision::int8);
    options.decoderFile = AsrModels::decoderFileName(version);
    options.jointFile = AsrModels::jointFileName(version);
    options.vocabularyFile = AsrModels::vocabularyFileName(version);
    options.decoderLayers = decoderLayers(version);
    options.blankId = blankId(version);
    options.encoderHiddenSize = encoderHiddenSize(version);
    return options;
}

/// A fake hub serving the version 3 tone model set, and a data folder of the test's own, so the
/// session's default model folder lies under it.
class SlidingWindowHubTest : public ToneHubTest {
protected:
    void SetUp() override {
        ToneHubTest::SetUp();
        const auto version = AsrModelVersion::v3;
        publishWritten(repo(version), [&](const std::filesystem::path& staging) {
            writeTdtToneModelSet(staging, alphabet_, tdtToneOptions(version));
        });
    }

    /// About 30 s of words, never the same word twice in a row.
    std::string sentence() const {
        static const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                      "while", "seven", "wise", "owls"};
        std::string text;
        for (size_t i = 0; i < 44; ++i)
            text += (i ? " " : "") + std::string(words[(i * 5) % 12]);
        return text;
    }

    /// Feeds the samples in buffers of 0.5 s.
    static void feed(SlidingWindowAsrManager& manager, const std::vector<float>& samples) {
        for (size_t start = 0; start < samples.size(); start += 8000) {
            const std::vector<float> piece(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                           samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), start + 8000)));
            manager.streamAudio(makeFloatBuffer({piece}, 16000));
        }
    }

    ToneAlphabet alphabet_ = ToneAlphabet::ofWords(
        {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "while", "seven", "wise", "owls"});
};

}  // namespace tessaphone::testing
