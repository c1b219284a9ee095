// The multilingual cache-aware streaming recognizer on multilingual tone sets, run by the interpreter:
// every decode path, language prompts and tags, forced prefix, vocabulary bias, voice gate, blank-span
// rescue, shared sets, downloads with the tokenizer repair, and the faults a chunk or a load must not have.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using Options = testing::NemotronMultilingualToneModelSetOptions;

constexpr const char* sentence = "the quick brown fox jumps over the lazy dog";

testing::ToneAlphabet multilingualAlphabet() {
    return testing::ToneAlphabet({"\xE2\x96\x81the", "\xE2\x96\x81quick", "\xE2\x96\x81" "brown", "\xE2\x96\x81" "fox",
                                  "\xE2\x96\x81jumps", "\xE2\x96\x81over", "\xE2\x96\x81lazy", "\xE2\x96\x81" "dog",
                                  "\xE2\x96\x81while", "\xE2\x96\x81seven", "<en>", "<de>", "<ja>", "\xE2\x96\x81tessa"});
}

/// Tone audio with a faint pilot, so that the gaps between words are quiet for the level trackers.
testing::ToneTiming quietTiming() {
    testing::ToneTiming timing;
    timing.wordGapSeconds = 0.5;
    timing.pilotAmplitude = 0.0002f;
    return timing;
}

/// Makes the `failAt`-th prediction of the bundles named `bundleName` throw (counting from 1), around
/// the real interpreter, for models loaded while it lives; counts every prediction.
class ScopedModelFailure {
public:
    ScopedModelFailure(std::string bundleName, int64_t failAt) : state_(std::make_shared<State>()) {
        state_->failAt = failAt;
        previous_ = platform::ml::setModelEngineFactory(
            [previous = platform::ml::modelEngineFactory(), bundleName = std::move(bundleName),
             state = state_](const platform::ml::ModelEngineLoadRequest& request) -> std::unique_ptr<platform::ml::ModelEngine> {
                auto engine = previous(request);
                if (request.bundlePath.filename() != bundleName) return engine;
                return std::make_unique<CountingEngine>(std::move(engine), state);
            });
    }
    ~ScopedModelFailure() { platform::ml::setModelEngineFactory(previous_); }
    ScopedModelFailure(const ScopedModelFailure&) = delete;
    ScopedModelFailure& operator=(const ScopedModelFailure&) = delete;

    int64_t calls() const { return state_->calls; }
    void failAt(int64_t call) { state_->failAt = call; }

private:
    struct State {
        std::atomic<int64_t> calls = 0;
        std::atomic<int64_t> failAt = 0;
    };
    class CountingEngine final : public platform::ml::ModelEngine {
    public:
        CountingEngine(std::unique_ptr<ModelEngine> inner, std::shared_ptr<State> state)
            : inner_(std::move(inner)), state_(std::move(state)) {}
        const platform::ml::ModelEngineSignature& signature() const override { return inner_->signature(); }
        std::vector<platform::ml::ModelEngineFeature> bundleStates() const override { return inner_->bundleStates(); }
        std::vector<platform::ml::EngineOutput> predict(std::span<const platform::ml::EngineInput> inputs,
                                                        std::span<const platform::ml::EngineState> states) const override {
            if (++state_->calls == state_->failAt) throw std::runtime_error("injected prediction failure");
            return inner_->predict(inputs, states);
        }

    private:
        std::unique_ptr<ModelEngine> inner_;
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_;
    platform::ml::ModelEngineFactory previous_;
};

/// The process-wide switches for one test.
class ScopedSettings {
public:
    explicit ScopedSettings(Manager::ProcessSettings settings) { Manager::overrideProcessSettings(settings); }
    ~ScopedSettings() { Manager::overrideProcessSettings(std::nullopt); }
};

class MultilingualTest : public testing::HubTest {
protected:
    fs::path writeSet(const std::string& name, Options options = {}) {
        const auto folder = directory_.path() / "sets" / name;
        testing::writeNemotronMultilingualToneModelSet(folder, alphabet_, options);
        return folder;
    }

    std::unique_ptr<Manager> loadedFrom(const fs::path& folder) {
        auto manager = std::make_unique<Manager>(platform::ml::MLModelConfiguration{});
        manager->loadModels(folder);
        return manager;
    }

    /// The recording of a tag (or none) followed by the words.
    testing::ToneRecording recordingOf(const std::optional<std::string>& tag, const std::string& words,
                                       testing::ToneTiming timing = quietTiming()) const {
        std::vector<size_t> symbols;
        if (tag) symbols.push_back(*alphabet_.symbolOf(*tag));
        const auto spelled = alphabet_.spell(words, timing.allowRepeats);
        symbols.insert(symbols.end(), spelled.begin(), spelled.end());
        return testing::synthesizeTones(alphabet_, symbols, timing);
    }

    /// Processes the samples in pieces of the given sizes (cycling).
    static void feed(Manager& manager, std::span<const float> samples, const std::vector<size_t>& pieces) {
        size_t at = 0;
        for (size_t i = 0; at < samples.size(); ++i) {
            const size_t size = std::min(pieces[i % pieces.size()], samples.size() - at);
            manager.process(samples.subspan(at, size));
            at += size;
        }
    }

    /// The samples as one 16 kHz mono buffer.
    static std::shared_ptr<platform::audio::PCMBuffer> monoBuffer(std::span<const float> samples) {
        const auto format = platform::audio::AudioFormat::standard(16000, 1);
        auto buffer = platform::audio::PCMBuffer::make(*format, static_cast<uint32_t>(samples.size()));
        buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
        return buffer;
    }

    /// Each word burst gave its token once, within 80 ms of the burst (tags have no timing).
    void expectTimings(const std::vector<TokenTiming>& timings, const testing::ToneRecording& recording) const {
        std::vector<testing::ToneEvent> words;
        for (const auto& event : recording.events)
            if (!event.piece.starts_with("<")) words.push_back(event);
        ASSERT_EQ(timings.size(), words.size());
        for (size_t i = 0; i < timings.size(); ++i) {
            SCOPED_TRACE(words[i].piece);
            EXPECT_EQ(timings[i].tokenId, words[i].tokenId);
            EXPECT_EQ(timings[i].token, words[i].piece);
            EXPECT_NEAR(timings[i].startTime, words[i].startSeconds, 0.08 + 1e-9);
            EXPECT_NEAR(timings[i].endTime - timings[i].startTime, 0.08, 1e-9);
        }
    }

