// The unified offline recognizer on generated tone model sets: the window plan, timings, loading
// and its failures, errors before loading, and transcription through the real front end,
// interpreter, decoder and merge.

#include <fstream>
#include <gtest/gtest.h>

#include "platform/log/LogSink.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
using testing::TemporaryDirectory;
using testing::ToneAlphabet;
using enum UnifiedEncoderPrecision;

// The 239,360-sample window (14.96 s at 16 kHz) minus the 32,000-sample overlap gives the 207,360
// stride. Starts advance by the stride, and another window is added only while the last one's end,
// start + 239,360, is below the sample count. So 239,360 samples fit one window and one more
// sample needs a second. At 1,000,000 the window at 622,080 ends at 861,440, so a fifth starts at
// 829,440. Zero samples give no window.
TEST(UnifiedBatchLayoutTest, WindowsOverlapByTwoSecondsAndStartOnlyWhenAudioReachesPastThePrevious) {
    const UnifiedBatchLayout layout{testing::unifiedConfig()};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
    struct Row {
        int64_t samples;
        std::vector<int64_t> starts;
    };
    const Row rows[] = {
        {0, {}},
        {1, {0}},
        {16000, {0}},
        {207360, {0}},
        {239360, {0}},
        {239361, {0, 207360}},
        {240000, {0, 207360}},
        {400000, {0, 207360}},
        {446720, {0, 207360}},  // 414,720 + 32,000 reaches exactly the end: overlap alone
        {446721, {0, 207360, 414720}},
        {1000000, {0, 207360, 414720, 622080, 829440}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(layout.chunkStarts(row.samples), row.starts) << row.samples;

    // Other rates and frame sizes keep whole frames.
    const UnifiedBatchLayout eight{UnifiedConfig(0, 0, 0, 8000, 1280, 128, 2, 640, std::nullopt, 10, true,
                                                 UnifiedModelFamily::parakeetEnglish())};
    EXPECT_EQ(eight.windowSamples(), 119040);  // 93 frames
    EXPECT_EQ(eight.overlapSamples(), 15360);  // 12 frames: 16,000 rounded down
}

// Each timing starts at frame × 0.08 s (frame 10 gives 0.8, frame 30 gives 2.4). It ends one frame
// later, cut short by the following token's start and by the clip end, but never before its own
// start. Ids missing from the vocabulary produce no timing.
TEST(UnifiedAsrManagerTimingsTest, TimingsFollowTheTokensAndStayInsideTheClip) {
    const Tokenizer::Vocabulary vocabulary = {{1, "\xE2\x96\x81he"}, {2, "llo"}, {3, "\xE2\x96\x81x"}};
    const std::vector<DecodedToken> tokens = {
        {1, 10, 0.9f, 0}, {2, 10, 0.8f, 0}, {7, 11, 0.5f, 0}, {2, 12, 0.7f, 0}, {3, 30, 0.6f, 0}};
    const auto timings = UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, 2.45);
    ASSERT_EQ(timings.size(), 4u);                                   // id 7 has no piece
    EXPECT_EQ(timings[0], (TokenTiming{" he", 1, 0.8, 0.8, 0.9f}));  // same frame as the next: zero length
    EXPECT_EQ(timings[1].token, "llo");
    EXPECT_DOUBLE_EQ(timings[1].startTime, 0.8);
    EXPECT_DOUBLE_EQ(timings[1].endTime, 0.88);
    // The token at frame 12 ends at 1.04, one frame on, because the following start at 2.4 is
    // later.
    EXPECT_DOUBLE_EQ(timings[2].startTime, 0.96);
    EXPECT_DOUBLE_EQ(timings[2].endTime, 0.96 + 0.08);
    EXPECT_EQ(timings[3].token, " x");
    EXPECT_DOUBLE_EQ(timings[3].startTime, 2.4);
    EXPECT_DOUBLE_EQ(timings[3].endTime, 2.45);  // clipped to the clip's end
    // Without a clip end, the last token keeps its whole frame: 2.4 + 0.08 = 2.48.
    EXPECT_DOUBLE_EQ(UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, std::nullopt).back().endTime,
                     2.48);
    // A clip that ends before the last start never makes an end earlier than its start.
    EXPECT_DOUBLE_EQ(UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, 1.0).back().endTime, 2.4);
}

