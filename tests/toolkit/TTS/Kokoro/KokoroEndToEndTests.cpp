// The Kokoro engine from an empty cache through the fake hub: the designed tone models speak each
// phoneme as a known tone, so the audio reads back as phonemes, the voice's shift and durations.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/text/Unicode.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirManager.hpp"
#include "toolkit/TTS/Shared/PhonemeChunker.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Assets.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

constexpr const char* kRepository = "tessaphone/kokoro-82m-coreml";

/// The ids the designed vocabulary gives a phoneme string: [0, ids of known scalars, 0].
std::vector<int32_t> toneIds(const std::string& phonemes) {
    // The opening 0 is the start boundary; no phoneme ever gets 0, because the ids below are table
    // positions plus one.
    std::vector<int32_t> ids{0};
    const auto& table = testing::kokoroTonePhonemes();
    for (const char32_t scalar : platform::text::scalars(phonemes)) {
        const auto found = std::find(table.begin(), table.end(), platform::text::fromScalar(scalar));
        // A scalar's id is its index in the tone table plus one, so the first table entry gets id
        // 1; scalars not in the table are dropped rather than given a placeholder id.
        if (found != table.end()) ids.push_back(static_cast<int32_t>(found - table.begin() + 1));
    }
    // The closing 0 boundary, so an empty or wholly unknown string still yields {0, 0}.
    ids.push_back(0);
    return ids;
}

// Runs every engine test against the fake hub, with the model cache kept under root_ inside the
// test's temporary directory.
class KokoroEndToEndTest : public testing::HubTest {
protected:
    // The default tone repository is published before each test; a test that needs other model
    // behaviour calls publish again with its options.
    void SetUp() override {
        HubTest::SetUp();
        publish({});
        root_ = directory_.path() / "Models";
    }

    void publish(const testing::KokoroToneOptions& options) {
        const auto published = directory_.path() / "published";
        // The folder is rewritten from scratch so that a republish with new options keeps no file
        // from the default write.
        fs::remove_all(published);
        testing::writeKokoroToneRepository(published, options);
        hub_.addFolder(kRepository, published);
    }

    // No voice is passed, so the engine's default voice is used, which the tests read back with
    // shift 0.
    DuvozaVirManager manager(DuvozaVirVariant variant = DuvozaVirVariant::english) {
        return DuvozaVirManager(variant, std::nullopt, root_);
    }

    // Rebuilds the expected ids from the phonemes the result reports, derives the designed
    // durations at this speed, and then checks ids, durations, frame total, sample count and the
    // decoded tone runs. For example, durations {2, 3} give 5 frames and 3000 samples.
    static void expectSpoken(const DuvozaVirSynthesisResult& result, int32_t shift, float speed) {
        const auto ids = toneIds(result.phonemes);
        const auto durations = testing::kokoroToneDurations(ids, speed);
        EXPECT_EQ(result.inputIds, ids);
        EXPECT_EQ(result.predictedDurations, durations);
        int64_t frames = 0;
        for (const auto d : durations) frames += d;
        EXPECT_EQ(result.acousticFrames, frames);
        // This is an ASSERT so that reading the tone runs never starts on audio of the wrong
        // length; each acoustic frame is 600 samples.
        ASSERT_EQ(result.samples.size(), static_cast<size_t>(frames * 600));
        EXPECT_EQ(testing::readKokoroToneRuns(result.samples), testing::expectedKokoroToneRuns(ids, shift, durations));
    }

    fs::path root_;
};

TEST_F(KokoroEndToEndTest, EnglishTextReadsBackItsPhonemesAndDurations) {
    auto engine = manager();
    engine.initialize();
    EXPECT_TRUE(engine.isAvailable());
    const auto result = engine.synthesizeDetailed("Hello, world.");
    EXPECT_EQ(result.phonemes, "həlˈO, wˈɜɹld.");
    EXPECT_EQ(result.normalizedText, std::optional<std::string>("Hello, world."));
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_FALSE(result.usedFastVocoder);
    EXPECT_GT(result.timings.albert, 0.0);
    EXPECT_GT(result.timings.tail, 0.0);
    // These three timings belong to the version-3 stages, which this engine does not run, so their
    // sum is exactly zero.
    EXPECT_EQ(result.timings.nativeSource + result.timings.decoder + result.timings.generator, 0.0);
    expectSpoken(result, 0, 1.0f);

    // The WAV form holds exactly these samples.
    const auto wav = engine.synthesize("Hello, world.");
    // The WAV form is a 44-byte header plus 2 bytes per sample, so 3000 samples give 6044 bytes.
    EXPECT_EQ(wav.size(), 44 + result.samples.size() * 2);
}

TEST_F(KokoroEndToEndTest, VoicesShiftTheTonesAndSpeedShortensTheDurations) {
    auto engine = manager();
    struct Case {
        const char* voice;
        float speed;
        int32_t shift;
    };
    // af_bella is a binary pack of the "ANE" folder; af_sky exists only as JSON and is converted.
    for (const Case c : {Case{"af_bella", 1.0f, 80}, Case{"af_heart", 2.0f, 0}, Case{"af_sky", 2.0f, 40}}) {
        SCOPED_TRACE(c.voice);
        // Each voice's expected tone shift is checked together with durations at its speed: 80 for
        // af_bella, 0 for af_heart and 40 for af_sky.
        expectSpoken(engine.synthesizeFromPhonemesDetailed("həlˈO, wˈɜɹld.", std::string(c.voice), c.speed), c.shift,
                     c.speed);
    }
    // Once af_sky has been converted from JSON, it is stored as a binary pack beside the others.
    EXPECT_TRUE(fs::exists(root_ / "kokoro-82m-coreml" / "ANE" / "af_sky.bin"));
    // 522240 bytes is 130560 fp32 elements at 4 bytes each, the element count named in the
    // invalid-pack message below.
    EXPECT_EQ(fs::file_size(root_ / "kokoro-82m-coreml" / "ANE" / "af_sky.bin"), 522240u);
}

TEST_F(KokoroEndToEndTest, PhonemesOverFiveHundredTenScalarsJoinTwoChunks) {
    auto engine = manager();
    std::string text = "Hello, world. ";
    while (platform::text::scalarCount(engine.phonemes(text)) <= 510) text += "Hello, world. ";
    const auto result = engine.synthesizeDetailed(text);
    const auto phonemes = engine.phonemes(text);
    EXPECT_EQ(result.phonemes, phonemes);
    EXPECT_GT(platform::text::scalarCount(phonemes), 510u);
    // Each chunk brings its two boundary ids; the space at the cut is trimmed away.
    const auto chunks = PhonemeChunker::chunk(phonemes, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
    // The test relies on exactly two chunks; the id list it builds joins only chunks[0] and
    // chunks[1].
    ASSERT_EQ(chunks.size(), 2u);
    auto ids = toneIds(chunks[0]);
    const auto second = toneIds(chunks[1]);
    ids.insert(ids.end(), second.begin(), second.end());
    EXPECT_EQ(result.inputIds, ids);
    // Four zeros means two boundary ids per chunk and none inside, since no tone phoneme has id 0.
    EXPECT_EQ(std::count(result.inputIds.begin(), result.inputIds.end(), 0), 4);
    const auto durations = testing::kokoroToneDurations(result.inputIds, 1.0f);
    const auto read = testing::readKokoroToneRuns(result.samples);
    const auto expected = testing::expectedKokoroToneRuns(result.inputIds, 0, durations);
    // Runs are compared one by one before the sizes, so a failure names the first differing run
    // instead of only reporting a length mismatch.
    for (size_t i = 0; i < std::min(read.size(), expected.size()); ++i) ASSERT_EQ(read[i], expected[i]) << "run " << i;
    ASSERT_EQ(read.size(), expected.size());

    // Without the front end nothing is chunked, and the vocabulary refuses the length.
    try {
        // The phoneme entry point takes the whole over-long string at once, so the vocabulary
        // itself must reject it.
        engine.synthesizeFromPhonemesDetailed(phonemes);
        FAIL() << "expected phonemeSequenceTooLong";
    } catch (const DuvozaVirError& error) {
        EXPECT_EQ(error.kind(), DuvozaVirError::Kind::phonemeSequenceTooLong);
    }
}

TEST_F(KokoroEndToEndTest, MandarinAndJapanesePhonemeStringsUseTheirOwnRepositoryAndVoices) {
    for (const auto variant : {DuvozaVirVariant::mandarin, DuvozaVirVariant::japanese}) {
        // The variant's raw value labels the trace, so a failure shows whether Mandarin or
        // Japanese failed.
        SCOPED_TRACE(std::string(rawValue(variant)));
        auto engine = manager(variant);
        engine.initialize();
        // The same phoneme string is spoken with each variant's default voice, which is expected
        // to add no shift.
        expectSpoken(engine.synthesizeFromPhonemesDetailed("həlˈO."), 0, 1.0f);
    }
    // Each variant stores its voices in its own ANE-zh or ANE-ja folder, under the same repository
    // cache as English.
    EXPECT_TRUE(fs::exists(root_ / "kokoro-82m-coreml" / "ANE-zh" / "voices" / "zf_001.bin"));
    EXPECT_TRUE(fs::exists(root_ / "kokoro-82m-coreml" / "ANE-ja" / "voices" / "jf_alpha.bin"));
}

}  // namespace
}  // namespace tessaphone

namespace tessaphone {
namespace {

// Collapses the DuvozaVirError thrown by an action into its kind, so the tests that follow in this
// file can compare kinds in one expression.
DuvozaVirError::Kind errorKind(const std::function<void()>& action) {
    return testing::kindOf<DuvozaVirError>(action, DuvozaVirError::Kind::modelNotLoaded);
}

TEST_F(KokoroEndToEndTest, NonFiniteAudioIsAnErrorNotSilence) {
    // Republishing with nanAudio replaces the default models, so only the audio output carries
    // non-finite values.
    publish({.nanAudio = true});
    auto engine = manager();
    try {
        // No initialize comes first, so the models load during this call before the non-finite
        // audio is seen.
        engine.synthesizeFromPhonemes("həlˈO");
        FAIL() << "expected nonFiniteModelOutput";
    } catch (const DuvozaVirError& error) {
        EXPECT_EQ(error.kind(), DuvozaVirError::Kind::nonFiniteModelOutput);
        // The error names the stage that produced the bad output, here the tail, and which output
        // it was.
        EXPECT_EQ(error.name(), "tail");
        EXPECT_EQ(error.detail(), "audio");
    }
}

TEST_F(KokoroEndToEndTest, SpeedsOutsideTheModelsRangeAreRefusedBeforeAnyStage) {
    auto engine = manager();
    engine.initialize();
    // Negative, zero, NaN, infinite, very large and tiny speeds must all be refused up front as
    // input errors; 1e-9 lies below the 2^-24 (about 5.96e-8) accepted next.
    for (const float speed : {-1.0f, 0.0f, std::nanf(""), INFINITY, 65505.0f, 1e-9f}) {
        SCOPED_TRACE(speed);
        EXPECT_EQ(errorKind([&] { engine.synthesizeFromPhonemesDetailed("həlˈO", std::nullopt, speed); }),
                  DuvozaVirError::Kind::inputProcessingFailed);
    }
    // The smallest accepted speed stretches the durations past the frame cap.
    EXPECT_EQ(errorKind([&] { engine.synthesizeFromPhonemesDetailed("həlˈO", std::nullopt, std::ldexp(1.0f, -24)); }),
              DuvozaVirError::Kind::acousticFramesExceedCap);
    // Half speed is still within the frame cap and is spoken with its stretched durations.
    expectSpoken(engine.synthesizeFromPhonemesDetailed("həlˈO", std::nullopt, 0.5f), 0, 0.5f);
}

TEST_F(KokoroEndToEndTest, AStageLeftWithoutWeightsIsFetchedAgain) {
    // A first manager fills the cache, so the weight file exists before it is deleted.
    manager().initialize();
    const auto weights = root_ / "kokoro-82m-coreml" / "ANE" / "KokoroPostAlbert.mlmodelc" / "weights" / "weight.bin";
    ASSERT_TRUE(fs::exists(weights));
    fs::remove(weights);
    // Requests are cleared so that the count below reflects only the second initialization.
    hub_.clearRequests();
    auto engine = manager();
    engine.initialize();
    EXPECT_TRUE(fs::exists(weights));
    // The second initialize must have requested exactly the missing weight file on the main
    // revision.
    EXPECT_GT(hub_.requestCount(testing::FakeModelHub::resolvePath(kRepository, "main", "ANE/KokoroPostAlbert.mlmodelc/weights/weight.bin")), 0u);
    // The refetched stage must still produce correct audio.
    expectSpoken(engine.synthesizeFromPhonemesDetailed("wˈɜɹld"), 0, 1.0f);
}

TEST_F(KokoroEndToEndTest, VoicePacksOfTheWrongSizeAreNotStored) {
    testing::FakeModelHub::Fault shortBody;
    shortBody.status = 200;
    // The 1000-byte body stands in for a 522240-byte pack, so the size check must reject it.
    shortBody.body = std::string(1000, 'x');
    shortBody.contentType = "application/octet-stream";
    shortBody.times = -1;
    hub_.addFault(testing::FakeModelHub::resolvePath(kRepository, "main", "ANE/af_nicole.bin"), shortBody);
    hub_.addFault(testing::FakeModelHub::resolvePath(kRepository, "main", "ANE-zh/voices/zf_002.bin"), shortBody);
    // af_nicole also exists as JSON with shift 120, so a 120 in the audio proves the JSON route
    // was taken.
    hub_.addFile(kRepository, "voices/af_nicole.json", testing::kokoroToneVoicePackJSON(120));

    // English: the binary answer is refused and the JSON form converted instead.
    auto english = manager();
    expectSpoken(english.synthesizeFromPhonemesDetailed("həlˈO", std::string("af_nicole")), 120, 1.0f);
    // Mandarin has no JSON form: the voice is not found, with the variant's 103 names.
    auto mandarin = manager(DuvozaVirVariant::mandarin);
    try {
        mandarin.synthesizeFromPhonemesDetailed("həlˈO", std::string("zf_002"));
        FAIL() << "expected voiceNotFound";
    } catch (const DuvozaVirError& error) {
        EXPECT_EQ(error.kind(), DuvozaVirError::Kind::voiceNotFound);
        EXPECT_EQ(error.available().size(), 103u);
    }
    // The rejected body must not be left in the cache.
    EXPECT_FALSE(fs::exists(root_ / "kokoro-82m-coreml" / "ANE-zh" / "voices" / "zf_002.bin"));

    // A cached file of the wrong size is refused before it is read.
    const auto broken = root_ / "kokoro-82m-coreml" / "ANE" / "af_broken.bin";
    // 522244 bytes is 4 more than a valid pack, one extra fp32 element, hence 130561 in the
    // message.
    write(broken, std::string(522244, '\0'));
    const auto failure = [&] { english.synthesizeFromPhonemesDetailed("həlˈO", std::string("af_broken")); };
    EXPECT_EQ(testing::failureOf<DuvozaVirError>(failure, DuvozaVirError::Kind::invalidVoicePack),
              "DuvozaVir voice pack is invalid: expected 130560 fp32 elements, got 130561");
}

}  // namespace
}  // namespace tessaphone

namespace tessaphone {
namespace {

// Unlike the engine fixture, nothing is published in SetUp, so each test decides when the
// repository has content.
class KokoroStoreTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        root_ = directory_.path() / "Models";
    }
    void publish() {
        const auto published = directory_.path() / "published";
        testing::writeKokoroToneRepository(published);
        hub_.addFolder(kRepository, published);
    }
    fs::path root_;
};

TEST_F(KokoroStoreTest, ConcurrentCallersShareOneLoadAndAFailedLoadIsRetried) {
    // The repository exists but is empty, so the first load fails.
    hub_.addRepository(kRepository);
    DuvozaVirModelStore store(root_, DuvozaVirComputeUnits::defaultUnits(), DuvozaVirVariant::english);
    EXPECT_ANY_THROW(store.loadIfNeeded());
    EXPECT_FALSE(store.isLoaded());
    // The failed attempt counts as one load and leaves the store unloaded, so a later call tries
    // again.
    EXPECT_EQ(store.loadCountForTesting(), 1);

    publish();
    std::vector<std::thread> callers;
    std::atomic<int> failures = 0;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] {
            try {
                store.loadIfNeeded();
            } catch (...) {
                ++failures;
            }
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(store.isLoaded());
    // Two loads in total (the failed one and a single shared success) shows the three concurrent
    // callers did not each load.
    EXPECT_EQ(store.loadCountForTesting(), 2);
    const auto loads = store.loadCountForTesting();
    // A store that is already loaded performs no new load.
    store.loadIfNeeded();
    EXPECT_EQ(store.loadCountForTesting(), loads);
    EXPECT_EQ(store.model(DuvozaVirStage::vocoder)->bundlePath().filename(), "KokoroVocoder.mlmodelc");

    // After cleanup every accessor throws modelNotLoaded rather than returning released state.
    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(errorKind([&] { store.vocabulary(); }), DuvozaVirError::Kind::modelNotLoaded);
    EXPECT_EQ(errorKind([&] { store.voicePack("af_heart"); }), DuvozaVirError::Kind::modelNotLoaded);
    EXPECT_EQ(errorKind([&] { store.synthesizeV3({0, 0}, {}, {}, 1); }), DuvozaVirError::Kind::modelNotLoaded);
}

TEST_F(KokoroStoreTest, SpanishLexiconIsRetriedFiveMinutesAfterAFailure) {
    hub_.addRepository(kRepository);
    DuvozaVirModelStore store(root_, DuvozaVirComputeUnits::defaultUnits(), DuvozaVirVariant::spanish);
    // The test clock starts 1000 hours after the epoch, so the later 10-hour step back stays
    // positive.
    auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
    store.setClockForTesting([&] { return now; });
    const auto lexiconRequests = [&] {
        return hub_.requestCount(testing::FakeModelHub::resolvePath(kRepository, "main", "es_lexicon_cache.json"));
    };
    // The first lookup fails, requests the lexicon once, falls back to an empty lexicon and logs
    // the spelling-only message.
    EXPECT_TRUE(store.spanishLexicon().lower.empty());
    EXPECT_EQ(lexiconRequests(), 1u);
    EXPECT_TRUE(logged("; using spelling rules only"));
    publish();
    // 299 seconds after the failure is still inside the 300-second wait, so there is no new
    // request even though the lexicon now exists.
    now += std::chrono::seconds(299);
    EXPECT_TRUE(store.spanishLexicon().lower.empty());
    EXPECT_EQ(lexiconRequests(), 1u);
    // 301 seconds in total passes the 300-second mark, so the second request is made and succeeds.
    now += std::chrono::seconds(2);
    EXPECT_FALSE(store.spanishLexicon().lower.empty());
    EXPECT_EQ(lexiconRequests(), 2u);
    now -= std::chrono::hours(10);  // once loaded, the time no longer matters
    EXPECT_FALSE(store.spanishLexicon().lower.empty());
    EXPECT_EQ(lexiconRequests(), 2u);

    // A Spanish store refuses the Mandarin, Japanese and French front ends as input errors.
    EXPECT_EQ(errorKind([&] { store.mandarinG2PPipeline(); }), DuvozaVirError::Kind::inputProcessingFailed);
    EXPECT_EQ(errorKind([&] { store.japaneseG2PPipeline(); }), DuvozaVirError::Kind::inputProcessingFailed);
    EXPECT_EQ(errorKind([&] { store.frenchG2PPipeline(); }), DuvozaVirError::Kind::inputProcessingFailed);
}

TEST_F(KokoroStoreTest, SpanishAndFrenchTextFromTheirFrontEnds) {
    publish();
    for (const auto variant : {DuvozaVirVariant::spanish, DuvozaVirVariant::french}) {
        // An explicit voice is passed here rather than the default.
        DuvozaVirManager engine(variant, std::string("af_heart"), root_);
        engine.initialize();
        const auto result = engine.synthesizeDetailed(variant == DuvozaVirVariant::spanish ? "hola" : "le chat");
        EXPECT_FALSE(result.phonemes.empty());
        EXPECT_TRUE(result.normalizedText.has_value());
        // Only the scalars the designed vocabulary knows are spoken; the audio holds them and the boundaries.
        EXPECT_EQ(testing::readKokoroToneRuns(result.samples),
                  testing::expectedKokoroToneRuns(result.inputIds, 0, result.predictedDurations));
    }
    DuvozaVirManager spanish(DuvozaVirVariant::spanish, std::nullopt, root_);
    try {
        // "¡!" yields no phonemes; the error message quotes the original input.
        spanish.phonemes("¡!");
        FAIL() << "expected inputProcessingFailed";
    } catch (const DuvozaVirError& error) {
        EXPECT_STREQ(error.what(), "DuvozaVir input processing failed: G2P produced no phonemes for '¡!'.");
    }
}

TEST_F(KokoroStoreTest, JapanesePhonemeInputPassesThroughAndMandarinWithoutHanzi) {
    // Letters plus IPA marks count as precomputed Japanese IPA; kana, digit tone marks and empty
    // input do not.
    EXPECT_TRUE(DuvozaVirManager::looksLikePrecomputedJapaneseIPA("koɲɲiʨiwa, sekai!"));
    EXPECT_FALSE(DuvozaVirManager::looksLikePrecomputedJapaneseIPA("こんにちは"));
    EXPECT_FALSE(DuvozaVirManager::looksLikePrecomputedJapaneseIPA("ka2"));
    EXPECT_FALSE(DuvozaVirManager::looksLikePrecomputedJapaneseIPA(""));
    publish();
    DuvozaVirManager japanese(DuvozaVirVariant::japanese, std::nullopt, root_);
    // Japanese IPA input is used as phonemes unchanged and reports no normalized text.
    const auto frontend = japanese.resolveFrontend("həlˈO");
    EXPECT_EQ(frontend.normalizedText, std::nullopt);
    EXPECT_EQ(frontend.phonemes, "həlˈO");
    DuvozaVirManager mandarin(DuvozaVirVariant::mandarin, std::nullopt, root_);
    // Mandarin input without hanzi reports no normalized text, while hanzi input is normalized and
    // phonemized.
    EXPECT_EQ(mandarin.resolveFrontend("hello").normalizedText, std::nullopt);
    const auto hanzi = mandarin.resolveFrontend("你好");
    EXPECT_EQ(hanzi.normalizedText, std::optional<std::string>("你好"));
    EXPECT_FALSE(hanzi.phonemes.empty());
}

}  // namespace
}  // namespace tessaphone

namespace tessaphone {
namespace {

class KokoroV3EndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        root_ = directory_.path() / "Models";
        const auto published = directory_.path() / "published-v3";
        compiled_ = directory_.path() / "compiled";
        // The V3 drop writer returns the pins matching the published files, and they are installed
        // for this test only.
        DuvozaVirV3Assets::setPinsForTesting(testing::writeKokoroToneV3Drop(published, compiled_, kRepository));
        hub_.addFolder(kRepository, published);
    }
    void TearDown() override {
        // Clearing the pins keeps them from leaking into other tests.
        DuvozaVirV3Assets::setPinsForTesting(std::nullopt);
        HubTest::TearDown();
    }
    /// What compiling the drop's packages leaves beside them.
    void placeCompiledBundles() {
        const auto root = DuvozaVirV3Assets::cacheDirectory(DuvozaVirVariant::english, root_);
        fs::create_directories(root);
        fs::copy(compiled_, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    fs::path root_;
    fs::path compiled_;
};

TEST_F(KokoroV3EndToEndTest, EnglishReadsBackTheSameThroughTheBucketsAndTheFallback) {
    placeCompiledBundles();
    DuvozaVirManager engine(DuvozaVirVariant::english, std::nullopt, root_, DuvozaVirComputeUnits::defaultUnits(), nullptr,
                            DuvozaVirVersion::v3);
    engine.initialize();
    const auto result = engine.synthesizeDetailed("Hello, world.");
    EXPECT_EQ(result.phonemes, "həlˈO, wˈɜɹld.");
    // A short utterance goes through the fast version-3 path, so all three v3 stage timings are
    // positive.
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_GT(result.timings.nativeSource, 0.0);
    EXPECT_GT(result.timings.decoder, 0.0);
    EXPECT_GT(result.timings.generator, 0.0);
    const auto ids = toneIds(result.phonemes);
    const auto durations = testing::kokoroToneDurations(ids, 1.0f);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(testing::readKokoroToneRuns(result.samples), testing::expectedKokoroToneRuns(ids, 0, durations));

    // Above the largest decoder bucket (200 frames) the legacy stages take over; af_bella is converted
    // from its JSON form at the base revision.
    const auto longer = engine.synthesizeFromPhonemesDetailed("həlˈO, wˈɜɹld. həlˈO, wˈɜɹld. həlˈO, wˈɜɹld. həlˈO, wˈɜɹld. "
                                                              "həlˈO, wˈɜɹld.",
                                                              std::string("af_bella"));
    // Five repeats push the utterance past 200 frames, so the legacy stages run and the
    // native-source timing stays zero.
    EXPECT_FALSE(longer.usedFastVocoder);
    EXPECT_GT(longer.acousticFrames, 200);
    EXPECT_EQ(longer.timings.nativeSource, 0.0);
    // The legacy route still applies af_bella's shift of 80.
    EXPECT_EQ(testing::readKokoroToneRuns(longer.samples),
              testing::expectedKokoroToneRuns(longer.inputIds, 80, longer.predictedDurations));
}

TEST_F(KokoroV3EndToEndTest, TheVersionKeepsItsRoutingAndFailsClosedWithoutPins) {
    // Version 3 refuses CPU-only compute units before any download.
    DuvozaVirModelStore cpu(root_, DuvozaVirComputeUnits::cpuOnly(), DuvozaVirVariant::english, DuvozaVirVersion::v3);
    try {
        cpu.loadIfNeeded();
        FAIL();
    } catch (const DuvozaVirError& error) {
        EXPECT_STREQ(error.what(),
                     "DuvozaVir input processing failed: ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
    }
    // Without the test pins, the pins the store checks against do not match the fake drop, so
    // loading fails on the manifest checksum.
    DuvozaVirV3Assets::setPinsForTesting(std::nullopt);
    DuvozaVirModelStore shipped(root_, DuvozaVirComputeUnits::aneTailGpu(), DuvozaVirVariant::english, DuvozaVirVersion::v3);
    try {
        shipped.loadIfNeeded();
        FAIL();
    } catch (const DuvozaVirError& error) {
        EXPECT_STREQ(error.what(), "DuvozaVir download failed: Invalid pinned v3 manifest checksum");
    }
    // After that failed load, model access reports modelNotLoaded rather than a partial store.
    EXPECT_EQ(errorKind([&] { shipped.model(DuvozaVirStage::albert); }), DuvozaVirError::Kind::modelNotLoaded);
}

}  // namespace
}  // namespace tessaphone