    testing::ToneAlphabet alphabet_ = multilingualAlphabet();
};

// Every decode path ------------------------------------------------------------------------------------

struct PathCase {
    const char* name;
    Options options;
    bool speculative = false;
    bool stateful = false;
};

void PrintTo(const PathCase& path, std::ostream* out) {
    *out << path.name;
}

Options with(std::function<void(Options&)> change) {
    Options options;
    change(options);
    return options;
}

class MultilingualPathTest : public MultilingualTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(MultilingualPathTest, TranscribesTheToneSentenceInEveryFeedingSplit) {
    const auto manager = loadedFrom(writeSet("set", GetParam().options));
    EXPECT_TRUE(logged("Model warm-up complete"));
    EXPECT_EQ(manager->usesEncoderState(), GetParam().stateful);
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    const auto recording = recordingOf("<en>", sentence);
    std::vector<TokenTiming> first;
    for (const std::vector<size_t>& split :
         {std::vector<size_t>{1000, 3333, 17, 8000, 12345}, std::vector<size_t>{recording.samples.size()},
          std::vector<size_t>{static_cast<size_t>(manager->config().chunkSamples())}}) {
        manager->reset();
        feed(*manager, recording.samples, split);
        const auto [text, timings] = manager->finishWithTokenTimings();
        EXPECT_EQ(text, sentence);
        EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "en");
        expectTimings(timings, recording);
        if (first.empty()) first = timings;
        EXPECT_EQ(timings, first);
    }
    EXPECT_EQ(manager->specWindowsTotal() > 0, GetParam().speculative);
    EXPECT_EQ(manager->specWindowsTotal(), manager->specWindowsAllBlank() + manager->specWindowsHitNonBlank());
    // Partials grow as prefixes of the sentence; the final one is the sentence.
    ASSERT_FALSE(partials.empty());
    for (size_t i = 1; i < partials.size(); ++i)
        EXPECT_TRUE(partials[i].starts_with(partials[i - 1]) || partials[i - 1] == sentence) << partials[i - 1];
    EXPECT_EQ(partials.back(), sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MultilingualPathTest,
    ::testing::Values(PathCase{"Bare", {}},
                      PathCase{"Merged", with([](Options& o) { o.bare = false, o.decoderJoint = true; })},
                      PathCase{"TripleFused", with([](Options& o) { o.bare = false, o.argmax = true; })},
                      PathCase{"NoEncoderProjection", with([](Options& o) { o.bare = false, o.noEncProj = true; })},
                      PathCase{"Speculative", with([](Options& o) { o.batched = true; }), true},
                      PathCase{"SpeculativeWithProjectedDrain",
                               with([](Options& o) { o.batched = true, o.noEncProj = true; }), true},
                      PathCase{"Stateful", with([](Options& o) { o.stateful = true; }), false, true},
                      PathCase{"At1120ms", Options::forChunkMs(1120)}),
    [](const auto& info) { return std::string(info.param.name); });


// Language: tags, prompts, forced prefix -----------------------------------------------------------------

TEST_F(MultilingualTest, TagsGiveTheLanguageAndPromptsReachTheEncoder) {
    const auto manager = loadedFrom(writeSet("set"));
    EXPECT_EQ(manager->promptId(), 101);
    const auto japanese = recordingOf("<ja>", "the lazy dog");

    // The tag is left out of the text, gives the language, and a full stop that fits it.
    manager->setAppendTerminalPunctuation(true);
    manager->process(japanese.samples);
    EXPECT_EQ(manager->getPartialTranscript(), "the lazy dog");
    EXPECT_EQ(manager->detectedLanguage(), "ja");
    EXPECT_EQ(manager->finish(), "The lazy dog\xE3\x80\x82");
    EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "ja");
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 4);

    // The silencing prompt, by language and by id, reaches the encoder of the next chunk.
    manager->setAppendTerminalPunctuation(false);
    for (const auto& choose : std::vector<std::function<void()>>{[&] { manager->setLanguage("xx"); },
                                                                  [&] { manager->setPromptId(7); }}) {
        manager->reset();
        choose();
        EXPECT_EQ(manager->promptId(), 7);
        manager->process(japanese.samples);
        EXPECT_EQ(manager->finish(), "");
    }
    // An id beyond 32 bits is refused and the prompt stays.
    manager->setPromptId(int64_t{1} << 40);
    EXPECT_EQ(manager->promptId(), 7);
    EXPECT_TRUE(logged("outside 32 bits"));
    manager->setLanguage("de");
    EXPECT_EQ(manager->promptId(), 2);
    manager->setLanguage(std::nullopt);
    EXPECT_EQ(manager->promptId(), 101);
    EXPECT_TRUE(logged("Prompt id set to 101 for language auto"));

    // Loading again brings the model's default prompt back.
    manager->setLanguage("xx");
    manager->loadModels(writeSet("again"));
    EXPECT_EQ(manager->promptId(), 101);
}

TEST_F(MultilingualTest, AForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
    const auto manager = loadedFrom(writeSet("set"));
    manager->setLanguage("de");
    manager->setForcedPrefix(true);
    EXPECT_TRUE(manager->forcedPrefixEnabled());
    EXPECT_EQ(manager->detectedLanguage(), "de");
    EXPECT_TRUE(logged("Forced prefix: seeded decoder with lang-tag token id 11 for de"));

    // Audio without a tag is German; a spoken tag repeats the seeded one and is not emitted again.
    manager->process(recordingOf(std::nullopt, "the lazy dog").samples);
    EXPECT_EQ(manager->finish(), "the lazy dog");
    EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "de");
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 3);
    manager->reset();
    EXPECT_EQ(manager->detectedLanguage(), "de");
    manager->process(recordingOf("<de>", "the lazy dog").samples);
    EXPECT_EQ(manager->finish(), "the lazy dog");
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 3);

    // Without a tag for the language nothing is seeded; without the bare prediction network neither.
    manager->setLanguage("fr");
    manager->reset();
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
    EXPECT_TRUE(logged("Forced prefix: no lang-tag token for fr; skipping seed"));
    const auto fused = loadedFrom(writeSet("fused", with([](Options& o) { o.bare = false, o.decoderJoint = true; })));
    fused->setLanguage("de");
    fused->setForcedPrefix(true);
    EXPECT_EQ(fused->detectedLanguage(), std::nullopt);
}

// Vocabulary bias ------------------------------------------------------------------------------------------

struct BiasCase {
    const char* name;
    Options options;
    /// Whether the bias can act (a logits path exists or can be loaded).
    bool biased = true;
    /// Writes "decoder_joint.mlmodelc" beside an argmax set (loading leaves it aside).
    bool spareDecoderJoint = false;
};

void PrintTo(const BiasCase& bias, std::ostream* out) {
    *out << bias.name;
}

class MultilingualBiasTest : public MultilingualTest, public ::testing::WithParamInterface<BiasCase> {};