// Fixture whose temporary directory belongs to one test, since gtest builds a new fixture for each
// test; every set written into it uses the sentence alphabet.
class UnifiedAsrManagerTest : public ::testing::Test {
protected:
    // Writes a complete set for the given family into a named subfolder and returns that folder,
    // which callers then damage or load by path.
    std::filesystem::path writeSet(const std::string& name,
                                   UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish()) {
        const auto folder = directory_.path() / name;
        testing::UnifiedToneModelSetOptions options;
        options.family = family;
        testing::writeUnifiedToneModelSet(folder, alphabet_, options);
        return folder;
    }

    TemporaryDirectory directory_;
    ToneAlphabet alphabet_ = testing::sentenceAlphabet();
};

// Every transcribe form, even one given an empty vector, fails with notInitialized and the same
// message before any models are loaded. So the load check comes before any handling of the input.
TEST_F(UnifiedAsrManagerTest, EveryTranscriptionNeedsLoadedModels) {
    UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
    EXPECT_FALSE(manager.isLoaded());
    const std::vector<float> second(16000, 0.0f);
    const std::vector<std::function<void()>> calls = {
        [&] { manager.transcribe(second); },
        [&] { manager.transcribeDetailed(second); },
        [&] { manager.transcribeWithTimings(second); },
        [&] { manager.transcribe(std::vector<float>{}); },
        [&] { manager.transcribe(*testing::makeFloatBuffer({second}, 16000)); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(testing::failureOf<ASRError>([&] { call(); }, ASRError::Kind::notInitialized),
                  "AsrManager not initialized. Call initialize() first.");
    }

    // Loaded, cleaned up, loaded again.
    manager.loadModelsFrom(writeSet("set"));
    EXPECT_TRUE(manager.isLoaded());
    // One second of silence decodes to no words.
    EXPECT_EQ(manager.transcribe(second), "");
    manager.cleanup();
    EXPECT_FALSE(manager.isLoaded());
    // Cleanup drops the encoder handle, yet a later load from the same folder works again.
    EXPECT_EQ(manager.encoder(), nullptr);
    EXPECT_THROW(manager.transcribe(second), ASRError);
    manager.loadModelsFrom(directory_.path() / "set");
    EXPECT_EQ(manager.transcribe(second), "");
}

// Rows tie the encoder's units and low-precision flag to the configuration and precision. With no
// configuration, int8 gets cpuAndNeuralEngine with the flag on. A configuration asking for all
// units keeps them only for fp16, while int8 stays on cpuAndNeuralEngine with the flag off.
// Decoder and joint are cpuOnly in every row, and only the multilingual family gets a prompt
// array.
TEST_F(UnifiedAsrManagerTest, ComputeUnitsAndPromptFollowThePrecisionAndFamily) {
    const auto english = writeSet("english");
    const auto german =
        writeSet("german", UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de));
    MLModelConfiguration all;
    all.computeUnits = MLComputeUnits::all;
    all.allowLowPrecisionAccumulationOnGPU = true;
    struct Row {
        const char* what;
        std::optional<MLModelConfiguration> configuration;
        UnifiedEncoderPrecision precision;
        MLComputeUnits encoderUnits;
        bool lowPrecision;
    };
    const Row rows[] = {
        {"default, int8", std::nullopt, int8, MLComputeUnits::cpuAndNeuralEngine, true},
        {"all, int8", all, int8, MLComputeUnits::cpuAndNeuralEngine, false},
        {"all, fp16", all, fp16, MLComputeUnits::all, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        UnifiedAsrManager manager(row.configuration, testing::unifiedConfig(), row.precision);
        manager.loadModelsFrom(english);
        EXPECT_EQ(manager.encoder()->configuration().computeUnits, row.encoderUnits);
        EXPECT_EQ(manager.encoder()->configuration().allowLowPrecisionAccumulationOnGPU, row.lowPrecision);
        EXPECT_EQ(manager.decoder()->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(manager.jointDecision()->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(manager.promptIdArray(), nullptr);
    }

    UnifiedAsrManager multilingual(
        std::nullopt,
        testing::unifiedConfig(UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de)), fp16);
    multilingual.loadModelsFrom(german);
    ASSERT_NE(multilingual.promptIdArray(), nullptr);
    EXPECT_EQ(multilingual.promptIdArray()->value(0), 9);
    EXPECT_EQ(multilingual.displayName(), "Nemotron Unified ASR 0.6B (de) (offline 15s batch)");
    // The multilingual encoder receives the prompt; the sentence comes out all the same.
    const auto recording = testing::synthesizeTones(alphabet_, "the quick brown fox");
    EXPECT_EQ(multilingual.transcribe(recording.samples), "the quick brown fox");
}

// Each row damages one part of a fresh set, and loading it must throw. A manager that never loaded
// stays unloaded. One that had loaded a good set keeps the very same encoder and decoder objects
// and still transcribes, so a load must fully succeed before it replaces anything.
TEST_F(UnifiedAsrManagerTest, AFailedLoadInstallsNothing) {
    const auto good = writeSet("good");
    const auto recording = testing::synthesizeTones(alphabet_, "the lazy dog");

    // Each broken set fails at a later step of the load.
    const auto family = UnifiedModelFamily::parakeetEnglish();
    struct Row {
        const char* what;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const Row rows[] = {
        {"no encoder",
         [&](const auto& folder) { std::filesystem::remove_all(folder / family.offlineEncoderFile(int8)); }},
        {"no joint",
         [&](const auto& folder) { std::filesystem::remove_all(folder / family.jointDecisionFile()); }},
        {"vocabulary not JSON", [&](const auto& folder) { testing::writeText(folder / "vocab.json", "{"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto broken = writeSet(std::string("broken ") + row.what);
        row.damage(broken);

        // First load: nothing loaded afterwards.
        UnifiedAsrManager fresh(std::nullopt, testing::unifiedConfig(), int8);
        EXPECT_ANY_THROW(fresh.loadModelsFrom(broken));
        EXPECT_FALSE(fresh.isLoaded());
        EXPECT_EQ(fresh.encoder(), nullptr);
        EXPECT_THROW(fresh.transcribe(recording.samples), ASRError);

        // Reload: the previous set stays whole and usable.
        UnifiedAsrManager loaded(std::nullopt, testing::unifiedConfig(), int8);
        loaded.loadModelsFrom(good);
        // The handles are kept so they can be compared by identity after the failed reload, not
        // merely checked for null.
        const auto encoder = loaded.encoder();
        const auto decoder = loaded.decoder();
        EXPECT_ANY_THROW(loaded.loadModelsFrom(broken));
        EXPECT_EQ(loaded.encoder(), encoder);
        EXPECT_EQ(loaded.decoder(), decoder);
        EXPECT_EQ(loaded.transcribe(recording.samples), "the lazy dog");
    }
}

// Edits the encoder program so it calls an operation the runtime does not know. The load must then
// throw an MLModelError of kind unsupportedOperation naming it, and log an error under the
// "UnifiedOffline" category naming it too.
TEST_F(UnifiedAsrManagerTest, AnOperationOurRuntimeLacksIsNamedInTheErrorAndTheLog) {
    for (const auto precision : {int8, fp16}) {
        SCOPED_TRACE(std::string(rawValue(precision)));
        const auto folder = writeSet(std::string("unsupported ") + std::string(rawValue(precision)));
        const auto program =
            folder / UnifiedModelFamily::parakeetEnglish().offlineEncoderFile(precision) / "model.mil";
        std::string text;
        {
            std::ifstream in(program, std::ios::binary);
            // The nested scope closes the input stream before the same file is rewritten.
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        const auto relu = text.find("relu(");
        ASSERT_NE(relu, std::string::npos);
        // Only the four letters "relu" are replaced, so the "(" stays and "relu(x)" becomes
        // "fancy_op(x)".
        text.replace(relu, 4, "fancy_op");
        testing::writeText(program, text);

        testing::RecordingLogSink sink;
        platform::log::ScopedLogSink scoped(sink);
        UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), precision);
        try {
            manager.loadModelsFrom(folder);
            // Reached only if the load did not throw; an exception of any other type escapes and
            // fails the test.
            ADD_FAILURE() << "loaded";
        } catch (const platform::ml::MLModelError& error) {
            EXPECT_EQ(error.kind(), platform::ml::MLModelError::Kind::unsupportedOperation);
            EXPECT_NE(std::string(error.what()).find("fancy_op"), std::string::npos) << error.what();
        }
        bool named = false;
        // One logged entry matching all three conditions is enough.
        for (const auto& entry : sink.entries())
            named |= entry.category == "UnifiedOffline" && entry.type == platform::log::LogType::error &&
                     entry.message.find("fancy_op") != std::string::npos;
        EXPECT_TRUE(named);
    }
}

TEST_F(UnifiedAsrManagerTest, ShortRecordingsFitOneWindow) {
    UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), int8);
    manager.loadModelsFrom(writeSet("set"));

    // Nothing, and the warm-up second of silence.
    EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");
    // An empty input still yields a result: empty text, confidence 0.1, zero duration and an empty
    // timing list that is present rather than absent.
    const auto empty = manager.transcribeDetailed(std::vector<float>{});
    EXPECT_EQ(empty.text, "");
    EXPECT_FLOAT_EQ(empty.confidence, 0.1f);
    EXPECT_EQ(empty.duration, 0.0);
    EXPECT_EQ(empty.tokenTimings, std::vector<TokenTiming>{});
    EXPECT_EQ(manager.transcribe(std::vector<float>(16000, 0.0f)), "");

    const auto recording = testing::synthesizeTones(alphabet_, "a pale silver moon watch the calm river");
    const auto result = manager.transcribeDetailed(recording.samples);
    EXPECT_EQ(result.text, "a pale silver moon watch the calm river");
    EXPECT_GT(result.confidence, 0.9f);
    EXPECT_LE(result.confidence, 1.0f);
    // Duration is the sample count over 16,000, the rate the tones were synthesized at.
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(recording.samples.size()) / 16000);
    // This recognizer reports no CTC-detected terms.
    EXPECT_EQ(result.ctcDetectedTerms, std::nullopt);
    ASSERT_TRUE(result.tokenTimings.has_value());
    testing::expectTimingsMatch(*result.tokenTimings, recording);

    // The timings-only call must give the same text and the same timings as the detailed one.
    const auto timed = manager.transcribeWithTimings(recording.samples);
    EXPECT_EQ(timed.text, result.text);
    EXPECT_EQ(timed.tokenTimings, *result.tokenTimings);

    // A 48 kHz stereo buffer is converted first.
    testing::ToneTiming timing;
    timing.sampleRate = 48000;
    const auto at48k = testing::synthesizeTones(alphabet_, "a pale silver moon", timing);
    // Two identical 48 kHz channels go in, and the same four words must come out.
    EXPECT_EQ(manager.transcribe(*testing::makeFloatBuffer({at48k.samples, at48k.samples}, 48000)),
              "a pale silver moon");
}

}  // namespace
}  // namespace tessaphone
