// The Tolvane engine: its types, the synthesizer's arithmetic and checks on designed tone models run by
// the real interpreter, the store's refusals, and the manager end to end from an empty cache over
// real HTTP, the tones read back by FFT.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ml/MLModel.hpp"
#include "platform/text/Unicode.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/MisakiBritishFallback.hpp"
#include "toolkit/TTS/Shared/PairedGaussianNoise.hpp"
#include "toolkit/TTS/Shared/PhonemeChunker.hpp"
#include "toolkit/TTS/Tolvane/Assets/TolvaneModelStore.hpp"
#include "toolkit/TTS/Tolvane/Pipeline/TolvaneSynthesizer.hpp"
#include "toolkit/TTS/Tolvane/TolvaneManager.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

using platform::ml::MLComputeUnits;
using testing::ToneRun;

// Version 1.0 offers only af_heart and 1.2 offers four voices. fromRawValue is case-sensitive and
// refuses the empty string. Each voice's index follows its place in the 1.2 list, and bf_isabella
// and bm_fable are the British ones.
TEST(TolvaneTypes, VersionsVoicesVariantsAndMessages) {
    EXPECT_EQ(TolvaneVersions::voices(TolvaneVersion::v10), std::vector<TolvaneVoice>{TolvaneVoice::afHeart});
    EXPECT_EQ(TolvaneVersions::voices(TolvaneVersion::v12).size(), 4u);
    EXPECT_EQ(TolvaneVoices::fromRawValue("bm_fable"), TolvaneVoice::bmFable);
    EXPECT_FALSE(TolvaneVoices::fromRawValue("BM_FABLE"));
    EXPECT_FALSE(TolvaneVoices::fromRawValue(""));
    const std::vector<std::tuple<TolvaneVoice, int32_t, bool>> voices{{TolvaneVoice::afHeart, 0, false},
                                                                      {TolvaneVoice::bfIsabella, 1, true},
                                                                      {TolvaneVoice::amPuck, 2, false},
                                                                      {TolvaneVoice::bmFable, 3, true}};
    for (const auto& [voice, index, british] : voices) {
        EXPECT_EQ(TolvaneVoices::index(voice), index);
        EXPECT_EQ(TolvaneVoices::isBritish(voice), british);
    }
    EXPECT_EQ(TolvaneVariants::repo(TolvaneVariant::fp32, TolvaneVersion::v12), Repo::tolvaneV12Fp32);
    // repo called without a version gives the v10 repository for int8.
    EXPECT_EQ(TolvaneVariants::repo(TolvaneVariant::int8), TolvaneVariants::repo(TolvaneVariant::int8, TolvaneVersion::v10));
    EXPECT_EQ(TolvaneVariants::repo(TolvaneVariant::int8, TolvaneVersion::v12), Repo::tolvaneV12Int8);
    EXPECT_EQ(TolvaneVariants::repo(TolvaneVariant::fp32), Repo::tolvaneFp32);
    EXPECT_EQ(TolvaneVersions::fromRawValue("1.2"), TolvaneVersion::v12);
    EXPECT_FALSE(TolvaneVersions::fromRawValue("1.1"));
    // The messages are compared word for word, so any change to their text must be matched here.
    EXPECT_STREQ(TolvaneError::durationOverflow(4500, 4000).what(),
                 "Predicted duration 4500 frames exceeds the model limit (4000); shorten the input.");
    EXPECT_STREQ(TolvaneError::unsupportedComputeUnits("cpuAndGPU").what(),
                 "Tolvane does not support compute units cpuAndGPU: the LSTMs abort on the GPU. Use .cpuOnly or "
                 ".cpuAndNeuralEngine.");
    EXPECT_STREQ(TolvaneError::unsupportedVoice("am_puck", "1.0").what(),
                 "Tolvane 1.0 has no voice am_puck; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.");
}