TEST_P(MultilingualBiasTest, ACustomTermDecidesBetweenTwoPiecesOfOneBand) {
    auto options = GetParam().options;
    options.twin = std::pair{std::string("\xE2\x96\x81" "dog"), std::string("\xE2\x96\x81tessa")};
    const auto folder = writeSet("set", options);
    if (GetParam().spareDecoderJoint) {
        auto spare = options;
        spare.argmax = false;
        spare.decoderJoint = true;
        const auto other = writeSet("spare", spare);
        fs::copy(other / "decoder_joint.mlmodelc", folder / "decoder_joint.mlmodelc", fs::copy_options::recursive);
    }
    const auto manager = std::make_unique<Manager>(platform::ml::MLModelConfiguration{});
    // Terms set before loading take effect at the load.
    manager->setCustomVocabulary({CustomVocabularyTerm("Tessa")});
    EXPECT_FALSE(manager->vocabularyBiasActive());
    manager->loadModels(folder);
    EXPECT_EQ(manager->vocabularyBiasActive(), GetParam().biased);
    const auto recording = recordingOf("<en>", "the lazy dog while seven");
    manager->process(recording.samples);
    EXPECT_EQ(manager->finish(), GetParam().biased ? "the lazy tessa while seven" : "the lazy dog while seven");
    // Without terms the louder piece wins.
    manager->setCustomVocabulary({});
    EXPECT_FALSE(manager->vocabularyBiasActive());
    manager->reset();
    manager->process(recording.samples);
    EXPECT_EQ(manager->finish(), "the lazy dog while seven");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MultilingualBiasTest,
    ::testing::Values(BiasCase{"Bare", {}},
                      BiasCase{"Merged", with([](Options& o) { o.bare = false, o.decoderJoint = true; })},
                      BiasCase{"NoEncoderProjection", with([](Options& o) { o.bare = false, o.noEncProj = true; })},
                      BiasCase{"Speculative", with([](Options& o) { o.batched = true; })},
                      BiasCase{"TripleFusedBesideTheBarePair", with([](Options& o) { o.argmax = true; })},
                      BiasCase{"TripleFusedAlone", with([](Options& o) { o.bare = false, o.argmax = true; }), false},
                      BiasCase{"TripleFusedWithASpareMergedModel", with([](Options& o) { o.bare = false, o.argmax = true; }),
                               true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MultilingualTest, ABiasFlipIsTracedWhenAsked) {
    Manager::ProcessSettings settings;
    settings.biasLogEnabled = true;
    const ScopedSettings scoped(settings);
    const auto manager = loadedFrom(writeSet("set", with([](Options& o) {
        o.twin = std::pair{std::string("\xE2\x96\x81" "dog"), std::string("\xE2\x96\x81tessa")};
    })));
    manager->setCustomVocabulary({CustomVocabularyTerm("tessa")});
    std::string traced;
    {
        const testing::CapturedFileDescriptor standardError(2);
        manager->process(recordingOf(std::nullopt, "the lazy dog").samples);
        EXPECT_EQ(manager->finish(), "the lazy tessa");
        traced = standardError.contents();
    }
    EXPECT_NE(traced.find("bias-flip: '\xE2\x96\x81" "dog'("), std::string::npos) << traced;
    EXPECT_NE(traced.find(") -> '\xE2\x96\x81tessa'("), std::string::npos) << traced;
}

TEST_F(MultilingualTest, BiasMessagesNameWhatTheModelSetOffers) {
    auto argmaxOnly = with([](Options& o) { o.bare = false, o.argmax = true; });
    const auto manager = loadedFrom(writeSet("argmax", argmaxOnly));
    manager->setCustomVocabulary({CustomVocabularyTerm("tessa", 8.0f), CustomVocabularyTerm("seven", 20.0f),
                                  CustomVocabularyTerm("while")});
    EXPECT_FALSE(manager->vocabularyBiasActive());
    EXPECT_TRUE(logged("Vocabulary biasing is DISABLED"));
    const auto bare = loadedFrom(writeSet("bare"));
    bare->setCustomVocabulary({CustomVocabularyTerm("tessa", 8.0f), CustomVocabularyTerm("seven", 20.0f),
                               CustomVocabularyTerm("while")});
    EXPECT_TRUE(bare->vocabularyBiasActive());
    EXPECT_TRUE(logged("Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead"));
    bare->setCustomVocabulary({CustomVocabularyTerm("x")});
    EXPECT_FALSE(bare->vocabularyBiasActive());
    EXPECT_TRUE(logged("Custom vocabulary: no usable terms after length/weight guards"));
}

// Voice gate ------------------------------------------------------------------------------------------------

TEST_F(MultilingualTest, TheVoiceGateSkipsQuietChunksAfterTheHangover) {
    Manager::ProcessSettings settings;
    settings.vadRmsThreshold = 0.01f;
    settings.vadHangoverChunks = 2;
    settings.rescueRmsThreshold = 0;
    const ScopedSettings scoped(settings);
    const auto manager = loadedFrom(writeSet("set"));
    const auto chunk = static_cast<size_t>(manager->config().chunkSamples());
    // Five quiet chunks, then the sentence.
    auto timing = quietTiming();
    timing.leadSeconds = 5 * static_cast<double>(chunk) / 16000 + 0.5;
    const auto recording = recordingOf("<en>", sentence, timing);
    manager->process(recording.samples);
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, sentence);
    expectTimings(timings, recording);
    // The first quiet chunk is decoded, the next four (and the quiet tail beyond the hangover) skipped.
    EXPECT_GE(manager->vadSkipCount(), 4);
    EXPECT_EQ(manager->chunkCount(), static_cast<int64_t>((recording.samples.size() + chunk - 1) / chunk));
    EXPECT_EQ(manager->processedChunks() + manager->vadSkipCount(), manager->chunkCount());
}

// Blank-span rescue -----------------------------------------------------------------------------------------

TEST_F(MultilingualTest, AWordRepeatedAfterAPauseIsRecoveredByTheRescue) {
    auto timing = quietTiming();
    timing.allowRepeats = true;
    timing.wordGapSeconds = 1.0;
    const auto recording = recordingOf("<en>", "the lazy dog dog while", timing);
    {
        Manager::ProcessSettings off;
        off.rescueRmsThreshold = 0;
        const ScopedSettings scoped(off);
        const auto manager = loadedFrom(writeSet("off"));
        manager->process(recording.samples);
        EXPECT_EQ(manager->finish(), "the lazy dog while");
    }
    const auto manager = loadedFrom(writeSet("on"));
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    manager->process(recording.samples);
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, "the lazy dog dog while");
    expectTimings(timings, recording);
    // The language tag's burst is a span without a word too: decoded again, it gives only the tag.
    EXPECT_EQ(manager->detectedBlankSpanCount(), 2);
    EXPECT_EQ(manager->blankRescueCount(), 1);
    EXPECT_TRUE(logged("Blank-span rescue recovered 1 token(s) from a "));
    EXPECT_TRUE(logged("Blank-span rescue found no lexical content in a "));
    // Publication never showed text that a rescue then changed, and never the same text twice in a row.
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), "the lazy dog dog while");
    for (size_t i = 1; i < partials.size(); ++i) {
        EXPECT_NE(partials[i], partials[i - 1]);
        EXPECT_TRUE(partials[i].starts_with(partials[i - 1])) << partials[i - 1] << " | " << partials[i];
    }
}


// Shared sets ------------------------------------------------------------------------------------------------

TEST_F(MultilingualTest, TwoRecognizersShareOneSetAndStreamAtOnce) {
    const auto folder = writeSet("set", with([](Options& o) { o.batched = true; }));
    const auto shared = Manager::preloadShared(folder);
    EXPECT_TRUE(logged("Shared models preload complete"));
    Manager english, silenced;
    english.loadFromShared(shared);
    silenced.loadFromShared(shared);
    EXPECT_EQ(english.encoderModel(), silenced.encoderModel());
    EXPECT_EQ(english.jointNoEncProjBatchedK(), 4);
    silenced.setLanguage("xx");
    const auto recording = recordingOf("<en>", sentence);
    std::string englishText, silencedText;
    for (int round = 0; round < 2; ++round) {
        std::thread first([&] {
            feed(english, recording.samples, {5000, 7000});
            englishText = english.finish();
        });
        std::thread second([&] {
            feed(silenced, recording.samples, {3000});
            silencedText = silenced.finish();
        });
        first.join();
        second.join();
        EXPECT_EQ(englishText, sentence);
        EXPECT_EQ(silencedText, "");
        english.reset();
        silenced.reset();
    }
    // Each recognizer keeps its own stream: one streaming further leaves the other's tokens alone.
    english.process(recordingOf("<en>", "the lazy dog").samples);
    EXPECT_EQ(silenced.getPartialTranscript(), "");
}

TEST_F(MultilingualTest, APreloadRefusesSetsWithoutADecodePathAndCompilesPackagesIntoTheTemporaryFolder) {
    const auto lean = writeSet("lean", with([](Options& o) { o.bare = false, o.decoderJoint = true; }));
    EXPECT_NO_THROW(Manager::preloadShared(lean));
    EXPECT_TRUE(logged("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));

    const auto smart = writeSet("smart", with([](Options& o) { o.bare = false, o.decoderJoint = true, o.batched = true; }));
    try {
        Manager::preloadShared(smart);
        ADD_FAILURE() << "preloaded a batched joint without the bare pair";
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("Smart-spec asset joint_noencproj_batched present"), std::string::npos);
    }
    const auto none = writeSet("none");
    fs::remove_all(none / "joint.mlmodelc");
    try {
        Manager::preloadShared(none);
        ADD_FAILURE() << "preloaded without a decode path";
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("No decode path in "), std::string::npos);
    }
    const auto empty = directory_.path() / "empty";
    fs::create_directories(empty);
    EXPECT_THROW(Manager::preloadShared(empty), ASRError);

    // Packages only: compiled into $TMPDIR and removed after loading; the folder gains no bundle.
    const auto packages = directory_.path() / "packages";
    fs::create_directories(packages);
    fs::copy_file(lean / "metadata.json", packages / "metadata.json");
    fs::copy_file(lean / "tokenizer.json", packages / "tokenizer.json");
    testing::writeTrivialPackage(packages / "encoder.mlpackage");
    testing::writeTrivialPackage(packages / "decoder_joint.mlpackage");
    const auto temporary = directory_.path() / "tmp";
    fs::create_directories(temporary);
    {
        const platform::sys::ScopedEnvironmentValue tmp("TMPDIR", temporary.string());
        const auto set = Manager::preloadShared(packages);
        EXPECT_TRUE(set.decoderJoint);
    }
    EXPECT_TRUE(logged("Compiled + loaded shared decoder_joint.mlpackage"));
    EXPECT_TRUE(fs::is_empty(temporary));
    EXPECT_FALSE(fs::exists(packages / "encoder.mlmodelc"));
}

// Bundles, compute units, prediction options -----------------------------------------------------------------

TEST_F(MultilingualTest, APackageIsCompiledOnceBesideItAndAnExistingBundleIsReused) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const auto folder = directory_.path() / "bundles";
    fs::create_directories(folder);
    try {
        Manager::locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage", logger);
        ADD_FAILURE() << "found a missing model";
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " +
                                                 folder.string());
    }
    testing::writeTrivialPackage(folder / "encoder.mlpackage");
    // Two loads at once: both get the one cached bundle, and it stays loadable.
    std::vector<fs::path> found(2);
    std::thread other([&] { found[1] = Manager::locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage", logger); });
    found[0] = Manager::locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage", logger);
    other.join();
    EXPECT_EQ(found[0], folder / "encoder.mlmodelc");
    EXPECT_EQ(found[1], folder / "encoder.mlmodelc");
    EXPECT_NO_THROW(platform::ml::MLModel::load(found[0]));
    const auto lines = messages();
    const auto compiled = std::count_if(lines.begin(), lines.end(), [](const std::string& m) {
        return m.find("Compiling encoder.mlpackage to .mlmodelc (first run only)...") != std::string::npos;
    });
    EXPECT_GE(compiled, 1);
    EXPECT_LE(compiled, 2);
    const auto before = messages().size();
    EXPECT_EQ(Manager::locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage", logger), folder / "encoder.mlmodelc");
    EXPECT_EQ(messages().size(), before);
    // Nothing of the compilations is left beside the package.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(MultilingualTest, ComputeUnitOverridesAndOutputBackings) {
    const AppLogger logger("NemotronMultilingualStreaming");
    platform::ml::MLModelConfiguration base;
    base.allowLowPrecisionAccumulationOnGPU = true;
    {
        const platform::sys::ScopedEnvironmentValue value("TESSAPHONE_ENCODER_CU", "cpu_and_ne");
        const auto configuration = Manager::computeUnitOverride("TESSAPHONE_ENCODER_CU", base, logger);
        EXPECT_EQ(configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
        EXPECT_TRUE(logged("TESSAPHONE_ENCODER_CU=CPU_AND_NE \xE2\x86\x92 MLComputeUnits.3"));
    }
    {
        const platform::sys::ScopedEnvironmentValue value("TESSAPHONE_JOINT_CU", "gpu");
        EXPECT_EQ(Manager::computeUnitOverride("TESSAPHONE_JOINT_CU", base, logger), base);
        EXPECT_TRUE(logged("Unknown value for TESSAPHONE_JOINT_CU: GPU; ignoring"));
    }
    const platform::sys::ScopedEnvironmentValue unset("TESSAPHONE_DECODER_CU", std::nullopt);
    EXPECT_EQ(Manager::computeUnitOverride("TESSAPHONE_DECODER_CU", base, logger), base);

    const auto folder = writeSet("set");
    const auto decoder = platform::ml::MLModel::load(folder / "decoder.mlmodelc");
    const auto options = Manager::makePredictionOptions(decoder.get());
    ASSERT_TRUE(options);
    EXPECT_EQ(options->outputBackings.size(), 1u);
    EXPECT_TRUE(options->outputBackings.contains("decoder_out"));
    EXPECT_FALSE(Manager::makePredictionOptions(nullptr));
}

// Downloads -------------------------------------------------------------------------------------------------

class MultilingualDownloadTest : public MultilingualTest {
protected:
    void SetUp() override {
        MultilingualTest::SetUp();
        const auto published = directory_.path() / "published";
        testing::writeNemotronMultilingualToneModelSet(published / "latin" / "560ms", alphabet_);
        testing::writeNemotronMultilingualToneModelSet(published / "multilingual" / "1120ms", alphabet_,
                                                       Options::forChunkMs(1120));
        // The hub also lists packages, which are never fetched.
        testing::writeTrivialPackage(published / "latin" / "560ms" / "encoder.mlpackage");
        hub_.addFolder(remotePath(Repo::nemotronMultilingual), published);
        fixedTokenizer_ = read(published / "latin" / "560ms" / "tokenizer.json");
    }

    fs::path root() const { return directory_.path() / "Models"; }
    fs::path latin() const { return root() / "nemotron-multilingual" / "latin" / "560ms"; }

    void expectTranscribes(const fs::path& folder) {
        const auto manager = loadedFrom(folder);
        manager->process(recordingOf("<de>", sentence).samples);
        EXPECT_EQ(manager->finish(), sentence);
        EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "de");
    }

    /// Writes the variant as an older download left it: the defective tokenizer.
    void writeCorruptCache() {
        testing::writeNemotronMultilingualToneModelSet(latin(), alphabet_, with([](Options& o) { o.duplicateBlank = true; }));
    }

    std::string fixedTokenizer_;
};

TEST_F(MultilingualDownloadTest, AVariantDownloadsFromAnEmptyCacheAndTranscribes) {
    const auto folder = Manager::downloadVariant("de-DE", 560, root());
    EXPECT_EQ(folder, latin());
    EXPECT_TRUE(logged("Downloading multilingual variant latin/560ms (.mlmodelc only)..."));
    EXPECT_FALSE(fs::exists(folder / "encoder.mlpackage"));
    for (const auto& request : fileRequests()) EXPECT_EQ(request.path.find(".mlpackage"), std::string::npos) << request.path;
    expectTranscribes(folder);

    // Cached: no network at all.
    hub_.clearRequests();
    EXPECT_EQ(Manager::downloadVariant("en", 560, root()), folder);
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_TRUE(logged("Using cached multilingual variant at " + folder.string()));

    // Another family, downloaded and loaded as a shared set.
    const auto shared = Manager::downloadAndPreloadShared("ja", 1120, root());
    Manager manager;
    manager.loadFromShared(shared);
    manager.setAppendTerminalPunctuation(true);
    manager.process(recordingOf("<ja>", "the lazy dog").samples);
    EXPECT_EQ(manager.finish(), "The lazy dog\xE3\x80\x82");
    EXPECT_TRUE(fs::exists(root() / "nemotron-multilingual" / "multilingual" / "1120ms" / "encoder.mlmodelc"));
}

TEST_F(MultilingualDownloadTest, ADefectiveTokenizerIsRepairedOrKeptWhenTheHubIsDown) {
    writeCorruptCache();
    const auto corrupt = read(latin() / "tokenizer.json");
    ASSERT_TRUE(Manager::tokenizerHasCorruptBlankEntry(latin() / "tokenizer.json", latin() / "metadata.json"));

    // The hub is down: the cached copy stays, nothing set aside remains, the folder is returned.
    hub_.stop();
    EXPECT_EQ(Manager::downloadVariant("fr", 560, root()), latin());
    EXPECT_EQ(read(latin() / "tokenizer.json"), corrupt);
    EXPECT_FALSE(fs::exists(latin() / "tokenizer.json.corrupt"));
    EXPECT_TRUE(logged("; keeping the cached copy"));
    hub_.restart();

    EXPECT_EQ(Manager::downloadVariant("fr", 560, root()), latin());
    EXPECT_TRUE(logged("has a corrupt duplicate '<blank>' entry"));
    EXPECT_TRUE(logged("Repaired tokenizer.json for latin/560ms"));
    EXPECT_EQ(read(latin() / "tokenizer.json"), fixedTokenizer_);
    EXPECT_FALSE(fs::exists(latin() / "tokenizer.json.corrupt"));
    expectTranscribes(latin());
}

TEST_F(MultilingualDownloadTest, AnInterruptedDownloadOrRepairHeals) {
    // A repair cut short after setting the defective file aside.
    writeCorruptCache();
    fs::rename(latin() / "tokenizer.json", latin() / "tokenizer.json.corrupt");
    EXPECT_EQ(Manager::downloadVariant("it", 560, root()), latin());
    EXPECT_EQ(read(latin() / "tokenizer.json"), fixedTokenizer_);
    EXPECT_FALSE(fs::exists(latin() / "tokenizer.json.corrupt"));

    // A download cut short: a bundle missing its model, another still holding a partial file.
    fs::remove_all(latin() / "encoder.mlmodelc");
    write(latin() / "joint.mlmodelc" / "weights" / "weight.bin.partial", "cut");
    EXPECT_EQ(Manager::downloadVariant("pt", 560, root()), latin());
    EXPECT_TRUE(logged("Downloading multilingual variant latin/560ms"));
    expectTranscribes(latin());
}

TEST_F(MultilingualDownloadTest, FamiliesAndTheRepairTest) {
    for (const auto& [code, family] : std::vector<std::pair<std::string, std::string>>{
             {"FR", "latin"}, {"deutsch", "latin"}, {"en-US", "latin"}, {"ja", "multilingual"}, {"zh-Hans", "multilingual"},
             {"", "multilingual"}})
        EXPECT_EQ(Manager::languageDirectory(code), family) << code;

    const auto folder = directory_.path() / "repair";
    write(folder / "metadata.json", R"({"vocab_size": 1024, "blank_idx": 1024})");
    for (const auto& [tokenizer, corrupt] : std::vector<std::pair<std::string, bool>>{
             {R"({"1024": "<blank>", "7": "<blank>"})", true},
             {R"({"1024": "<blank>", "-3": "<blank>"})", true},
             {R"({"1024": "<blank>", "x7": "<blank>"})", false},
             {R"({"+1024": "<blank>"})", false},
             {R"({"1024": "<blank>", "7": "<blank>", "8": 5})", false},
             {R"({"1024": "<blank>", "7": null})", false},
             {R"(["<blank>"])", false},
             {R"({"1024": "<blank>")", false}}) {
        write(folder / "tokenizer.json", tokenizer);
        EXPECT_EQ(Manager::tokenizerHasCorruptBlankEntry(folder / "tokenizer.json", folder / "metadata.json"), corrupt)
            << tokenizer;
    }
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(folder / "missing.json", folder / "metadata.json"));
}


// Faults -----------------------------------------------------------------------------------------------------

TEST_F(MultilingualTest, AChunkThatFailsAnywhereIsRetriedWithoutRepeatingOrLosingWords) {
    const auto twin = [](Options& o) {
        o.twin = std::pair{std::string("\xE2\x96\x81" "dog"), std::string("\xE2\x96\x81tessa")};
    };
    const std::vector<std::tuple<const char*, Options, const char*>> cases = {
        {"bare", {}, "joint.mlmodelc"},
        {"speculative", with([](Options& o) { o.batched = true; }), "joint_noencproj_batched.mlmodelc"},
        {"stateful", with([](Options& o) { o.stateful = true; }), "decoder.mlmodelc"},
        {"bias", with(twin), "decoder.mlmodelc"}};
    const auto recording = recordingOf("<en>", sentence);
    for (const auto& [name, options, bundle] : cases) {
        SCOPED_TRACE(name);
        const bool biased = std::string(name) == "bias";
        ScopedModelFailure failure(bundle, 0);
        const auto manager = loadedFrom(writeSet(name, options));
        if (biased) manager->setCustomVocabulary({CustomVocabularyTerm("tessa")});
        // Every call fails at its fifth prediction of the bundle, somewhere inside a chunk; the next
        // call retries the chunk.
        const auto piece = static_cast<size_t>(2 * manager->config().chunkSamples());
        int failures = 0;
        for (size_t at = 0; at < recording.samples.size(); at += piece) {
            failure.failAt(failure.calls() + 5);
            try {
                manager->process(std::span<const float>(recording.samples).subspan(at, std::min(piece, recording.samples.size() - at)));
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "injected prediction failure");
                ++failures;
                manager->process(std::span<const float>());
            }
        }
        failure.failAt(0);
        EXPECT_GE(failures, 3);
        const auto [text, timings] = manager->finishWithTokenTimings();
        EXPECT_EQ(text, biased ? "the quick brown fox jumps over the lazy tessa" : sentence);
        if (!biased) expectTimings(timings, recording);
        EXPECT_EQ(timings.size(), 9u);
        EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "en");
    }
}

TEST_F(MultilingualTest, AFailingLookAheadIsLoggedAndTheChunkIsNotDecodedTwice) {
    ScopedModelFailure failure("encoder.mlmodelc", 0);
    const auto manager = loadedFrom(writeSet("set"));
    // The second encoder run of one call is the look-ahead of the second chunk.
    failure.failAt(failure.calls() + 2);
    const auto recording = recordingOf("<en>", sentence);
    EXPECT_NO_THROW(manager->process(recording.samples));
    EXPECT_TRUE(logged("Look-ahead encode failed"));
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, sentence);
    expectTimings(timings, recording);

    // Without the look-ahead the second encoder run is the second chunk's own: that call fails and
    // the retry decodes it.
    const platform::sys::ScopedEnvironmentValue disabled("TESSAPHONE_DISABLE_TRIPLE_STAGE", "0");
    manager->reset();
    failure.failAt(failure.calls() + 2);
    EXPECT_THROW(manager->process(recording.samples), std::runtime_error);
    manager->process(std::span<const float>());
    const auto [again, againTimings] = manager->finishWithTokenTimings();
    EXPECT_EQ(again, sentence);
    expectTimings(againTimings, recording);
}

TEST_F(MultilingualTest, TheSpeculativePathFollowsItsSwitchAndAssets) {
    const auto folder = writeSet("set", with([](Options& o) { o.batched = true; }));
    const auto recording = recordingOf("<en>", sentence);
    {
        const platform::sys::ScopedEnvironmentValue off("TESSAPHONE_ENABLE_SMART_SPECULATIVE", "FALSE");
        const auto manager = loadedFrom(folder);
        EXPECT_TRUE(logged("Smart-spec: explicitly disabled via TESSAPHONE_ENABLE_SMART_SPECULATIVE=FALSE"));
        manager->process(recording.samples);
        EXPECT_EQ(manager->finish(), sentence);
        EXPECT_EQ(manager->specWindowsTotal(), 0);
    }
    {
        const platform::sys::ScopedEnvironmentValue on("TESSAPHONE_ENABLE_SMART_SPECULATIVE", "");
        const auto manager = loadedFrom(folder);
        EXPECT_TRUE(logged("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
        EXPECT_TRUE(logged("Smart-spec: enabled (default-on; assets present; K=4)"));
        manager->process(recording.samples);
        EXPECT_EQ(manager->finish(), sentence);
        EXPECT_GT(manager->specWindowsTotal(), 0);
        const auto bare = loadedFrom(writeSet("bare"));
        EXPECT_EQ(bare->jointNoEncProjBatchedK(), 8);
        EXPECT_TRUE(logged("Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop"));
    }
}

TEST_F(MultilingualTest, ALoadKeepsNothingOfAnEarlierOneAndAFailedLoadLeavesNothingReady) {
    ScopedModelFailure argmax("decoder_joint_argmax.mlmodelc", 0);
    const auto manager = loadedFrom(writeSet("argmax", with([](Options& o) { o.bare = false, o.argmax = true; })));
    manager->loadModels(writeSet("bare", Options::forChunkMs(1120)));
    const auto used = argmax.calls();
    const auto recording = recordingOf("<en>", sentence);
    manager->process(recording.samples);
    EXPECT_EQ(manager->finish(), sentence);
    EXPECT_EQ(argmax.calls(), used);
    EXPECT_EQ(manager->config().chunkMs(), 1120);

    const auto broken = writeSet("broken");
    fs::remove_all(broken / "encoder.mlmodelc");
    try {
        manager->loadModels(broken);
        ADD_FAILURE() << "loaded without an encoder";
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("Could not find encoder.mlmodelc or encoder.mlpackage in "),
                  std::string::npos);
    }
    EXPECT_THROW(manager->process(recording.samples), ASRError);
    EXPECT_THROW(manager->finish(), ASRError);
    manager->loadModels(writeSet("again"));
    EXPECT_EQ(manager->getPartialTranscript(), "");
    manager->process(recording.samples);
    EXPECT_EQ(manager->getPartialTranscript(), sentence);
    EXPECT_EQ(manager->finish(), sentence);
}

TEST_F(MultilingualTest, FinishProcessesEveryPendingChunkAndARescueErrorKeepsTheCommittedChunk) {
    const auto manager = loadedFrom(writeSet("set"));
    // Appended without processing: finish decodes all of it, not just one chunk.
    const auto recording = recordingOf("<en>", sentence);
    manager->appendAudio(*monoBuffer(recording.samples));
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, sentence);
    expectTimings(timings, recording);
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 0);

    // A rescue that fails after its chunk was committed: the call fails, the chunk is not decoded again.
    auto timing = quietTiming();
    timing.allowRepeats = true;
    timing.wordGapSeconds = 1.0;
    const auto repeated = recordingOf(std::nullopt, "the lazy dog dog while", timing);
    const auto chunk = static_cast<size_t>(manager->config().chunkSamples());
    ScopedModelFailure encoder("encoder.mlmodelc", 0);
    const auto counted = loadedFrom(writeSet("counted"));
    std::vector<int64_t> callsAfter;
    for (size_t at = 0; at < repeated.samples.size(); at += chunk) {
        counted->process(std::span<const float>(repeated.samples).subspan(at, std::min(chunk, repeated.samples.size() - at)));
        callsAfter.push_back(encoder.calls());
    }
    EXPECT_EQ(counted->finish(), "the lazy dog dog while");
    size_t rescueCall = 0;
    while (rescueCall + 1 < callsAfter.size() && callsAfter[rescueCall + 1] - callsAfter[rescueCall] == 1) ++rescueCall;
    ASSERT_LT(rescueCall + 1, callsAfter.size());

    counted->reset();
    int failures = 0;
    for (size_t at = 0, call = 0; at < repeated.samples.size(); at += chunk, ++call) {
        // The chunk's own encoder run is the first; the rescue's first piece the second.
        if (call == rescueCall + 1) encoder.failAt(encoder.calls() + 2);
        try {
            counted->process(std::span<const float>(repeated.samples).subspan(at, std::min(chunk, repeated.samples.size() - at)));
        } catch (const std::runtime_error&) {
            ++failures;
        }
    }
    encoder.failAt(0);
    EXPECT_EQ(failures, 1);
    const auto [lost, lostTimings] = counted->finishWithTokenTimings();
    EXPECT_EQ(lost, "the lazy dog while");
    ASSERT_EQ(lostTimings.size(), 4u);
    EXPECT_NEAR(lostTimings[3].startTime, repeated.events[4].startSeconds, 0.08 + 1e-9);
}

TEST_F(MultilingualTest, AudioAppendedWhileFinishDrainsIsDecodedWhole) {
    const auto manager = loadedFrom(writeSet("set"));
    const auto chunk = static_cast<size_t>(manager->config().chunkSamples());
    const auto first = recordingOf("<en>", "the lazy dog");
    const auto more = recordingOf(std::nullopt, "while seven");
    // More than two chunks arrive after the whole chunks were processed and before the rest is read.
    ASSERT_GT(more.samples.size(), 2 * chunk);
    const auto buffer = monoBuffer(more.samples);
    int drains = 0;
    manager->setDrainedHookForTesting([&] {
        if (++drains == 1) std::thread([&] { manager->appendAudio(*buffer); }).join();
    });
    manager->process(first.samples);
    EXPECT_EQ(manager->finish(), "the lazy dog while seven");
    EXPECT_EQ(drains, 2);
    // Nothing of it was left behind either.
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 0);
}

TEST_F(MultilingualTest, APartialCallbackThatThrowsLeavesNoLookAheadRunning) {
    Manager::ProcessSettings off;
    off.rescueRmsThreshold = 0;
    const ScopedSettings scoped(off);
    // Once armed, the next encoder run off the calling thread (a look-ahead) is held inside the model
    // until the callback lets it go; it then finishes and reports whether the failed call had returned
    // meanwhile. A recognizer that joins its look-ahead cannot return before it finished, so the held
    // run waits for the return only up to a bound.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        bool held = false;
        bool open = false;
        bool returned = false;
        std::optional<bool> endedAfterTheReturn;
        std::thread::id caller = std::this_thread::get_id();
    };
    auto gate = std::make_shared<Gate>();
    const auto previous = platform::ml::setModelEngineFactory(
        [previous = platform::ml::modelEngineFactory(), gate](const platform::ml::ModelEngineLoadRequest& request)
            -> std::unique_ptr<platform::ml::ModelEngine> {
            auto engine = previous(request);
            if (request.bundlePath.filename() != "encoder.mlmodelc") return engine;
            class GatedEngine final : public platform::ml::ModelEngine {
            public:
                GatedEngine(std::unique_ptr<ModelEngine> inner, std::shared_ptr<Gate> gate)
                    : inner_(std::move(inner)), gate_(std::move(gate)) {}
                const platform::ml::ModelEngineSignature& signature() const override { return inner_->signature(); }
                std::vector<platform::ml::ModelEngineFeature> bundleStates() const override {
                    return inner_->bundleStates();
                }
                std::vector<platform::ml::EngineOutput> predict(std::span<const platform::ml::EngineInput> inputs,
                                                                std::span<const platform::ml::EngineState> states) const override {
                    {
                        std::unique_lock lock(gate_->mutex);
                        if (!gate_->armed || std::this_thread::get_id() == gate_->caller) {
                            lock.unlock();
                            return inner_->predict(inputs, states);
                        }
                        gate_->armed = false;
                        gate_->held = true;
                        gate_->changed.notify_all();
                        gate_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate_->open; });
                    }
                    auto outputs = inner_->predict(inputs, states);
                    std::unique_lock lock(gate_->mutex);
                    gate_->changed.wait_for(lock, std::chrono::seconds(1), [&] { return gate_->returned; });
                    gate_->endedAfterTheReturn = gate_->returned;
                    gate_->changed.notify_all();
                    return outputs;
                }

            private:
                std::unique_ptr<ModelEngine> inner_;
                std::shared_ptr<Gate> gate_;
            };
            return std::make_unique<GatedEngine>(std::move(engine), gate);
        });
    struct Restore {
        platform::ml::ModelEngineFactory factory;
        ~Restore() { platform::ml::setModelEngineFactory(factory); }
    } restore{previous};

    const auto manager = loadedFrom(writeSet("set"));
    // The tag is spoken in the first chunk, whose look-ahead encodes the second.
    auto timing = quietTiming();
    timing.leadSeconds = 0.05;
    const auto recording = recordingOf("<en>", sentence, timing);
    {
        std::lock_guard lock(gate->mutex);
        gate->armed = true;
    }
    bool thrown = false;
    manager->setPartialCallback([&](const std::string&) {
        if (std::exchange(thrown, true)) return;
        std::unique_lock lock(gate->mutex);
        // The look-ahead of the next chunk is inside the encoder now.
        EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->held; }));
        gate->open = true;
        gate->changed.notify_all();
        throw std::runtime_error("callback failed");
    });
    EXPECT_THROW(manager->process(recording.samples), std::runtime_error);
    ASSERT_TRUE(thrown);
    {
        std::unique_lock lock(gate->mutex);
        gate->returned = true;
        gate->changed.notify_all();
        gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->endedAfterTheReturn.has_value(); });
        EXPECT_EQ(gate->endedAfterTheReturn, false) << "a look-ahead still ran after the call failed";
    }
    // The failed chunk stays pending and is decoded once.
    manager->process(std::span<const float>());
    EXPECT_EQ(manager->finish(), sentence);
}

