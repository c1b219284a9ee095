/*
 * Checks SpeechEngine through FakeRecognizer. Each time it transcribes, the recognizer logs "name
 * sampleCount", and it logs "name cleanup" when cleaned up; it answers from a queued script, where
 * "!" throws. makeEngine names its recognizers r0, r1 and so on in creation order, gives each the
 * script at its index, and makes the first failingLoads of them fail to load. Reading events()
 * drains the shared log, so each check sees only the calls made since the previous read. The tests
 * cover padding, the model cache check, warm-up on load and after idle time, rollback of a failed
 * forced refresh, and cleanup on reload.
 */
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "app/Services/SpeechEngine.hpp"
#include "app/Services/TranscriptionError.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::TemporaryDirectory;

/// A recognizer that answers from a script and notes what it was given.
struct FakeRecognizer : SpeechRecognizer {
    // The mutex guards events so the fixture can drain the log while recognizers add to it.
    struct Log {
        std::mutex mutex;
        std::vector<std::string> events;
        void add(std::string event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
    };
    FakeRecognizer(std::shared_ptr<Log> log, std::string name, std::deque<std::string> answers,
                   bool failLoad = false)
        : log(std::move(log)), name(std::move(name)), answers(std::move(answers)), failLoad(failLoad) {}

    void loadModels(const tessaphone::ProgressHandler& progress) override {
        // Progress is reported before any failure, so a refresh can report 0.5 whether or not the
        // load succeeds.
        if (progress) progress({0.5, {}});
        if (failLoad) throw std::runtime_error("download failed");
        loaded = true;
    }
    std::string transcribe(std::span<const float> samples) override {
        // Logs before checking loaded, so calls on an unloaded recognizer still show in the log.
        log->add(name + " " + std::to_string(samples.size()));
        if (!loaded) throw std::runtime_error("not initialized");
        // An exhausted script answers empty text rather than failing.
        if (answers.empty()) return "";
        auto answer = answers.front();
        answers.pop_front();
        if (answer == "!") throw std::runtime_error("recognizer failed");
        return answer;
    }
    void cleanup() override {
        log->add(name + " cleanup");
        loaded = false;
    }

    std::shared_ptr<Log> log;
    std::string name;
    std::deque<std::string> answers;
    bool failLoad;
    bool loaded = false;
};

class SpeechEngineTest : public ::testing::Test {
protected:
    std::unique_ptr<SpeechEngine> makeEngine(std::vector<std::deque<std::string>> scripts,
                                             int failingLoads = 0) {
        // Shared so every copy of the factory lambda counts from the same value.
        auto counter = std::make_shared<int>(0);
        SpeechEngine::Options options;
        options.modelDirectory = dir / "Models" / "unified";
        options.clock = &clock;
        // The first `failingLoads` recognizers fail to load.
        options.makeRecognizer = [this, scripts, counter,
                                  failingLoads]() -> std::unique_ptr<SpeechRecognizer> {
            const int n = (*counter)++;
            // Recognizers made beyond the given scripts get an empty script, which answers "" to
            // every call.
            auto script = n < int(scripts.size()) ? scripts[n] : std::deque<std::string>{};
            // With failingLoads 1, r0 fails to load and r1 loads.
            return std::make_unique<FakeRecognizer>(log, "r" + std::to_string(n), script, n < failingLoads);
        };
        return std::make_unique<SpeechEngine>(options);
    }
    std::vector<std::string> events() {
        std::lock_guard lock(log->mutex);
        auto result = log->events;
        log->events.clear();
        return result;
    }

    TemporaryDirectory dir;
    platform::concurrency::ManualClock clock;
    std::shared_ptr<FakeRecognizer::Log> log = std::make_shared<FakeRecognizer::Log>();
};

TEST_F(SpeechEngineTest, PaddingDependsOnTheLength) {
    struct Case {
        size_t in, before, total;
    };
    // Tracing the cases: input shorter than 48000 samples gets 8000 zeros on each side (47999
    // gives 8000 + 47999 + 8000 = 63999), while 48000 or more gets no leading zeros and 6400
    // trailing ones (48000 gives 54400); empty input becomes 16000 zeros.
    const Case cases[] = {{0, 8000, 16000}, {47999, 8000, 63999}, {48000, 0, 54400}, {100000, 0, 106400}};
    for (const auto& c : cases) {
        const auto out = SpeechEngine::padded(std::vector<float>(c.in, 1.0f));
        ASSERT_EQ(out.size(), c.total) << c.in;
        // The samples sit after `before` zeros, followed by zeros up to the end.
        for (size_t i = 0; i < out.size(); ++i) {
            const bool sample = i >= c.before && i < c.before + c.in;
            ASSERT_EQ(out[i], sample ? 1.0f : 0.0f) << c.in << " at " << i;
        }
    }
}

TEST_F(SpeechEngineTest, TheModelIsCachedOnlyWithAllFourEntries) {
    auto engine = makeEngine({});
    const auto folder = dir / "Models" / "unified";
    fs::create_directories(folder);
    const char* all[] = {"parakeet_unified_encoder_int8.mlmodelc", "parakeet_unified_decoder.mlmodelc",
                         "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json"};
    // A non-int8 encoder folder does not count, because the check wants the int8 encoder entry by
    // name.
    fs::create_directory(folder / "parakeet_unified_encoder.mlmodelc");
    for (const char* name : all) {
        EXPECT_FALSE(engine->modelsAreCached()) << "before " << name;
        // Any entry with the right name counts; its contents are not read.
        std::ofstream(folder / name) << "x";
    }
    EXPECT_TRUE(engine->modelsAreCached());
    fs::remove(folder / all[2]);
    EXPECT_FALSE(engine->modelsAreCached());
}

TEST_F(SpeechEngineTest, LoadWarmsUpAndJobsRunInOrderEvenAfterAFailure) {
    auto engine = makeEngine({{"", "!", " second text \n"}});
    // Transcribing before any load fails with TranscriptionError.
    EXPECT_THROW(engine->transcribe({}), TranscriptionError);
    engine->load(false, {});
    // Loading warms up with one call on padded empty input (16000 samples), which uses up the
    // script's first answer "".
    EXPECT_EQ(events(), (std::vector<std::string>{"r0 16000"}));
    // 100 samples are padded to 16100, and the scripted "!" reaches the caller as
    // std::runtime_error.
    EXPECT_THROW(engine->transcribe(std::vector<float>(100)), std::runtime_error);
    // The job after the failure still runs, and its answer comes back with surrounding whitespace
    // trimmed.
    EXPECT_EQ(engine->transcribe({}), "second text");
    EXPECT_EQ(events(), (std::vector<std::string>{"r0 16100", "r0 16000"}));
}

TEST_F(SpeechEngineTest, IdleWarmUpOnlyAfterMoreThan180Seconds) {
    auto engine = makeEngine({{}});
    clock.advance(std::chrono::seconds(500));
    engine->wakeIfIdle();  // nothing loaded: nothing happens
    engine->load(false, {});
    events();
    // The load does not stamp the last use: the creation time still counts.
    engine->wakeIfIdle();
    engine->wakeIfIdle();
    engine->transcribe({});
    EXPECT_EQ(events(), (std::vector<std::string>{"r0 16000", "r0 16000"}));

    // Exactly 180 s is not more than 180, so this wake does nothing; after 500 ms more (180.5 s)
    // one warm-up runs and the following wake is skipped.
    clock.advance(std::chrono::seconds(180));
    engine->wakeIfIdle();
    clock.advance(std::chrono::milliseconds(500));
    engine->wakeIfIdle();
    engine->wakeIfIdle();
    engine->transcribe({});
    EXPECT_EQ(events(), (std::vector<std::string>{"r0 16000", "r0 16000"}));
}

TEST_F(SpeechEngineTest, AFailedForcedRefreshPutsTheWorkingModelBack) {
    const auto folder = dir / "Models" / "unified";
    fs::create_directories(folder);
    // The existing vocab.json with known contents marks the working model that must survive.
    std::ofstream(folder / "vocab.json") << "working";
    // The previous model comes back and is loaded again, so dictation goes on.
    auto engine = makeEngine({{}, {"", "still here"}}, 1);  // the first answer goes to the warm-up
    EXPECT_THROW(engine->load(true, {}), std::runtime_error) << "the refresh's failure is reported";
    EXPECT_TRUE(engine->isLoaded());
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    // The copy kept aside during the refresh is removed once it is back in place.
    EXPECT_FALSE(fs::exists(dir / "Models" / "unified.previous"));
    EXPECT_EQ(engine->transcribe(std::vector<float>(16000, 0.1f)), "still here");

    // When the previous model does not load either, nothing is loaded, and the model stays in place.
    auto failing = makeEngine({}, 2);
    EXPECT_THROW(failing->load(true, {}), std::runtime_error);
    EXPECT_FALSE(failing->isLoaded());
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_FALSE(fs::exists(dir / "Models" / "unified.previous"));

    auto good = makeEngine({});
    double seen = -1;
    good->load(true, [&](const tessaphone::DownloadProgress& p) { seen = p.fractionCompleted; });
    EXPECT_TRUE(good->isLoaded());
    // The recognizer's half-way report reaches the caller's progress handler.
    EXPECT_EQ(seen, 0.5);
    EXPECT_FALSE(fs::exists(folder)) << "the fake downloads nothing; the old folder is gone";
    EXPECT_FALSE(fs::exists(dir / "Models" / "unified.previous"));
}

TEST_F(SpeechEngineTest, AReloadCleansTheOldRecognizerUpBetweenJobs) {
    auto engine = makeEngine({{"", "one"}, {"", "two"}});
    engine->load(false, {});
    EXPECT_EQ(engine->transcribe({}), "one");
    engine->load(false, {});
    EXPECT_EQ(engine->transcribe({}), "two");
    // The second load cleans up r0 before r1 warms up, and each job runs on the recognizer loaded
    // at the time.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"r0 16000", "r0 16000", "r0 cleanup", "r1 16000", "r1 16000"}));
}

}  // namespace
}  // namespace vesk
