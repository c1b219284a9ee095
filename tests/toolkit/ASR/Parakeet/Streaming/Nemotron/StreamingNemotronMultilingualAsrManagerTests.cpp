// The multilingual cache-aware streaming recognizer on multilingual tone sets, run by the interpreter:
// every decode path, language prompts and tags, forced prefix, vocabulary bias, voice gate, blank-span
// rescue, shared sets, downloads with the tokenizer repair, and the faults a chunk or a load must not have.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/ml/ModelEngine.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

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
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MultilingualPathTest,
    ::testing::Values(PathCase{"Bare", {}},
                      PathCase{"Merged", with([](Options& o) { o.bare = false, o.decoderJoint = true; })},
                      PathCase{"TripleFused", with([](Options& o) { o.bare = false, o.argmax = true; })},
                      PathCase{"NoEncoderProjection", with([](Options& o) { o.bare = false, o.noEncProj = true; })},
                      PathCase{"Speculative", with([](Options& o) { o.batched = true; })},
                      PathCase{"SpeculativeWithProjectedDrain", with([](Options& o) { o.batched = true, o.noEncProj = true; })},
                      PathCase{"Stateful", with([](Options& o) { o.stateful = true; })},
                      PathCase{"At1120ms", Options::forChunkMs(1120)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaphone
