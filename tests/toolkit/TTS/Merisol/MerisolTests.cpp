// The Merisol engine: symbols, buckets, pauses, durations, fades and clamps, the synthesizer on
// designed tone models run by the real interpreter, and the manager end to end from an empty cache
// over real HTTP, the tones read back by FFT.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/text/Unicode.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/G2P/G2PModel.hpp"
#include "toolkit/TTS/Merisol/Assets/MerisolModelStore.hpp"
#include "toolkit/TTS/Merisol/MerisolManager.hpp"
#include "toolkit/TTS/Merisol/MerisolSymbols.hpp"
#include "toolkit/TTS/Merisol/Pipeline/MerisolSynthesizer.hpp"
#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"
#include "toolkit/TTS/Shared/SplitMix64.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

using testing::ToneRun;

// The table has 178 symbols but only 177 scalar mappings. sequence maps each scalar it knows to
// its id and drops the rest, as the digit, the hyphen and the precomposed é show. An e followed by
// a combining acute keeps only the e.
TEST(MerisolSymbolsTest, TableSequenceAndIntersperse) {
    EXPECT_EQ(MerisolSymbols::symbols().size(), 178u);
    EXPECT_EQ(MerisolSymbols::scalarToID().size(), 177u);
    const std::vector<std::pair<std::string, std::vector<int32_t>>> cases{
        {"", {}},          {"a", {43}},           {"ab", {43, 44}},        {"\u02C8a", {156, 43}},
        {" ", {16}},       {"\u0259", {83}},      {"\u02D0", {158}},       {"'", {176}},
        {"a1", {43}},      {"\u00E9", {}},        {"e\u0301", {47}},       {"n\u0329", {56, 175}},
        {"\"", {11}},      {"-", {}},             {";:,.!?", {1, 2, 3, 4, 5, 6}}, {"\u1D7B", {177}},
    };
    for (const auto& [text, ids] : cases) EXPECT_EQ(MerisolSymbols::sequence(text), ids) << text;
    // intersperse puts a 0 before, between and after the ids, so n ids become 2n+1 and an empty
    // list becomes a single 0.
    EXPECT_EQ(MerisolSymbols::intersperse({}), std::vector<int32_t>{0});
    EXPECT_EQ(MerisolSymbols::intersperse({43, 44}), (std::vector<int32_t>{0, 43, 0, 44, 0}));
}

TEST(MerisolTypesTest, VariantsBucketsPausesAndMessages) {
    EXPECT_EQ(MerisolVariants::fromRawValue("micro"), MerisolVariant::micro);
    EXPECT_EQ(MerisolVariants::fromRawValue("nano"), MerisolVariant::nano);
    // Raw values are matched case-sensitively.
    EXPECT_FALSE(MerisolVariants::fromRawValue("Micro"));
    EXPECT_EQ(MerisolConstants::interChannels(MerisolVariant::nano), 128);
    // Frame counts round up to the next bucket, so 257 goes to 384. 1025 goes to 2048, because
    // this mapping has nothing between 1024 and 2048.
    const std::vector<std::pair<int64_t, int64_t>> buckets{{1, 256}, {256, 256}, {257, 384}, {1024, 1024},
                                                           {1025, 2048}, {2048, 2048}};
    for (const auto& [frames, bucket] : buckets) EXPECT_EQ(MerisolModelStore::bucket(frames), bucket) << frames;
    // Anything past 2048 frames has no bucket and is refused.
    EXPECT_EQ(testing::failureOf([] { MerisolModelStore::bucket(2049); }),
              "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    // The pause after a chunk follows its last character once trailing spaces are dropped. The
    // values are 6720 samples for ?, 5760 for !, 5280 for ., 3840 for ;, 3120 for : and 2160 for a
    // comma. Anything else gets 1920, the empty chunk included.
    const std::vector<std::pair<std::string, int64_t>> pauses{
        {"a?", 6720}, {"a?  ", 6720}, {"a!", 5760}, {"a.", 5280}, {"a;", 3840}, {"a:", 3120},
        {"a,", 2160}, {"a", 1920},    {"a\u2026", 1920}, {"a\u2014", 1920}, {"", 1920}};
    for (const auto& [chunk, samples] : pauses) EXPECT_EQ(MerisolManager::pauseSamples(chunk), samples) << chunk;
    // A store that was never loaded refuses both model accessors with the same message.
    MerisolModelStore store(MerisolVariant::micro, fs::path("/nonexistent"));
    EXPECT_EQ(testing::failureOf([&] { store.synthesizer(100); }),
              "Merisol backend is not initialized; call initialize() first.");
    EXPECT_EQ(testing::failureOf([&] { store.encoder(); }),
              "Merisol backend is not initialized; call initialize() first.");
}

TEST(MerisolSynthesizerMath, DurationsFadesAndClamps) {
    // log 3 makes the raw duration 3 frames. Divided by speed 2 that is 1.5, rounded up to 2;
    // divided by speed 0.5 it is 6.
    const float three = std::log(3.0f);
    EXPECT_EQ(MerisolSynthesizer::durations({three}, 1, 2.0f), std::vector<int64_t>{2});
    EXPECT_EQ(MerisolSynthesizer::durations({three}, 1, 0.5f), std::vector<int64_t>{6});
    // A negative speed yields zero frames for every token instead of an error.
    EXPECT_EQ(MerisolSynthesizer::durations({three, 0.0f}, 2, -1.0f), (std::vector<int64_t>{0, 0}));
    // Faults: a speed of 0 or NaN and a non-finite log duration are refused; a huge one saturates.
    for (const auto& [logw, speed] : std::vector<std::pair<float, float>>{
             {three, 0.0f}, {three, std::nanf("")}, {std::nanf(""), 1.0f}, {1000.0f, 1.0f}})
        EXPECT_EQ(testing::failureOf([&] { MerisolSynthesizer::durations({logw}, 1, speed); }),
                  "Merisol input processing failed: predicted duration is not finite");
    // exp(60) is finite as a float but beyond int64 range, so the frame count saturates at the
    // maximum. exp(1000) overflows to infinity and is refused above.
    EXPECT_EQ(MerisolSynthesizer::durations({60.0f}, 1, 1.0f)[0], std::numeric_limits<int64_t>::max());

    std::vector<float> hundred(100, 0.5f);
    // For 100 samples, finish fades linearly over 50 samples at each end. At the start, sample i
    // is scaled by i/50, so sample 25 gives 0.5 × 0.5 = 0.25 and sample 49 gives 0.49. At the end
    // it is scaled by (99 − i)/50, so 74 gives 0.25 and 50 gives 0.49.
    MerisolSynthesizer::finish(hundred);
    EXPECT_EQ(hundred[0], 0.0f);
    EXPECT_EQ(hundred[99], 0.0f);
    EXPECT_FLOAT_EQ(hundred[25], 0.25f);
    EXPECT_FLOAT_EQ(hundred[74], 0.25f);
    EXPECT_FLOAT_EQ(hundred[50], 0.49f);
    EXPECT_FLOAT_EQ(hundred[49], 0.49f);
    std::vector<float> one{1.7f};
    // A single sample is not faded to zero; it is only clamped, here to 1.
    MerisolSynthesizer::finish(one);
    EXPECT_EQ(one[0], 1.0f);
    std::vector<float> loud(300, -3.0f);
    // Values outside [-1, 1] in the middle of the signal are clamped, so -3 becomes -1.
    MerisolSynthesizer::finish(loud);
    EXPECT_EQ(loud[150], -1.0f);
    std::vector<float> empty;
    MerisolSynthesizer::finish(empty);
    EXPECT_TRUE(empty.empty());
    std::vector<float> broken(300, 0.1f);
    broken[150] = std::nanf("");
    // A single NaN anywhere makes finish throw instead of clamping.
    EXPECT_EQ(testing::failureOf([&] { MerisolSynthesizer::finish(broken); }),
              "Merisol CoreML prediction failed: output 'audio' holds a non-finite value");
}

/// The runs of one chunk: pad, symbol, pad, ... at a speed.
std::vector<ToneRun> expectedRuns(const std::string& ipa, float speed = 1.0f) {
    // Builds the tone runs a chunk should produce. Each interspersed id has a bin and a frame
    // count set by the generator, scaled by 1/speed and rounded up.
    std::vector<ToneRun> runs;
    for (const int32_t id : MerisolSymbols::intersperse(MerisolSymbols::sequence(ipa))) {
        // The 1 − 1e-5 factor shrinks the value slightly before ceil. A count landing a hair above
        // a whole number therefore still rounds to that whole number.
        const auto frames = static_cast<int64_t>(
            std::ceil(static_cast<float>(testing::merisolToneFrames(id)) * (1 - 1e-5f) / speed));
        runs.push_back({testing::merisolToneBin(id), frames});
    }
    return testing::mergeToneRuns(runs);
}

// Sums the frames over all runs. Multiplied by the 256 samples per frame these tests use, it gives
// the expected sample count.
int64_t framesOf(const std::vector<ToneRun>& runs) {
    int64_t total = 0;
    for (const auto& run : runs) total += run.frames;
    return total;
}

class MerisolModelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One temporary folder holds both model sets for the whole suite; it lives until
        // TearDownTestSuite deletes it.
        folder_ = new testing::TemporaryDirectory();
        // The micro set has 192 channels and real synthesizers only for buckets 256, 384 and 2048.
        testing::writeMerisolToneModelSet(folder_->path() / folderName(Repo::merisolMicro), 192,
                                          {-20.0f, {256, 384, 2048}});
        testing::writeMerisolToneModelSet(folder_->path() / "noisy" / folderName(Repo::merisolNano), 128, {0.0f, {256}});
        // Empty bundle folders give every other bucket a name on disk. A chunk landing in one of
        // them fails to load, which the 640 case below relies on.
        for (const int64_t bucket : {512, 640, 768, 896, 1024})
            fs::create_directories(folder_->path() / folderName(Repo::merisolMicro) /
                                   ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc"));
        fs::create_directories(folder_->path() / "noisy" / folderName(Repo::merisolNano));
        // The noisy nano set has a real synthesizer only at 256, and its first option is 0 where
        // the micro set uses -20. The noise test uses this set.
        for (const int64_t bucket : {384, 512, 640, 768, 896, 1024, 2048})
            fs::create_directories(folder_->path() / "noisy" / folderName(Repo::merisolNano) /
                                   ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc"));
    }
    static void TearDownTestSuite() { delete folder_; }

    static MerisolSynthesizer synthesizer(MerisolVariant variant, const fs::path& root) {
        // Each call builds a fresh store and loads it before creating the synthesizer, because an
        // unloaded store refuses to hand out models.
        auto store = std::make_shared<MerisolModelStore>(variant, root);
        store->loadIfNeeded();
        return MerisolSynthesizer(store, variant);
    }

    static testing::TemporaryDirectory* folder_;
};
testing::TemporaryDirectory* MerisolModelsTest::folder_ = nullptr;

TEST_F(MerisolModelsTest, ChunkReadsBackWithBucketsSpeedsAndLimits) {
    const auto micro = synthesizer(MerisolVariant::micro, folder_->path());
    const std::string ipa = "h\u0259l\u02C8o\u028A, w\u02C8\u025C\u0279ld";
    const auto tokens = MerisolSymbols::intersperse(MerisolSymbols::sequence(ipa));
    for (const float speed : {1.0f, 2.0f, 0.5f}) {
        const auto samples = micro.synthesize(tokens, 0.667f, speed, 5);
        const auto expected = expectedRuns(ipa, speed);
        // Sample count is total frames times 256, and the tone runs read back must match the
        // expected runs at each speed.
        EXPECT_EQ(static_cast<int64_t>(samples.size()), framesOf(expected) * 256);
        EXPECT_EQ(testing::readToneRuns(samples, 256), expected) << speed;
    }
    // Token counts must lie between 1 and 512.
    EXPECT_EQ(testing::failureOf([&] { micro.synthesize({}, 0.667f, 1.0f, 1); }),
              "Merisol input processing failed: token count 0 out of range (1...512)");
    EXPECT_EQ(testing::failureOf([&] { micro.synthesize(std::vector<int32_t>(513, 43), 0.667f, 1.0f, 1); }),
              "Merisol input processing failed: token count 513 out of range (1...512)");
    // Speed -1 drives every duration to zero, and synthesize refuses a zero total.
    EXPECT_EQ(testing::failureOf([&] { micro.synthesize({43}, 0.667f, -1.0f, 1); }),
              "Merisol input processing failed: predicted zero total duration");
    // 512 tokens of "a" (id 43, 3 frames) at speed 0.75: 2048 frames, the largest bucket; at 0.7 2194.
    const std::vector<int32_t> many(512, 43);
    // 512 tokens of id 43 at 3 frames each: 3/0.75 = 4 frames per token, 2048 in total, exactly
    // the largest bucket.
    EXPECT_EQ(micro.synthesize(many, 0.667f, 0.75f, 1).size(), 2048u * 256);
    // At speed 0.7 each token rounds up on its own, ceil(3/0.7) = 5 frames, so 512 tokens need
    // 2560 frames.
    EXPECT_EQ(testing::failureOf([&] { micro.synthesize(many, 0.667f, 0.7f, 1); }),
              "Predicted duration 2560 frames exceeds the largest bucket (2048); shorten the input chunk.");
    // A bucket whose bundle is broken names its file.
    EXPECT_NE(testing::failureOf([&] {
                  // 200 tokens at 3 frames make 600 frames, which falls in bucket 640, one of the
                  // empty folders.
                  micro.synthesize(std::vector<int32_t>(200, 43), 0.667f, 1.0f, 1);
              }).find("Merisol model synthesizer_f640.mlmodelc failed to load"),
              std::string::npos);
}

TEST_F(MerisolModelsTest, ShortEncoderOutputsAreRefused) {
    // A nano-sized encoder (128 channels) in the micro folder: "m_p" holds 128 x 512 values, not 192 x 512.
    testing::TemporaryDirectory directory;
    const auto folder = directory.path() / folderName(Repo::merisolMicro);
    // 128 channels written into a micro folder give 128 × 512 = 65536 values, where micro expects
    // 192 × 512.
    testing::writeMerisolToneModelSet(folder, 128, {-20.0f, {256}});
    for (const int64_t bucket : {384, 512, 640, 768, 896, 1024, 2048})
        fs::create_directories(folder / ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc"));
    const auto micro = synthesizer(MerisolVariant::micro, directory.path());
    EXPECT_EQ(testing::failureOf([&] {
                  micro.synthesize({0, 43, 0}, 0.667f, 1.0f, 1);
              }),
              "Merisol CoreML prediction failed: output 'm_p' has 65536 values");
}

TEST_F(MerisolModelsTest, Float16AndFloat64OutputsAreConverted) {
    const auto reference = synthesizer(MerisolVariant::micro, folder_->path());
    const auto tokens = MerisolSymbols::intersperse(MerisolSymbols::sequence("\u00F0\u0259 k\u02C8\u00E6t"));
    const auto expected = reference.synthesize(tokens, 0.667f, 1.0f, 3);
    // Each case writes the encoder and audio outputs in a different float width. The results must
    // stay within 1e-3 of the float32 reference at the same seed.
    const std::vector<testing::MerisolToneOutputTypes> cases{{.encoder = "fp64", .audio = "fp16"},
                                                             {.encoder = "fp32", .audio = "fp64"}};
    for (const auto& types : cases) {
        testing::TemporaryDirectory directory;
        const auto folder = directory.path() / folderName(Repo::merisolMicro);
        testing::writeMerisolToneModelSet(folder, 192, {-20.0f, {256}}, types);
        for (const int64_t bucket : {384, 512, 640, 768, 896, 1024, 2048})
            fs::create_directories(folder / ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc"));
        const auto samples = synthesizer(MerisolVariant::micro, directory.path()).synthesize(tokens, 0.667f, 1.0f, 3);
        ASSERT_EQ(samples.size(), expected.size()) << types.encoder << " " << types.audio;
        float largest = 0;
        for (size_t i = 0; i < samples.size(); ++i) largest = std::max(largest, std::abs(samples[i] - expected[i]));
        EXPECT_LT(largest, 1e-3f) << types.encoder << " " << types.audio;
    }
}

TEST_F(MerisolModelsTest, NoiseFollowsTheSeedAndScale) {
    const auto noisy = synthesizer(MerisolVariant::nano, folder_->path() / "noisy");
    const auto tokens = MerisolSymbols::intersperse(MerisolSymbols::sequence("ab"));
    const auto first = noisy.synthesize(tokens, 0.667f, 1.0f, 0);
    // Seed 0 and SplitMix64::increment give identical audio, and the same seed always repeats its
    // output, while seed 1 differs.
    EXPECT_EQ(first, noisy.synthesize(tokens, 0.667f, 1.0f, SplitMix64::increment));
    EXPECT_EQ(first, noisy.synthesize(tokens, 0.667f, 1.0f, 0));
    EXPECT_NE(first, noisy.synthesize(tokens, 0.667f, 1.0f, 1));
    // At noise scale 0 the seed no longer matters, and the tones read back exactly.
    const auto quiet = noisy.synthesize(tokens, 0.0f, 1.0f, 1);
    EXPECT_EQ(quiet, noisy.synthesize(tokens, 0.0f, 1.0f, 2));
    EXPECT_EQ(testing::readToneRuns(quiet, 256), expectedRuns("ab"));
}

class MerisolEndToEndTest : public testing::HubTest {
protected:
    // Publishes a Merisol repository with all eight buckets and a Kokoro G2P repository on the
    // fake hub, so managers start from an empty cache and download both.
    void SetUp() override {
        HubTest::SetUp();
        serveWritten(Repo::merisolMicro, "merisol-published", [&](const fs::path& folder) {
            testing::writeMerisolToneRepository(folder, {-20.0f, {256, 384, 512, 640, 768, 896, 1024, 2048}});
        });
        serveWritten(Repo::kokoro, "kokoro-published", [&](const fs::path& folder) {
            testing::writeKokoroG2PRepository(folder);
        });
    }
};

TEST_F(MerisolEndToEndTest, BothSizesSpeakIpaAndTextFromAnEmptyCache) {
    for (const auto variant : MerisolVariants::allCases()) {
        MerisolManager manager(variant, root_);
        // Synthesis before initialize fails with the not-initialized message.
        EXPECT_EQ(testing::failureOf([&] { manager.synthesizeIPA("a", 1); }),
                  "Merisol backend is not initialized; call initialize() first.");
        manager.initialize();
        EXPECT_TRUE(manager.isAvailable());
        const std::string ipa = "\u00F0\u0259 k\u02C8\u00E6t";
        const auto samples = manager.synthesizeIPA(ipa, 9);
        EXPECT_EQ(testing::readToneRuns(samples, 256), expectedRuns(ipa));
        // The same seed gives identical samples on a second call.
        EXPECT_EQ(samples, manager.synthesizeIPA(ipa, 9));

        // The text road: the StyleTTS2 phonemizer over the downloaded lexicon.
        LexiconAssetCache cache;
        std::set<std::string> allowed;
        // Every Merisol symbol, encoded as UTF-8, goes into the allowed set passed to the lexicon
        // cache.
        for (const char32_t symbol : MerisolSymbols::symbols()) {
            std::string text;
            platform::text::appendUtf8(text, symbol);
            allowed.insert(text);
        }
        cache.ensureLoaded(root_ / "kokoro", allowed, "us_lexicon_cache.json");
        auto lexicons = cache.lexicons();
        const StyleTTS2Phonemizer phonemizer(lexicons.word, lexicons.caseSensitive, G2PModel::shared(root_));
        const auto spoken = phonemizer.phonemize("The cat.");
        // The text path must produce the same tone runs as phonemizing the text separately with
        // the same lexicon and synthesizing that result.
        EXPECT_EQ(testing::readToneRuns(manager.synthesize("The cat.", 4), 256), expectedRuns(spoken));

        // Whitespace alone has no phonemes. Digits pass that check but then produce no audio.
        EXPECT_EQ(testing::failureOf([&] { manager.synthesizeIPA("  ", 1); }),
                  "Merisol input processing failed: no speakable phonemes in input");
        EXPECT_EQ(testing::failureOf([&] { manager.synthesizeIPA("123", 1); }),
                  "Merisol input processing failed: synthesis produced no audio");
        // After cleanup the manager is unavailable and refuses text input again.
        manager.cleanup();
        EXPECT_FALSE(manager.isAvailable());
        EXPECT_EQ(testing::failureOf([&] { manager.synthesize("cat", 1); }),
                  "Merisol backend is not initialized; call initialize() first.");
    }
}

TEST_F(MerisolEndToEndTest, ChunksAreJoinedByPunctuationPauses) {
    // downloadAndCreate fetches and initializes in one step; the defaults are noise scale 0.667
    // and speed 1.
    auto manager = MerisolManager::downloadAndCreate(MerisolVariant::nano, root_);
    EXPECT_FLOAT_EQ(manager->noiseScale(), 0.667f);
    EXPECT_FLOAT_EQ(manager->speed(), 1.0f);
    std::string first;
    for (int i = 0; i < 55; ++i) first += "t\u00E6p ";
    first += "t\u00E6p?";
    std::string second;
    for (int i = 0; i < 10; ++i) second += "k\u00E6t";
    // 254 characters: the first chunk ends at the "?", the last boundary within 240.
    const auto samples = manager->synthesizeIPA(first + "  " + second, 2);
    const auto expectedFirst = expectedRuns(first);
    const auto firstLength = static_cast<size_t>(framesOf(expectedFirst) * 256);
    // The total is the first chunk's frames × 256, then 6720 samples of silence for the ?, then
    // the second chunk with no pause after it.
    ASSERT_EQ(samples.size(), firstLength + 6720 + static_cast<size_t>(framesOf(expectedRuns(second)) * 256));
    EXPECT_EQ(testing::readToneRuns(std::span(samples).first(firstLength), 256), expectedFirst);
    // The pause must be exact zeros.
    for (size_t i = firstLength; i < firstLength + 6720; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
    EXPECT_EQ(testing::readToneRuns(std::span(samples).subspan(firstLength + 6720), 256), expectedRuns(second));
}

TEST_F(MerisolEndToEndTest, SecondLoadKeepsTheEncoderAndFetchesNothing) {
    MerisolModelStore store(MerisolVariant::micro, root_);
    store.loadIfNeeded();
    const auto encoder = store.encoder();
    // Records how many file requests the first load made, so the second load can be shown to add
    // none.
    const size_t requests = fileRequests().size();
    EXPECT_GT(requests, 0u);
    // With the folder gone, a second load that looked again would fetch or fail.
    fs::remove_all(root_ / folderName(Repo::merisolMicro));
    EXPECT_NO_THROW(store.loadIfNeeded());
    // The same encoder object comes back, so the second loadIfNeeded did no loading.
    EXPECT_EQ(store.encoder(), encoder);
    EXPECT_EQ(fileRequests().size(), requests);
}

TEST_F(MerisolEndToEndTest, AFolderMissingAnyOfItsNineModelsIsFetchedAgain) {
    const fs::path folder = root_ / folderName(Repo::merisolMicro);
    EXPECT_EQ(MerisolResourceDownloader::ensureModels(MerisolVariant::micro, root_), folder);
    // The nine bundles are the encoder plus synthesizers for eight buckets.
    std::vector<std::string> files{"encoder.mlmodelc"};
    for (const int64_t bucket : {256, 384, 512, 640, 768, 896, 1024, 2048})
        files.push_back("synthesizer_f" + std::to_string(bucket) + ".mlmodelc");
    for (const auto& file : files) {
        // Removing any single bundle makes ensureModels fetch again and restore it.
        fs::remove_all(folder / file);
        const size_t before = fileRequests().size();
        EXPECT_EQ(MerisolResourceDownloader::ensureModels(MerisolVariant::micro, root_), folder);
        EXPECT_GT(fileRequests().size(), before) << file;
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    }
    const size_t before = fileRequests().size();
    // With all nine bundles present nothing is fetched, and the cache hit is logged.
    EXPECT_EQ(MerisolResourceDownloader::ensureModels(MerisolVariant::micro, root_), folder);
    EXPECT_EQ(fileRequests().size(), before);
    EXPECT_TRUE(logged("Merisol micro models found in cache at " + folder.string()));
}

TEST_F(MerisolEndToEndTest, FrontEndWithoutItsLexiconStillSpeaksIpa) {
    testing::FakeModelHub::Fault fault;
    fault.status = 404;
    fault.times = -1;
    // Under this fault the lexicon file is answered with 404.
    hub_.addFault(testing::FakeModelHub::resolvePath(remotePath(Repo::kokoro), "main", "us_lexicon_cache.json"), fault);
    MerisolManager manager(MerisolVariant::micro, root_);
    // initialize still succeeds: the frontend failure is logged, and the IPA path keeps working.
    manager.initialize();
    EXPECT_TRUE(logged("English frontend load failed ("));
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(testing::readToneRuns(manager.synthesizeIPA("k\u00E6t", 1), 256), expectedRuns("k\u00E6t"));
}

}  // namespace
}  // namespace tessaphone
