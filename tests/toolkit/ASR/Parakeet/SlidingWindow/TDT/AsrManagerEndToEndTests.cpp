// Transcription through the real interpreter on generated tone model sets: preprocessor, encoder,
// prediction network and joint run as programs, so a transcript that matches the spoken tones shows
// the window pipeline, the decoder and the long-audio pool fit together.

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;

const ToneAlphabet& alphabet() {
    static const ToneAlphabet instance = ToneAlphabet::ofWords(
        {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "while", "seven", "wise", "owls"});
    return instance;
}

/// One generated model set per version, written once for the whole suite.
const fs::path& modelSet(AsrModelVersion version) {
    static testing::TemporaryDirectory directory;
    static std::map<AsrModelVersion, fs::path> folders;
    auto& folder = folders[version];
    if (folder.empty()) {
        folder = directory.path() / std::string(caseName(version));
        testing::TdtToneModelSetOptions options;
        options.encoderFile = AsrModels::encoderFileName(version, ParakeetEncoderPrecision::int8);
        options.decoderFile = AsrModels::decoderFileName(version);
        options.jointFile = AsrModels::jointFileName(version);
        options.vocabularyFile = AsrModels::vocabularyFileName(version);
        options.decoderLayers = decoderLayers(version);
        options.blankId = blankId(version);
        options.encoderHiddenSize = encoderHiddenSize(version);
        testing::writeTdtToneModelSet(folder, alphabet(), options);
    }
    return folder;
}

AsrModels load(AsrModelVersion version) {
    return AsrModels::loadLocal(modelSet(version), version, std::nullopt, ParakeetEncoderPrecision::int8,
                                platform::ml::MLComputeUnits::cpuOnly);
}

TEST(AsrManagerEndToEndTest, TranscribesOneWindowWithTimings) {
    for (const auto version : {AsrModelVersion::v3, AsrModelVersion::v2}) {
        AsrManager manager(ASRConfig(), load(version));
        ASSERT_TRUE(manager.isAvailable());
        const std::string sentence = "the quick brown fox jumps over the lazy dog";
        const auto recording = testing::synthesizeTones(alphabet(), sentence);
        TdtDecoderState state(manager.decoderLayerCount());
        const auto result = manager.transcribeWithState(recording.samples, state);
        EXPECT_EQ(result.text, sentence) << caseName(version);
        EXPECT_NEAR(result.duration, recording.durationSeconds(), 1e-9);
        ASSERT_TRUE(result.tokenTimings);
        ASSERT_EQ(result.tokenTimings->size(), recording.events.size());
        for (size_t i = 0; i < recording.events.size(); ++i) {
            // Each token lands within a couple of encoder frames of its burst.
            EXPECT_NEAR((*result.tokenTimings)[i].startTime, recording.events[i].startSeconds, 0.25)
                << caseName(version) << " token " << i;
        }
        EXPECT_GT(result.confidence, 0.5f);
    }
}

TEST(AsrManagerEndToEndTest, ShortAndSilentInput) {
    AsrManager manager(ASRConfig(), load(AsrModelVersion::v3));
    TdtDecoderState state(2);
    EXPECT_THROW(manager.transcribeWithState(std::vector<float>(4799, 0.0f), state), ASRError);
    const auto silent = manager.transcribeWithState(std::vector<float>(4800, 0.0f), state);
    EXPECT_EQ(silent.text, "");
    EXPECT_FLOAT_EQ(silent.confidence, 0.1f);
    ASSERT_TRUE(silent.tokenTimings);
    EXPECT_TRUE(silent.tokenTimings->empty());
    EXPECT_DOUBLE_EQ(silent.duration, 0.3);
}

}  // namespace
}  // namespace tessaphone