TEST_F(MultilingualTest, MetadataThatWouldHangOrWrapIsRefused) {
    const auto edit = [&](const std::string& name, const std::function<void(nlohmann::json&)>& change) {
        const auto folder = writeSet(name);
        auto json = nlohmann::json::parse(read(folder / "metadata.json"));
        change(json);
        write(folder / "metadata.json", json.dump());
        return folder;
    };
    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> refused = {
        {"zero_chunk", [](nlohmann::json& j) { j["chunk_mel_frames"] = 0; }},
        {"negative_chunk", [](nlohmann::json& j) { j["chunk_mel_frames"] = -56; }},
        {"wide_blank", [](nlohmann::json& j) { j["blank_idx"] = int64_t{1} << 33; }},
        {"wide_tag", [](nlohmann::json& j) { j["lang_tag_token_ids"] = {int64_t{1} << 40}; }},
        {"wide_prompt", [](nlohmann::json& j) { j["default_prompt_id"] = int64_t{1} << 35; }},
        {"empty_cache", [](nlohmann::json& j) { j["cache_time_shape"] = {1, 0, 4}; }},
        // Sizes the models do not take: nothing may be allocated from them.
        {"huge_input", [](nlohmann::json& j) { j["total_mel_frames"] = int64_t{1} << 40; }},
        {"huge_bands", [](nlohmann::json& j) { j["mel_features"] = int64_t{1} << 40; }},
        {"chunk_past_input", [](nlohmann::json& j) { j["chunk_mel_frames"] = int64_t{1} << 39; }},
        {"huge_state", [](nlohmann::json& j) { j["decoder_hidden"] = int64_t{1} << 40; }},
        {"huge_step", [](nlohmann::json& j) { j["encoder_dim"] = int64_t{1} << 40; }},
        {"huge_cache", [](nlohmann::json& j) { j["cache_channel_shape"] = {1, 2, 4, int64_t{1} << 40}; }}};
    for (const auto& [name, change] : refused) {
        SCOPED_TRACE(name);
        const auto folder = edit(name, change);
        Manager manager;
        EXPECT_THROW(manager.loadModels(folder), ASRError);
        EXPECT_THROW(manager.process(std::vector<float>(20000, 0.0f)), ASRError);
        EXPECT_THROW(Manager::preloadShared(folder), ASRError);
    }
    // A huge vocabulary size costs the bias nothing: it walks the tokenizer's entries.
    const auto huge = edit("huge_vocabulary", [](nlohmann::json& j) { j["vocab_size"] = int64_t{1} << 50; j["blank_idx"] = 14; });
    const auto manager = loadedFrom(huge);
    manager->setCustomVocabulary({CustomVocabularyTerm("seven")});
    EXPECT_TRUE(manager->vocabularyBiasActive());
}

TEST_F(MultilingualTest, ProjectedFramesOfAnotherWidthAreRefused) {
    for (const auto& options : {with([](Options& o) { o.bare = false, o.noEncProj = true, o.projectionWidth = 320; }),
                                with([](Options& o) { o.batched = true, o.projectionWidth = 320; })}) {
        const auto manager = loadedFrom(writeSet(options.batched ? "batched" : "projected", options));
        try {
            manager->process(recordingOf("<en>", "the lazy dog").samples);
            ADD_FAILURE() << "decoded projected frames of 320 channels";
        } catch (const ASRError& error) {
            EXPECT_NE(std::string(error.what()).find("[1, T, 640]"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(manager->getTokenTimings().empty());
    }
}

TEST_F(MultilingualTest, LifecycleBeforeLoadingAndAfterCleanup) {
    Manager manager;
    EXPECT_EQ(manager.lastDecodeStats().tokenCount, 0);
    EXPECT_EQ(manager.lastDecodeStats().detectedLanguage, std::nullopt);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_THROW(manager.process(std::vector<float>(100, 0.0f)), ASRError);
    EXPECT_THROW(manager.finish(), ASRError);
    EXPECT_EQ(manager.chunkCount(), 0);
    manager.setForcedPrefix(true);  // nothing to seed, nothing fails
    manager.loadModels(writeSet("set"));
    manager.process(recordingOf("<en>", "the lazy dog").samples);
    manager.cleanup();
    EXPECT_TRUE(logged("StreamingNemotronMultilingualAsrManager resources cleaned up"));
    EXPECT_THROW(manager.process(std::vector<float>(100, 0.0f)), ASRError);
    EXPECT_EQ(manager.getPartialTranscript(), "");
}

// Helpers ---------------------------------------------------------------------------------------------------

TEST(MultilingualSettingsTest, EnvironmentValuesAreParsedByTheirRules) {
    for (const auto& [value, threshold] : std::vector<std::pair<std::optional<std::string>, float>>{
             {std::nullopt, 0}, {"0", 0}, {"1", 0}, {"1.5", 0}, {"-0.01", 0}, {"abc", 0}, {"0.01", 0.01f}, {"", 0}})
        EXPECT_EQ(Manager::parseVadRmsThreshold(value), threshold) << value.value_or("unset");
    for (const auto& [value, hangover] : std::vector<std::pair<std::optional<std::string>, int64_t>>{
             {std::nullopt, 2}, {"0", 2}, {"-3", 2}, {"2.5", 2}, {"+", 2}, {"", 2}, {"+3", 3}, {"1", 1},
             {"99999999999999999999999", 2}})
        EXPECT_EQ(Manager::parseVadHangoverChunks(value), hangover) << value.value_or("unset");
    EXPECT_EQ(Manager::parseRescueRmsThreshold(std::nullopt), 0.0025f);
    EXPECT_EQ(Manager::parseRescueRmsThreshold("x"), 0.0025f);
    EXPECT_EQ(Manager::parseRescueRmsThreshold("-1"), -1.0f);
    for (const auto& [value, enabled] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, true}, {"0", true}, {"FALSE", true}, {"No", true}, {"1", false}, {"yes", false},
             {"true", false}, {"", false}})
        EXPECT_EQ(Manager::parseBlankRescueEnabled(value), enabled) << value.value_or("unset");
    for (const auto& [value, enabled] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, false}, {"0", false}, {"false", false}, {"FALSE", false}, {"", false}, {" 0", true},
             {"1", true}, {"yes", true}})
        EXPECT_EQ(Manager::parseBiasLogEnabled(value), enabled) << value.value_or("unset");
}

TEST(MultilingualTextTest, TerminalPunctuationAndLexicalContent) {
    EXPECT_EQ(Manager::tidyTerminalPunctuation("hello world", "en"), "Hello world.");
    EXPECT_EQ(Manager::tidyTerminalPunctuation("\xE4\xBD\xA0\xE5\xA5\xBD", "zh"),
              "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82");
    EXPECT_EQ(Manager::tidyTerminalPunctuation("wow!", std::nullopt), "Wow!");
    EXPECT_EQ(Manager::tidyTerminalPunctuation("  ", "en"), "  ");
    EXPECT_EQ(Manager::tidyTerminalPunctuation(" hi ", "ja-JP"), "Hi\xE3\x80\x82");
    EXPECT_EQ(Manager::tidyTerminalPunctuation("\xC3\xA9t\xC3\xA9", "fr"), "\xC3\x89t\xC3\xA9.");
    EXPECT_TRUE(Manager::containsLexicalContent("\xE2\x96\x81" "a"));
    EXPECT_TRUE(Manager::containsLexicalContent("7"));
    EXPECT_FALSE(Manager::containsLexicalContent("\xE2\x96\x81,"));
    EXPECT_FALSE(Manager::containsLexicalContent(""));
}

TEST(MultilingualPublicationTest, HeldBackTokensAreThoseARescueCouldStillChange) {
    const auto timing = [](const std::string& token, double start) { return TokenTiming{token, 0, start, start + 0.08, 1}; };
    // Ids 1..4 are words at 7.00, 7.76, 7.84 and 9.00 s; 50 is a language tag.
    const std::vector<int64_t> ids = {50, 1, 2, 50, 3, 4};
    const std::vector<TokenTiming> timings = {timing("a", 7.0), timing("b", 7.76), timing(",", 7.84), timing("d", 9.0)};
    const std::set<int64_t> tags = {50};
    using Span = Manager::OpenSpan;
    // An open span from frame 100 with 3 frames of pre-roll holds back what starts after 7.76 s.
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, Span{100, 104, 3, false}, 0),
              (std::vector<int64_t>{50, 1, 2, 50}));
    // Overflowed, or already holding a word: nothing held back.
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, Span{100, 110, 3, true}, 0), ids);
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, Span{110, 112, 0, false}, 0), ids);
    // No span: the pre-roll tail of the next one.
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, std::nullopt, 96), (std::vector<int64_t>{50, 1}));
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, std::nullopt, 0), (std::vector<int64_t>{50}));
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, std::nullopt, 500), ids);
    // A span holding only punctuation emitted nothing lexical.
    EXPECT_FALSE(Manager::spanEmittedLexicalToken(timings, 99, 99));
    EXPECT_TRUE(Manager::spanEmittedLexicalToken(timings, 98, 100));
    EXPECT_TRUE(Manager::spanEmittedLexicalToken(timings, 88, 84));
    EXPECT_FALSE(Manager::spanEmittedLexicalToken({}, 0, 10));
}

TEST(MultilingualBuffersTest, MelCacheAndStepCopiesFollowTheStrides) {
    using platform::ml::MLMultiArray;
    using platform::ml::MLMultiArrayDataType;
    const auto ramp = [](int64_t bands, int64_t frames) {
        auto mel = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bands, frames}, MLMultiArrayDataType::float32);
        for (int64_t b = 0; b < bands; ++b)
            for (int64_t f = 0; f < frames; ++f) mel->setValue(std::vector<int64_t>{0, b, f}, static_cast<double>(b * 1000 + f + 1));
        return mel;
    };
    const auto chunk = ramp(128, 112);
    const auto input = Manager::prependMelCachePure(nullptr, *chunk, 121, 128, 9);
    EXPECT_EQ(input->shape(), (std::vector<int64_t>{1, 128, 121}));
    EXPECT_EQ(input->value(std::vector<int64_t>{0, 5, 8}), 0);
    EXPECT_EQ(input->value(std::vector<int64_t>{0, 5, 9}), 5001);
    EXPECT_EQ(input->value(std::vector<int64_t>{0, 5, 120}), 5112);
    const auto kept = Manager::extractMelCachePure(*chunk, 128, 9);
    EXPECT_EQ(kept->shape(), (std::vector<int64_t>{1, 128, 9}));
    EXPECT_EQ(kept->value(std::vector<int64_t>{0, 3, 0}), 3104);
    const auto short5 = Manager::extractMelCachePure(*ramp(128, 5), 128, 9);
    EXPECT_EQ(short5->shape(), (std::vector<int64_t>{1, 128, 5}));
    const auto next = Manager::prependMelCachePure(kept.get(), *ramp(128, 100), 121, 128, 9);
    EXPECT_EQ(next->value(std::vector<int64_t>{0, 3, 0}), 3104);
    EXPECT_EQ(next->value(std::vector<int64_t>{0, 3, 108}), 3100);
    EXPECT_EQ(next->value(std::vector<int64_t>{0, 3, 109}), 0);

    // "encoded" [1, 3, 2] with padded strides.
    std::vector<float> storage(64, -1.0f);
    const auto encoded = std::make_shared<MLMultiArray>(storage.data(), std::vector<int64_t>{1, 3, 2},
                                                        MLMultiArrayDataType::float32, std::vector<int64_t>{64, 10, 3});
    for (int64_t d = 0; d < 3; ++d)
        for (int64_t t = 0; t < 2; ++t) encoded->setValue(std::vector<int64_t>{0, d, t}, static_cast<double>(d * 10 + t));
    MLMultiArray step(std::vector<int64_t>{1, 3, 1}, MLMultiArrayDataType::float32);
    Manager::fillEncoderStep(step, *encoded, 1);
    EXPECT_EQ(step.value(std::vector<int64_t>{0, 2, 0}), 21);
    EXPECT_EQ(Manager::extractEncoderStep(*encoded, 0)->value(std::vector<int64_t>{0, 1, 0}), 10);
    MLMultiArray tooSmall(std::vector<int64_t>{1, 2, 1}, MLMultiArrayDataType::float32);
    EXPECT_THROW(Manager::fillEncoderStep(tooSmall, *encoded, 0), ASRError);
    const auto projected = Manager::extractEncoderProjStep(*encoded, 2 - 1);
    EXPECT_EQ(projected->shape(), (std::vector<int64_t>{1, 1, 2}));
    EXPECT_EQ(projected->value(std::vector<int64_t>{0, 0, 1}), 11);
    const auto decoderOut = ramp(640, 3);
    const auto slice = Manager::sliceDecoderOutput(*decoderOut);
    EXPECT_EQ(slice->shape(), (std::vector<int64_t>{1, 640, 1}));
    EXPECT_EQ(slice->value(std::vector<int64_t>{0, 639, 0}), 639001);
}

}  // namespace
}  // namespace tessaphone