TEST(TolvaneSynthesizerMath, FrameCountsExpansionNoiseAndFaults) {
    using namespace TolvaneSynthesizer;
    const std::vector<float> durations{0.2f, 1.5f, 2.5f, 3.49f};
    // frameCounts divides each duration by the speed, rounds to nearest with ties to even, and
    // raises zero to one. At speed 1, 0.2 gives 0 then 1, 1.5 gives 2, 2.5 gives 2 and 3.49 gives
    // 3. At speed 0.5 they become 0.4, 3, 5 and 6.98, so 1, 3, 5 and 7.
    EXPECT_EQ(frameCounts(durations, 1.0f), (std::vector<int64_t>{1, 2, 2, 3}));
    EXPECT_EQ(frameCounts(durations, 0.5f), (std::vector<int64_t>{1, 3, 5, 7}));
    // expand repeats each token's value by its frame count, channel by channel. With two channels
    // {1, 2} and {10, 20} and counts {2, 3}, each becomes five values and the channels follow one
    // another.
    EXPECT_EQ(expand({1, 2}, 1, {2, 3}), (std::vector<float>{1, 1, 2, 2, 2}));
    EXPECT_EQ(expand({1, 2, 10, 20}, 2, {2, 3}), (std::vector<float>{1, 1, 2, 2, 2, 10, 10, 20, 20, 20}));
    // Faults: a non-finite duration is refused; one beyond the integer range saturates the total.
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(testing::failureOf([&] {
                      frameCounts({1.0f, bad}, 1.0f);
                  }),
                  "Tolvane CoreML prediction failed: output 'duration' holds a non-finite value");
    // 1e30 frames per token lies past the int64 range, and the total stops at the int64 maximum
    // instead of wrapping.
    const auto huge = frameCounts({1e30f, 1e30f}, 1.0f);
    EXPECT_EQ(totalFrames(huge), std::numeric_limits<int64_t>::max());
    // Seed 0 gives the same noise as a seed equal to SplitMix64::increment.
    EXPECT_EQ(noise(0, 8), noise(SplitMix64::increment, 8));
    SplitMix64 generator(1);
    // This builds a reference Box–Muller pair. The top 24 bits of each draw plus one, divided by
    // 2^24, lie in (0, 1], so log never sees zero. The first two noise values are the cosine and
    // sine outputs.
    const uint64_t first = generator.next();
    const float u1 = static_cast<float>((first >> 40) + 1) / 16777216.0f;
    const float u2 = static_cast<float>((generator.next() >> 40) + 1) / 16777216.0f;
    const auto values = noise(1, 2);
    EXPECT_FLOAT_EQ(values[0], std::sqrt(-2.0f * std::log(u1)) * std::cos(6.283185f * u2));
    EXPECT_FLOAT_EQ(values[1], std::sqrt(-2.0f * std::log(u1)) * std::sin(6.283185f * u2));
    // floatText writes zero as "0.0" and NaN as "nan", the forms the speed errors below use.
    EXPECT_EQ(floatText(0.0f), "0.0");
    EXPECT_EQ(floatText(-1.5f), "-1.5");
    EXPECT_EQ(floatText(std::nanf("")), "nan");
}

TEST(TolvaneManagerSentences, SplitsOnBreaksAndSentenceEnds) {
    // Each case lists the sentences the input splits into. "Wait...what" stays whole since no
    // space follows the dots, "Dr." is split off like any sentence end, "\r\n\t" all separate, and
    // blank input gives none.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"Hello there. How are you?\nFine!  Thanks", {"Hello there.", "How are you?", "Fine!", "Thanks"}},
        {"Wait...what", {"Wait...what"}},
        {"", {}},
        {"   ", {}},
        {"Dr. Smith", {"Dr.", "Smith"}},
        {"One\u2026 two\r\n\tthree", {"One\u2026", "two", "three"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TolvaneManager::sentences(text), expected) << text;
}

/// The runs the designed models give a phoneme string (0, its known scalars, 0) at a speed.
std::vector<ToneRun> expectedRuns(const std::string& phonemes, float speed = 1.0f) {
    std::vector<int32_t> ids{0};
    for (const char32_t scalar : platform::text::scalars(phonemes)) {
        std::string text;
        platform::text::appendUtf8(text, scalar);
        // Scalars whose id is not above zero add no run.
        if (const int32_t id = testing::tolvaneToneId(text); id > 0) ids.push_back(id);
    }
    ids.push_back(0);
    std::vector<ToneRun> runs;
    for (const int32_t id : ids) {
        // Mirrors frameCounts: duration over speed, rounded to nearest with ties to even, and at
        // least one frame.
        const auto q = static_cast<int64_t>(std::nearbyint(static_cast<float>(testing::tolvaneToneDuration(id)) / speed));
        runs.push_back({testing::tolvaneToneBin(id), std::max<int64_t>(1, q)});
    }
    return testing::mergeToneRuns(runs);
}

class TolvaneModelsTest : public ::testing::Test {
protected:
    // Writes both designed model sets once for the whole suite; the v12 set is the one whose
    // output follows a voice index, which the peak checks rely on.
    static void SetUpTestSuite() {
        folder_ = new testing::TemporaryDirectory();
        testing::writeTolvaneToneModelSet(folder_->path() / "v10", false);
        testing::writeTolvaneToneModelSet(folder_->path() / "v12", true);
    }
    static void TearDownTestSuite() { delete folder_; }

    // Loads from disk on each call with empty options; nothing is cached between calls.
    static std::shared_ptr<platform::ml::MLModel> load(const std::string& version, const std::string& file) {
        return platform::ml::MLModel::load(folder_->path() / version / file, {});
    }

    // Every run uses seed 7, so repeated runs give identical samples.
    static std::vector<float> run(const std::vector<int32_t>& ids, std::optional<int32_t> voice, float speed,
                                  const std::string& version = "v10") {
        return TolvaneSynthesizer::synthesize(ids, voice, speed, 7, *load(version, "TolvaneText.mlmodelc"),
                                              *load(version, "TolvaneAcoustic.mlmodelc"));
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
    static testing::TemporaryDirectory* folder_;
};
testing::TemporaryDirectory* TolvaneModelsTest::folder_ = nullptr;

TEST_F(TolvaneModelsTest, TokenCountsAndSpeedsAreCheckedBeforeTheModels) {
    // Only counts from 3 to 512 inclusive are accepted, so 2 and 513 fail while 3 and 512 pass;
    // failureOf returns "no error" when nothing throws.
    const std::vector<std::pair<size_t, bool>> counts{{2, false}, {3, true}, {512, true}, {513, false}};
    for (const auto& [count, accepted] : counts) {
        std::vector<int32_t> ids(count, 6);
        const auto message = testing::failureOf([&] { run(ids, std::nullopt, 1.0f); });
        if (accepted) {
            EXPECT_EQ(message, "no error") << count;
        } else {
            EXPECT_EQ(message, "Tolvane input processing failed: token count " + std::to_string(count) +
                                   " out of range (3...512)");
        }
    }
    // Zero, negative and NaN speeds are refused, with the speed written as floatText writes it.
    const std::vector<std::pair<float, std::string>> speeds{{0.0f, "0.0"}, {-1.5f, "-1.5"}, {std::nanf(""), "nan"}};
    for (const auto& [speed, text] : speeds)
        EXPECT_EQ(testing::failureOf([&] {
                      run({0, 6, 0}, std::nullopt, speed);
                  }),
                  "Tolvane input processing failed: speed must be > 0, got " + text);
    // An infinite speed would give every token one frame.
    EXPECT_EQ(testing::failureOf([&] {
                  run({0, 6, 0}, std::nullopt, std::numeric_limits<float>::infinity());
              }),
              "Tolvane input processing failed: speed must be finite, got inf");
}

TEST_F(TolvaneModelsTest, ToneRunsFollowTheIdsDurationsSpeedAndVoice) {
    const std::string phonemes = "həlˈO, wˈɜɹld";
    for (const float speed : {1.0f, 0.5f, 2.0f}) {
        std::vector<int32_t> ids{0};
        for (const char32_t scalar : platform::text::scalars(phonemes)) {
            std::string text;
            platform::text::appendUtf8(text, scalar);
            ids.push_back(testing::tolvaneToneId(text));
        }
        ids.push_back(0);
        // The designed acoustic model gives 600 samples per frame, so the length is a whole number
        // of frames and readToneRuns reads frames of 600.
        const auto samples = run(ids, std::nullopt, speed);
        EXPECT_EQ(samples.size() % 600, 0u);
        EXPECT_EQ(testing::readToneRuns(samples, 600), expectedRuns(phonemes, speed)) << speed;
    }
    // Version 1.2: the voice index reaches both models (amplitude 0.5 x 1.2 for am_puck).
    double peak = 0;
    // readToneRuns writes the largest amplitude it saw into peak.
    testing::readToneRuns(run({0, 6, 7, 8, 0}, 2, 1.0f, "v12"), 600, &peak);
    EXPECT_NEAR(peak, 0.6, 0.01);
    testing::readToneRuns(run({0, 6, 7, 8, 0}, std::nullopt, 1.0f), 600, &peak);
    EXPECT_NEAR(peak, 0.5, 0.01);
}

TEST_F(TolvaneModelsTest, FrameLimitIs4000) {
    // At speed 0.375: id 8 lasts 8 frames, id 7 5 frames, ids 0 and 6 3 frames each.
    const auto ids = [](int64_t sevens, int64_t sixes) {
        std::vector<int32_t> result{0};
        result.insert(result.end(), 498, 8);
        result.insert(result.end(), static_cast<size_t>(sevens), 7);
        result.insert(result.end(), static_cast<size_t>(sixes), 6);
        result.push_back(0);
        return result;
    };
    const auto samples = run(ids(2, 0), std::nullopt, 0.375f);
    EXPECT_EQ(samples.size(), 2400000u);
    EXPECT_EQ(testing::failureOf([&] { run(ids(1, 2), std::nullopt, 0.375f); }),
              "Predicted duration 4001 frames exceeds the model limit (4000); shorten the input.");
}

TEST_F(TolvaneModelsTest, UnusableOutputsNameTheOutput) {
    // The acoustic model as a text model: no "duration" output.
    const auto acoustic = load("v10", "TolvaneAcoustic.mlmodelc");
    // Only the common message prefix is checked.
    EXPECT_NE(testing::failureOf([&] {
                  TolvaneSynthesizer::synthesize({0, 6, 0}, std::nullopt, 1.0f, 1, *acoustic, *acoustic);
              }).find("Tolvane CoreML prediction failed"),
              std::string::npos);
    // A version 1.2 text model sent no voice input fails as a prediction.
    const auto v12text = load("v12", "TolvaneText.mlmodelc");
    EXPECT_NE(testing::failureOf([&] {
                  TolvaneSynthesizer::synthesize({0, 6, 0}, std::nullopt, 1.0f, 1, *v12text, *acoustic);
              }).find("Tolvane CoreML prediction failed"),
              std::string::npos);
}

TEST_F(TolvaneModelsTest, ProsodyIsReadWithOrWithoutItsBatchAxisButOnlyAsFloat32) {
    const auto text = load("v10", "TolvaneText.mlmodelc");
    const auto acoustic = load("v10", "TolvaneAcoustic.mlmodelc");
    // Writes a text model whose prosody output has another layout or element type into the suite
    // folder and loads it.
    const auto variant = [&](testing::TolvaneTextOutput output, const std::string& name) {
        testing::writeTolvaneToneTextModel(folder_->path() / name, output);
        return platform::ml::MLModel::load(folder_->path() / name, {});
    };
    const auto batchless = variant(testing::TolvaneTextOutput::batchless, "batchless.mlmodelc");
    const auto half = variant(testing::TolvaneTextOutput::float16, "half.mlmodelc");
    const std::vector<int32_t> ids{0, 6, 7, 8, 14, 15, 0};  // h ə l ɹ d
    // Reference samples from the standard models with seed 7; the batchless model must reproduce
    // them exactly.
    const auto expected = TolvaneSynthesizer::synthesize(ids, std::nullopt, 1.0f, 7, *text, *acoustic);
    EXPECT_EQ(testing::readToneRuns(expected, 600), expectedRuns("həlɹd"));
    // "d" as [224, N]: the same channels by time, so the same samples.
    EXPECT_EQ(TolvaneSynthesizer::synthesize(ids, std::nullopt, 1.0f, 7, *batchless, *acoustic), expected);
    // A float16 "d" output is refused by name.
    EXPECT_EQ(testing::failureOf(
                  [&] { TolvaneSynthesizer::synthesize(ids, std::nullopt, 1.0f, 7, *half, *acoustic); }),
              "Tolvane CoreML prediction failed: output 'd' is not float32");
}

// Both unit choices that include the GPU fail in loadIfNeeded before anything is written, leaving
// the directory empty.
TEST(TolvaneStore, GpuUnitsAreRefusedBeforeAnyDownload) {
    testing::TemporaryDirectory directory;
    for (const auto& [units, name] : std::vector<std::pair<MLComputeUnits, std::string>>{
             {MLComputeUnits::cpuAndGPU, "cpuAndGPU"}, {MLComputeUnits::all, "all"}}) {
        TolvaneModelStore store(TolvaneVersion::v12, TolvaneVariant::fp32, directory.path(), units);
        EXPECT_EQ(testing::failureOf([&] { store.loadIfNeeded(); }),
                  "Tolvane does not support compute units " + name +
                      ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    }
    EXPECT_TRUE(fs::is_empty(directory.path()));
    // Default units are accepted. repositoryFolder is the cache root plus the repository's folder
    // name, and calling models before any load reports the backend uninitialised.
    TolvaneModelStore store(TolvaneVersion::v12, TolvaneVariant::fp32, directory.path());
    EXPECT_EQ(store.repositoryFolder(), directory.path() / folderName(Repo::tolvaneV12Fp32));
    EXPECT_EQ(testing::failureOf([&] { store.models(); }),
              "Tolvane backend is not initialized; call initialize() first.");
}

TEST(TolvaneStore, UnreadableVocabularyLeavesTheModelsLoaded) {
    testing::TemporaryDirectory directory;
    const auto folder = directory.path() / folderName(Repo::tolvaneInt8);
    testing::writeTolvaneToneModelSet(folder, false);
    // Replaces vocab.json with text that is not JSON, after the model files are in place.
    std::ofstream(folder / "vocab.json", std::ios::trunc) << "{ not json";
    TolvaneModelStore store(TolvaneVersion::v10, TolvaneVariant::int8, directory.path(),
                            MLComputeUnits::cpuAndNeuralEngine);
    // rfind at position 0 tests that the message starts with this prefix; the parse detail after
    // it is not checked.
    EXPECT_EQ(testing::failureOf([&] {
                  store.loadIfNeeded();
              }).rfind("Tolvane model file not found: vocab.json: ", 0),
              0u);
    // The models loaded before the vocabulary failed stay available, while the vocabulary itself
    // still reads as uninitialised.
    EXPECT_NO_THROW(store.models());
    EXPECT_EQ(testing::failureOf([&] { store.vocabulary(); }),
              "Tolvane backend is not initialized; call initialize() first.");
}

class TolvaneEndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // Serves generated repositories for the Tolvane int8 models and the Kokoro front end, so
        // each manager starts from an empty cache and fetches over HTTP.
        serveWritten(Repo::tolvaneInt8, "tolvane-published", [&](const fs::path& folder) {
            testing::writeTolvaneToneRepository(folder);
        });
        serveWritten(Repo::kokoro, "kokoro-published", [&](const fs::path& folder) {
            testing::writeKokoroG2PRepository(folder);
        });
    }
};

TEST_F(TolvaneEndToEndTest, AmericanVoiceSpeaksTextAndPhonemesFromAnEmptyCache) {
    TolvaneManager manager(TolvaneVersion::v10, TolvaneVariant::int8, root_);
    // synthesize before initialize throws; initialize fetches the models and writes the US lexicon
    // cache under root_/kokoro.
    EXPECT_EQ(testing::failureOf([&] { manager.synthesize("hello", TolvaneVoice::afHeart); }),
              "Tolvane backend is not initialized; call initialize() first.");
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(root_ / "kokoro" / "us_lexicon_cache.json"));
    // A 1.0 manager refuses a 1.2 voice with a message listing the 1.2 voices.
    EXPECT_EQ(testing::failureOf([&] { manager.synthesize("hello", TolvaneVoice::bfIsabella); }),
              "Tolvane 1.0 has no voice bf_isabella; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.");

    // "hello world" from the American lexicon; "vat" through the neural model (v æ t).
    EXPECT_EQ(manager.phonemes("Hello world vat.", TolvaneVoice::afHeart), "həlˈO wˈɜɹld væt.");
    // The text splits into "Hello world." and "Vat!", so the expected runs are the two sentences'
    // runs joined and merged. A second call with seed 3 must give the same samples.
    const auto spoken = manager.synthesize("Hello world. Vat!", TolvaneVoice::afHeart, 1.0f, 3);
    auto expected = expectedRuns("həlˈO wˈɜɹld.");
    for (const auto& run : expectedRuns("væt!")) expected.push_back(run);
    EXPECT_EQ(testing::readToneRuns(spoken, 600), testing::mergeToneRuns(expected));
    EXPECT_EQ(spoken, manager.synthesize("Hello world. Vat!", TolvaneVoice::afHeart, 1.0f, 3));

    // Phonemes pass unrewritten: "ɾ" and "ʔ" keep their own tones.
    const auto raw = manager.synthesizePhonemes("dɾʔd", TolvaneVoice::afHeart, 0.5f);
    EXPECT_EQ(testing::readToneRuns(raw, 600), expectedRuns("dɾʔd", 0.5f));
    // Blank text and digit-only phonemes both leave nothing to speak.
    EXPECT_EQ(testing::failureOf([&] { manager.synthesize("   ", TolvaneVoice::afHeart); }),
              "Tolvane input processing failed: no speakable phonemes in input");
    EXPECT_EQ(testing::failureOf([&] { manager.synthesizePhonemes("123", TolvaneVoice::afHeart); }),
              "Tolvane input processing failed: no speakable phonemes in input");

    // cleanup drops the loaded state, and a later initialize brings it back.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(testing::failureOf([&] { manager.synthesizePhonemes("hə", TolvaneVoice::afHeart); }),
              "Tolvane backend is not initialized; call initialize() first.");
    manager.initialize();
    EXPECT_EQ(testing::readToneRuns(manager.synthesizePhonemes("hə", TolvaneVoice::afHeart), 600), expectedRuns("hə"));
}

