// The Cohere pipeline end to end: the tone model set served by the fake hub, downloaded per decoder
// variant, loaded from its folder and run by the interpreter over windows merged across the hops.

#include <filesystem>
#include <gtest/gtest.h>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Cohere/CohereAsrError.hpp"
#include "toolkit/ASR/Cohere/CoherePipeline.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;
using Variant = CoherePipeline::DecoderVariant;
using CohereAsrConfig::Language;

std::shared_ptr<const CohereMelSpectrogram> cohereFrontEnd() {
    return std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config{
        CohereAsrConfig::sampleRate, 400, CohereAsrConfig::MelSpec::hopLength, CohereAsrConfig::MelSpec::nMels,
        CohereAsrConfig::MelSpec::fMin, CohereAsrConfig::MelSpec::fMax, CohereAsrConfig::MelSpec::preemphasis, 2.0f,
        0x1p-24f, 1e-5f});
}

/// `count` words of the list in a fixed pseudo-random order, no word twice in a row.
std::string shuffledSentence(const std::vector<std::string>& words, size_t count, uint32_t seed) {
    std::string sentence;
    size_t previous = words.size();
    for (size_t i = 0; i < count; ++i) {
        size_t next = 0;
        do {
            seed = seed * 1664525u + 1013904223u;
            next = (seed >> 8) % words.size();
        } while (next == previous);
        previous = next;
        sentence += (sentence.empty() ? "" : " ") + words[next];
    }
    return sentence;
}

const std::vector<std::string>& words() {
    static const std::vector<std::string> list{"the",  "quick", "brown", "fox",  "jumps", "over",  "lazy",
                                               "dog",  "and",   "then",  "runs", "far",   "away",  "into",
                                               "deep", "green", "woods", "at",   "night", "again"};
    return list;
}

class CoherePipelineTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        const auto staging = directory_ / "staging";
        testing::writeCohereToneModelSet(staging, alphabet_);
        const auto repo = Repo::cohereTranscribeCoreml;
        const auto folder = subPath(repo);
        for (const auto& entry : fs::recursive_directory_iterator(staging)) {
            if (!entry.is_regular_file()) continue;
            const auto relative = fs::relative(entry.path(), staging).generic_string();
            hub_.addFile(remotePath(repo), folder ? *folder + "/" + relative : relative, read(entry.path()));
        }
    }

    /// Downloads the variant's files into the models root and loads them from there.
    CoherePipeline::LoadedModels download(Variant variant) {
        const auto root = MLModelConfigurationUtils::defaultModelsDirectory();
        ModelHub::download(Repo::cohereTranscribeCoreml, root, std::string(CoherePipeline::name(variant)), {}, {}, {},
                           std::nullopt, context_);
        const auto folder = root / folderName(Repo::cohereTranscribeCoreml);
        return CoherePipeline::loadModels(folder, folder, folder, variant, platform::ml::MLComputeUnits::cpuOnly);
    }

    platform::sys::ScopedEnvironmentValue dataHome_{"XDG_DATA_HOME", (directory_.path() / "data").string()};
    ToneAlphabet alphabet_ = ToneAlphabet::ofWords(words());
    testing::ToneTiming timing_{.wordGapSeconds = 0.56};
};

TEST_F(CoherePipelineTest, TranscribesALongSentenceOverMergedWindowsWithEveryDecoderVariant) {
    const auto sentence = shuffledSentence(words(), 93, 7);
    const auto recording = testing::synthesizeTones(alphabet_, sentence, timing_);
    ASSERT_GT(recording.durationSeconds(), 70.0);
    ASSERT_LT(recording.durationSeconds(), 80.0);
    CoherePipeline pipeline(cohereFrontEnd());
    for (const auto variant : {Variant::v3, Variant::v2, Variant::v1}) {
        SCOPED_TRACE(std::string(CoherePipeline::name(variant)));
        const auto models = download(variant);
        EXPECT_EQ(models.cacheLength, 64);
        EXPECT_EQ(models.cacheDataType, platform::ml::MLMultiArrayDataType::float16);
        EXPECT_EQ(models.decoderVariant, variant);
        const auto result = pipeline.transcribeLong(recording.samples, models, Language::english, std::nullopt, 1.0f, 0);
        EXPECT_EQ(result.text, sentence);
        EXPECT_EQ(result.tokenIds.size(), recording.events.size());
        EXPECT_EQ(result.cappedWindows, 0);
        EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
    }
    EXPECT_TRUE(logged("Decoder v1: 64-slot KV cache"));
}

}  // namespace
}  // namespace tessaphone
