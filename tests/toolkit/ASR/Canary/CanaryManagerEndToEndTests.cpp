// Canary end to end: a tone model set served by the fake hub, downloaded, loaded and run by the
// interpreter window by window, so transcription, translation prompts, the seam merge and speech
// segments all come out of the real pipeline.

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Canary/CanaryManager.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;

const std::vector<std::string> words{"alpha", "bravo",  "charlie", "delta", "echo",   "foxtrot", "golf",
                                     "hotel", "india",  "juliet",  "kilo",  "lima",   "mike",    "november",
                                     "oscar", "papa",   "quebec",  "romeo", "sierra", "tango"};

/// The German-ish partner of each word.
std::vector<std::string> partners() {
    std::vector<std::string> result;
    for (const auto& word : words)
        result.push_back(std::string(testing::toneWordMarker) + word + "e");
    return result;
}

/// `count` words in an order without repeated pairs nearby (a fixed pseudo-random walk).
std::string sentence(size_t count, uint32_t seed = 7) {
    std::string text;
    size_t previous = words.size();
    for (size_t i = 0; i < count; ++i) {
        size_t next = 0;
        do {
            seed = seed * 1664525u + 1013904223u;
            next = (seed >> 16) % words.size();
        } while (next == previous);
        text += (i ? " " : "") + words[next];
        previous = next;
    }
    return text;
}

std::string translated(const std::string& text) {
    std::string result;
    size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(' ', start), text.size());
        result += (result.empty() ? "" : " ") + text.substr(start, end - start) + "e";
        start = end + 1;
    }
    return result;
}

testing::ToneTiming denseTiming() {
    testing::ToneTiming timing;
    timing.wordGapSeconds = 0.25;
    return timing;
}

class CanaryEndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        const auto staging = directory_ / "staging";
        testing::writeCanaryToneModelSet(staging, alphabet_, {.partners = partners()});
        for (const auto& entry : fs::recursive_directory_iterator(staging)) {
            if (!entry.is_regular_file()) continue;
            hub_.addFile(remotePath(Repo::canary1bV2), fs::relative(entry.path(), staging).generic_string(),
                         read(entry.path()));
        }
    }

    platform::sys::ScopedEnvironmentValue dataHome_{"XDG_DATA_HOME", (directory_.path() / "data").string()};
    ToneAlphabet alphabet_ = ToneAlphabet::ofWords(words);
};

TEST_F(CanaryEndToEndTest, TranscribesOneWindowAndTranslatesWithAnotherPrompt) {
    const auto manager = CanaryManager::load(CanaryPrecision::int4, {}, context_);
    EXPECT_TRUE(logged("Loaded Canary (encoder/decoder: int4)"));
    const auto folder = CanaryModels::defaultDirectory();
    EXPECT_TRUE(fs::exists(folder / "EncoderInt4.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "EncoderInt8.mlmodelc"));

    const auto text = sentence(12);
    const auto recording = testing::synthesizeTones(alphabet_, text, denseTiming());
    ASSERT_LT(recording.samples.size(), 240000u);
    EXPECT_EQ(manager->transcribe(recording.samples), text);

    CanaryManager german(CanaryModels::load(folder, CanaryPrecision::int4), CanaryLanguage::english,
                         CanaryLanguage::german, true);
    EXPECT_EQ(german.transcribe(recording.samples), translated(text));

    // Everything in place: no request to the hub.
    hub_.clearRequests();
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4, false, {}, context_), folder);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(logged("Canary models already present at: " + folder.string()));
}

}  // namespace
}  // namespace tessaphone