TEST_F(TolvaneEndToEndTest, FlapsAndGlottalStopsOfTheLexiconAreRewritten) {
    TolvaneManager manager(TolvaneVersion::v10, TolvaneVariant::int8, root_);
    manager.initialize();
    // The lexicon gives "bˈʌɾəɹ" and "bˈʌʔn"; the models hear "T" and "t" instead.
    const std::string rewritten = "bˈʌTəɹ bˈʌtn.";
    EXPECT_EQ(manager.phonemes("Butter button.", TolvaneVoice::afHeart), rewritten);
    EXPECT_EQ(testing::readToneRuns(manager.synthesize("Butter button.", TolvaneVoice::afHeart, 1.0f, 1), 600),
              expectedRuns(rewritten));
}

TEST_F(TolvaneEndToEndTest, SecondLoadKeepsTheModelsAndFetchesNothing) {
    TolvaneModelStore store(TolvaneVersion::v10, TolvaneVariant::int8, root_);
    store.loadIfNeeded();
    const auto models = store.models();
    // These are the requests made by the first load; the second load must add none.
    const size_t requests = fileRequests().size();
    EXPECT_GT(requests, 0u);
    // With the folder gone, a second load that looked again would fetch or fail.
    fs::remove_all(store.repositoryFolder());
    // The second load neither throws, fetches nor recreates the folder, and hands back the same
    // model objects.
    EXPECT_NO_THROW(store.loadIfNeeded());
    EXPECT_EQ(store.models(), models);
    EXPECT_EQ(fileRequests().size(), requests);
    EXPECT_FALSE(fs::exists(store.repositoryFolder()));
}

TEST_F(TolvaneEndToEndTest, BritishVoiceUsesItsLexiconAndRewritesTheFallback) {
    TolvaneManager manager(TolvaneVersion::v12, TolvaneVariant::int8, root_);
    manager.initialize();
    // The British voices use the GB lexicon. "vat", missing from it, takes the American neural
    // output passed through fromAmerican, while am_puck keeps the American lexicon.
    const std::string fallback = MisakiBritishFallback::fromAmerican("væt");
    EXPECT_EQ(manager.phonemes("Hello world vat", TolvaneVoice::bmFable), "həlˈQ wˈɜːld " + fallback);
    EXPECT_EQ(manager.phonemes("Hello world", TolvaneVoice::amPuck), "həlˈO wˈɜɹld");
    const auto samples = manager.synthesize("Hello world.", TolvaneVoice::bfIsabella, 1.0f, 1);
    double peak = 0;
    EXPECT_EQ(testing::readToneRuns(samples, 600, &peak), expectedRuns("həlˈQ wˈɜːld."));
    EXPECT_NEAR(peak, 0.55, 0.01);  // voice index 1
}

TEST_F(TolvaneEndToEndTest, BritishVoiceWithoutItsLexiconSpeaksThroughTheNeuralModel) {
    // The GB lexicon file answers 404 with times set to -1, so the British voice falls back to the
    // neural model and fromAmerican.
    hub_.addFault(testing::FakeModelHub::resolvePath(remotePath(Repo::kokoro), "main", "gb_lexicon_cache.json"),
                  [] {
                      testing::FakeModelHub::Fault fault;
                      fault.status = 404;
                      fault.times = -1;
                      return fault;
                  }());
    TolvaneManager manager(TolvaneVersion::v12, TolvaneVariant::int8, root_);
    manager.initialize();
    const std::string hello = MisakiBritishFallback::fromAmerican(testing::g2pExpectedPhonemes("hello"));
    EXPECT_EQ(manager.phonemes("hello", TolvaneVoice::bmFable), hello);
    EXPECT_TRUE(logged("English lexicon cache unavailable"));
    // Counts requests for the GB lexicon file; the count grows on a second phonemes call, so the
    // phonemizer built without the lexicon is made again.
    const auto lexiconRequests = [&] {
        size_t count = 0;
        for (const auto& request : fileRequests())
            if (request.path.find("gb_lexicon_cache.json") != std::string::npos) ++count;
        return count;
    };
    const size_t before = lexiconRequests();
    EXPECT_EQ(manager.phonemes("hello", TolvaneVoice::bmFable), hello);
    EXPECT_GT(lexiconRequests(), before);  // the lexicon-less phonemizer is not kept
}

TEST_F(TolvaneEndToEndTest, EachChunkTakesTheSeedPlusItsIndex) {
    // Models already on disk whose audio is their noise input; the front end comes from the hub.
    testing::writeTolvaneToneModelSet(root_ / folderName(Repo::tolvaneInt8), false, true);
    TolvaneManager manager(TolvaneVersion::v10, TolvaneVariant::int8, root_);
    manager.initialize();
    // Chunk 0: 510 x "h" (id 6, one frame, with the two boundary ids 512 frames); chunk 1: digits only,
    // skipped; chunk 2: "hh" (4 frames).
    const std::string phonemes = std::string(510, 'h') + " " + std::string(510, '1') + " hh";
    // Guards the chunk layout that the seed arithmetic depends on.
    ASSERT_EQ(PhonemeChunker::chunk(phonemes, 510, PhonemeChunker::defaultBoundaryPunctuation(), true).size(), 3u);
    // max - 1 makes seed + 2 wrap round to 0 in unsigned arithmetic, so seed overflow is covered.
    for (const uint64_t seed : {uint64_t{7}, std::numeric_limits<uint64_t>::max() - 1}) {
        // Chunk 0's 512 frames give 512 × 600 samples of noise.
        auto expected = TolvaneSynthesizer::noise(seed, 512 * 600);
        const auto third = TolvaneSynthesizer::noise(seed + 2, 4 * 600);  // 9, or 0 after wrapping
        expected.insert(expected.end(), third.begin(), third.end());
        EXPECT_EQ(manager.synthesizePhonemes(phonemes, TolvaneVoice::afHeart, 1.0f, seed), expected) << seed;
    }
    EXPECT_FALSE(logged("Downloading Tolvane"));
}

}  // namespace
}  // namespace tessaphone
