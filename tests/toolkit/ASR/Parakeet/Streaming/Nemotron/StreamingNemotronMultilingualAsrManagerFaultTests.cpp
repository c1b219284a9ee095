// The multilingual streaming recognizer on its tone sets: downloads with the tokenizer repair, chunks
// and loads that fail, and what its settings, texts and buffers must hold.

#include <gtest/gtest.h>

#include "tests/toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualTestSupport.hpp"

namespace tessaphone {
namespace {

using namespace nemotron_multilingual_test;

// Fixture that publishes a latin 560 ms tone set and a multilingual 1120 ms tone set on the fake
// hub, so download, cache and tokenizer-repair paths run against a local Models root that starts
// empty.
class MultilingualDownloadTest : public MultilingualTest {
protected:
    void SetUp() override {
        MultilingualTest::SetUp();
        // The hub folder is laid out as family/chunk-length, the same shape latin() expects under
        // the cache root.
        const auto published = directory_.path() / "published";
        testing::writeNemotronMultilingualToneModelSet(published / "latin" / "560ms", alphabet_);
        testing::writeNemotronMultilingualToneModelSet(published / "multilingual" / "1120ms", alphabet_,
                                                       Options::forChunkMs(1120));
        // The hub also lists packages, which are never fetched.
        testing::writeTrivialPackage(published / "latin" / "560ms" / "encoder.mlpackage");
        // Everything under published is served at the multilingual repo's remote path, so every
        // download in these tests resolves against it.
        hub_.addFolder(remotePath(Repo::nemotronMultilingual), published);
        // Read from the published copy, which no test corrupts; repairs are compared byte for byte
        // against this content.
        fixedTokenizer_ = read(published / "latin" / "560ms" / "tokenizer.json");
    }

    // Cache root handed to every Manager download call; kept apart from published so a cache hit
    // cannot read the hub's own files.
    fs::path root() const { return directory_.path() / "Models"; }
    // Folder the first test asserts downloadVariant returns for a latin language at 560 ms; the
    // corrupt-cache tests write straight into it.
    fs::path latin() const { return root() / "nemotron-multilingual" / "latin" / "560ms"; }

    // Loads the folder, feeds a German-tagged recording of the shared sentence, and checks that
    // the text and the detected language both come back, so a repaired or re-downloaded set is
    // shown to decode.
    void expectTranscribes(const fs::path& folder) {
        const auto manager = loadedFrom(folder);
        manager->process(recordingOf("<de>", sentence).samples);
        EXPECT_EQ(manager->finish(), sentence);
        EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "de");
    }

    /// Writes the variant as an older download left it: the defective tokenizer.
    void writeCorruptCache() {
        // Overwrites the cached latin folder in place; duplicateBlank adds a second '<blank>'
        // entry to tokenizer.json, the case tokenizerHasCorruptBlankEntry flags.
        testing::writeNemotronMultilingualToneModelSet(latin(), alphabet_, with([](Options& o) { o.duplicateBlank = true; }));
    }

    // Good tokenizer content, taken before any corruption is written.
    std::string fixedTokenizer_;
};

TEST_F(MultilingualDownloadTest, AVariantDownloadsFromAnEmptyCacheAndTranscribes) {
    // "de-DE" falls in the latin family, so the latin 560 ms folder is fetched into an empty
    // cache.
    const auto folder = Manager::downloadVariant("de-DE", 560, root());
    EXPECT_EQ(folder, latin());
    EXPECT_TRUE(logged("Downloading multilingual variant latin/560ms (.mlmodelc only)..."));
    EXPECT_FALSE(fs::exists(folder / "encoder.mlpackage"));
    // Every request the hub saw is checked, not only the files on disk, so a package fetched and
    // later deleted would still fail here.
    for (const auto& request : fileRequests()) EXPECT_EQ(request.path.find(".mlpackage"), std::string::npos) << request.path;
    expectTranscribes(folder);

    // Cached: no network at all.
    hub_.clearRequests();
    // "en" is also latin (see FamiliesAndTheRepairTest), so the same folder is served from cache.
    EXPECT_EQ(Manager::downloadVariant("en", 560, root()), folder);
    // The requests were cleared just before, so this counts only what the cached call asked for.
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_TRUE(logged("Using cached multilingual variant at " + folder.string()));

    // Another family, downloaded and loaded as a shared set.
    const auto shared = Manager::downloadAndPreloadShared("ja", 1120, root());
    Manager manager;
    manager.loadFromShared(shared);
    // With terminal punctuation on, the result is capitalised and ends in the same mark
    // tidyTerminalPunctuation adds for "ja-JP" in MultilingualTextTest.
    manager.setAppendTerminalPunctuation(true);
    manager.process(recordingOf("<ja>", "the lazy dog").samples);
    EXPECT_EQ(manager.finish(), "The lazy dog\xE3\x80\x82");
    // The shared preload also leaves the compiled bundle in the cache folder.
    EXPECT_TRUE(fs::exists(root() / "nemotron-multilingual" / "multilingual" / "1120ms" / "encoder.mlmodelc"));
}

TEST_F(MultilingualDownloadTest, ADefectiveTokenizerIsRepairedOrKeptWhenTheHubIsDown) {
    writeCorruptCache();
    const auto corrupt = read(latin() / "tokenizer.json");
    // Precondition: the written cache must be detected as corrupt, or the rest of the test checks
    // nothing.
    ASSERT_TRUE(Manager::tokenizerHasCorruptBlankEntry(latin() / "tokenizer.json", latin() / "metadata.json"));

    // The hub is down: the cached copy stays, nothing set aside remains, the folder is returned.
    hub_.stop();
    // With the hub stopped the repair fails, yet the call returns the folder instead of throwing,
    // so a cached set stays usable offline.
    EXPECT_EQ(Manager::downloadVariant("fr", 560, root()), latin());
    EXPECT_EQ(read(latin() / "tokenizer.json"), corrupt);
    // A repair sets the defective file aside as tokenizer.json.corrupt (see the next test); a
    // failed repair must not leave that copy behind.
    EXPECT_FALSE(fs::exists(latin() / "tokenizer.json.corrupt"));
    EXPECT_TRUE(logged("; keeping the cached copy"));
    hub_.restart();

    // Same call with the hub back: detection logs the duplicate and the tokenizer is replaced.
    EXPECT_EQ(Manager::downloadVariant("fr", 560, root()), latin());
    EXPECT_TRUE(logged("has a corrupt duplicate '<blank>' entry"));
    EXPECT_TRUE(logged("Repaired tokenizer.json for latin/560ms"));
    // The repaired tokenizer is exactly the published one.
    EXPECT_EQ(read(latin() / "tokenizer.json"), fixedTokenizer_);
    EXPECT_FALSE(fs::exists(latin() / "tokenizer.json.corrupt"));
    expectTranscribes(latin());
}

TEST_F(MultilingualDownloadTest, AnInterruptedDownloadOrRepairHeals) {
    // A repair cut short after setting the defective file aside.
    writeCorruptCache();
    // Recreates the state right after the set-aside step: only the .corrupt copy is there, no
    // tokenizer.json.
    fs::rename(latin() / "tokenizer.json", latin() / "tokenizer.json.corrupt");
    // The next download restores the good tokenizer and removes the leftover set-aside copy.
    EXPECT_EQ(Manager::downloadVariant("it", 560, root()), latin());
    EXPECT_EQ(read(latin() / "tokenizer.json"), fixedTokenizer_);
    EXPECT_FALSE(fs::exists(latin() / "tokenizer.json.corrupt"));

    // A download cut short: a bundle missing its model, another still holding a partial file.
    fs::remove_all(latin() / "encoder.mlmodelc");
    // A file with the .partial suffix inside a bundle leaves that bundle counted as unfinished.
    write(latin() / "joint.mlmodelc" / "weights" / "weight.bin.partial", "cut");
    EXPECT_EQ(Manager::downloadVariant("pt", 560, root()), latin());
    // Either damage makes the cache incomplete, so a fresh download is logged rather than the
    // cached-use message.
    EXPECT_TRUE(logged("Downloading multilingual variant latin/560ms"));
    expectTranscribes(latin());
}

TEST_F(MultilingualDownloadTest, FamiliesAndTheRepairTest) {
    // Matching ignores case ("FR") and a region suffix ("en-US"), accepts "deutsch", and an empty
    // code falls to multilingual.
    for (const auto& [code, family] : std::vector<std::pair<std::string, std::string>>{
             {"FR", "latin"}, {"deutsch", "latin"}, {"en-US", "latin"}, {"ja", "multilingual"}, {"zh-Hans", "multilingual"},
             {"", "multilingual"}})
        EXPECT_EQ(Manager::languageDirectory(code), family) << code;

    const auto folder = directory_.path() / "repair";
    // blank_idx equals vocab_size, so the legitimate blank sits under key "1024".
    write(folder / "metadata.json", R"({"vocab_size": 1024, "blank_idx": 1024})");
    // Only a second '<blank>' under another integer key, positive or negative, counts as corrupt;
    // a non-integer or plus-signed key, any non-string value even beside a duplicate, a non-object
    // root and malformed JSON all give false.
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
    // A tokenizer file that is not there is reported as not corrupt rather than throwing.
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(folder / "missing.json", folder / "metadata.json"));
}


// Faults -----------------------------------------------------------------------------------------------------

TEST_F(MultilingualTest, AChunkThatFailsAnywhereIsRetriedWithoutRepeatingOrLosingWords) {
    // Sets the bias twin pair of pieces; with the custom term "tessa" the final "dog" decodes as
    // "tessa", as the expected text below shows.
    const auto twin = [](Options& o) {
        o.twin = std::pair{std::string("\xE2\x96\x81" "dog"), std::string("\xE2\x96\x81tessa")};
    };
    // Each case names the bundle whose predictions fail: the joint for bare, the batched joint for
    // speculative, the decoder for stateful and for bias.
    const std::vector<std::tuple<const char*, Options, const char*>> cases = {
        {"bare", {}, "joint.mlmodelc"},
        {"speculative", with([](Options& o) { o.batched = true; }), "joint_noencproj_batched.mlmodelc"},
        {"stateful", with([](Options& o) { o.stateful = true; }), "decoder.mlmodelc"},
        {"bias", with(twin), "decoder.mlmodelc"}};
    const auto recording = recordingOf("<en>", sentence);
    for (const auto& [name, options, bundle] : cases) {
        SCOPED_TRACE(name);
        const bool biased = std::string(name) == "bias";
        // Constructed with failAt 0, which leaves no failure scheduled (the same value disarms it
        // after the loop).
        ScopedModelFailure failure(bundle, 0);
        const auto manager = loadedFrom(writeSet(name, options));
        if (biased) manager->setCustomVocabulary({CustomVocabularyTerm("tessa")});
        // Every call fails at its fifth prediction of the bundle, somewhere inside a chunk; the next
        // call retries the chunk.
        const auto piece = static_cast<size_t>(2 * manager->config().chunkSamples());
        int failures = 0;
        for (size_t at = 0; at < recording.samples.size(); at += piece) {
            // failAt counts from the bundle's running call total, so each call gets its own
            // failure point five predictions ahead.
            failure.failAt(failure.calls() + 5);
            try {
                manager->process(std::span<const float>(recording.samples).subspan(at, std::min(piece, recording.samples.size() - at)));
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "injected prediction failure");
                ++failures;
                // An empty call retries the pending chunk; its predictions are already past the
                // failure point, so it succeeds.
                manager->process(std::span<const float>());
            }
        }
        // Disarmed before finish so the flush cannot hit a leftover failure point.
        failure.failAt(0);
        // At least three calls must really fail, so the retry path is exercised more than once.
        EXPECT_GE(failures, 3);
        const auto [text, timings] = manager->finishWithTokenTimings();
        EXPECT_EQ(text, biased ? "the quick brown fox jumps over the lazy tessa" : sentence);
        if (!biased) expectTimings(timings, recording);
        // Nine timings, one per word of the expected text, show no word was repeated or lost
        // across the retries.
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
    // A look-ahead failure is logged and swallowed: the call succeeds and the second chunk is
    // still decoded once.
    EXPECT_NO_THROW(manager->process(recording.samples));
    EXPECT_TRUE(logged("Look-ahead encode failed"));
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, sentence);
    expectTimings(timings, recording);

    // Without the look-ahead the second encoder run is the second chunk's own: that call fails and
    // the retry decodes it.
    const platform::sys::ScopedEnvironmentValue disabled("TESSAPHONE_DISABLE_TRIPLE_STAGE", "0");
    // reset clears the decoded state, so the second pass starts again from the first chunk.
    manager->reset();
    failure.failAt(failure.calls() + 2);
    EXPECT_THROW(manager->process(recording.samples), std::runtime_error);
    // The empty call retries the chunk that failed; the failure point has passed, so it decodes
    // normally.
    manager->process(std::span<const float>());
    const auto [again, againTimings] = manager->finishWithTokenTimings();
    EXPECT_EQ(again, sentence);
    expectTimings(againTimings, recording);
}

TEST_F(MultilingualTest, TheSpeculativePathFollowsItsSwitchAndAssets) {
    const auto folder = writeSet("set", with([](Options& o) { o.batched = true; }));
    const auto recording = recordingOf("<en>", sentence);
    {
        // "FALSE" turns the speculative path off, and the log repeats the value as given.
        const platform::sys::ScopedEnvironmentValue off("TESSAPHONE_ENABLE_SMART_SPECULATIVE", "FALSE");
        const auto manager = loadedFrom(folder);
        EXPECT_TRUE(logged("Smart-spec: explicitly disabled via TESSAPHONE_ENABLE_SMART_SPECULATIVE=FALSE"));
        manager->process(recording.samples);
        EXPECT_EQ(manager->finish(), sentence);
        // No windows were decoded speculatively while the switch was off.
        EXPECT_EQ(manager->specWindowsTotal(), 0);
    }
    {
        // An empty value leaves the default, which is on when the batched assets are present.
        const platform::sys::ScopedEnvironmentValue on("TESSAPHONE_ENABLE_SMART_SPECULATIVE", "");
        const auto manager = loadedFrom(folder);
        // K is read from the encoder_proj input shape of the batched joint bundle written by the
        // test set.
        EXPECT_TRUE(logged("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
        EXPECT_TRUE(logged("Smart-spec: enabled (default-on; assets present; K=4)"));
        manager->process(recording.samples);
        EXPECT_EQ(manager->finish(), sentence);
        // With the path on, at least one window is decoded speculatively and the text is
        // unchanged.
        EXPECT_GT(manager->specWindowsTotal(), 0);
        const auto bare = loadedFrom(writeSet("bare"));
        // Without the batched assets K reads 8, and the load logs the fallback naming the package
        // it did not find.
        EXPECT_EQ(bare->jointNoEncProjBatchedK(), 8);
        EXPECT_TRUE(logged("Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop"));
    }
}

TEST_F(MultilingualTest, ALoadKeepsNothingOfAnEarlierOneAndAFailedLoadLeavesNothingReady) {
    ScopedModelFailure argmax("decoder_joint_argmax.mlmodelc", 0);
    // An argmax-only set is loaded first, so its bundle is the one counted.
    const auto manager = loadedFrom(writeSet("argmax", with([](Options& o) { o.bare = false, o.argmax = true; })));
    // Loading a bare 1120 ms set on the same manager must replace every part of the first load.
    manager->loadModels(writeSet("bare", Options::forChunkMs(1120)));
    // Snapshot taken after the reload; an unchanged count afterwards shows decoding no longer
    // touches the argmax bundle.
    const auto used = argmax.calls();
    const auto recording = recordingOf("<en>", sentence);
    manager->process(recording.samples);
    EXPECT_EQ(manager->finish(), sentence);
    EXPECT_EQ(argmax.calls(), used);
    // The chunk length follows the second set, not the first.
    EXPECT_EQ(manager->config().chunkMs(), 1120);

    const auto broken = writeSet("broken");
    fs::remove_all(broken / "encoder.mlmodelc");
    try {
        manager->loadModels(broken);
        // Reached only if the load returned without an encoder bundle.
        ADD_FAILURE() << "loaded without an encoder";
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("Could not find encoder.mlmodelc or encoder.mlpackage in "),
                  std::string::npos);
    }
    // The failed load leaves nothing ready, so process and finish throw as they do before any
    // load.
    EXPECT_THROW(manager->process(recording.samples), ASRError);
    EXPECT_THROW(manager->finish(), ASRError);
    manager->loadModels(writeSet("again"));
    // A fresh load starts with an empty partial transcript; nothing of the failed or earlier loads
    // carries over.
    EXPECT_EQ(manager->getPartialTranscript(), "");
    manager->process(recording.samples);
    EXPECT_EQ(manager->getPartialTranscript(), sentence);
    EXPECT_EQ(manager->finish(), sentence);
}

TEST_F(MultilingualTest, FinishProcessesEveryPendingChunkAndARescueErrorKeepsTheCommittedChunk) {
    const auto manager = loadedFrom(writeSet("set"));
    // Appended without processing: finish decodes all of it, not just one chunk.
    const auto recording = recordingOf("<en>", sentence);
    // appendAudio queues the samples without decoding; finish must drain every whole chunk and the
    // tail, not only one chunk.
    manager->appendAudio(*monoBuffer(recording.samples));
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, sentence);
    expectTimings(timings, recording);
    // A second finish with nothing pending returns empty and reports zero tokens.
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 0);

    // A rescue that fails after its chunk was committed: the call fails, the chunk is not decoded again.
    auto timing = quietTiming();
    // Repeats allow "dog dog"; the one-second gaps keep words apart in time.
    timing.allowRepeats = true;
    timing.wordGapSeconds = 1.0;
    const auto repeated = recordingOf(std::nullopt, "the lazy dog dog while", timing);
    // Chunk size taken from the first manager; both managers load sets written with the same
    // defaults.
    const auto chunk = static_cast<size_t>(manager->config().chunkSamples());
    ScopedModelFailure encoder("encoder.mlmodelc", 0);
    const auto counted = loadedFrom(writeSet("counted"));
    std::vector<int64_t> callsAfter;
    // First pass with no failures records the encoder call total after each chunk, to find the
    // call in which a rescue ran.
    for (size_t at = 0; at < repeated.samples.size(); at += chunk) {
        counted->process(std::span<const float>(repeated.samples).subspan(at, std::min(chunk, repeated.samples.size() - at)));
        callsAfter.push_back(encoder.calls());
    }
    EXPECT_EQ(counted->finish(), "the lazy dog dog while");
    size_t rescueCall = 0;
    while (rescueCall + 1 < callsAfter.size() && callsAfter[rescueCall + 1] - callsAfter[rescueCall] == 1) ++rescueCall;
    // A rescue must have happened somewhere, or there would be nothing to fail.
    ASSERT_LT(rescueCall + 1, callsAfter.size());

    counted->reset();
    int failures = 0;
    // Second pass over the same chunks; only the call found above gets a failure point.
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
    // Exactly one call fails and it is not retried here.
    EXPECT_EQ(failures, 1);
    const auto [lost, lostTimings] = counted->finishWithTokenTimings();
    // The repeated "dog" the rescue would have recovered is lost, but the words of the committed
    // chunk are not decoded twice.
    EXPECT_EQ(lost, "the lazy dog while");
    ASSERT_EQ(lostTimings.size(), 4u);
    // "while" keeps its place: its start is within one token width (0.08 s) of the fifth event.
    EXPECT_NEAR(lostTimings[3].startTime, repeated.events[4].startSeconds, 0.08 + 1e-9);
}

TEST_F(MultilingualTest, AudioAppendedWhileFinishDrainsIsDecodedWhole) {
    const auto manager = loadedFrom(writeSet("set"));
    const auto chunk = static_cast<size_t>(manager->config().chunkSamples());
    const auto first = recordingOf("<en>", "the lazy dog");
    // No language tag: this audio continues the first recording.
    const auto more = recordingOf(std::nullopt, "while seven");
    // More than two chunks arrive after the whole chunks were processed and before the rest is read.
    ASSERT_GT(more.samples.size(), 2 * chunk);
    const auto buffer = monoBuffer(more.samples);
    int drains = 0;
    // The hook runs inside finish once the whole chunks are processed; the first time it appends
    // from another thread and joins, so the audio is queued before finish reads the rest.
    manager->setDrainedHookForTesting([&] {
        if (++drains == 1) std::thread([&] { manager->appendAudio(*buffer); }).join();
    });
    manager->process(first.samples);
    EXPECT_EQ(manager->finish(), "the lazy dog while seven");
    // Two drains show finish went round again after the appended audio.
    EXPECT_EQ(drains, 2);
    // Nothing of it was left behind either.
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 0);
}

TEST_F(MultilingualTest, APartialCallbackThatThrowsLeavesNoLookAheadRunning) {
    Manager::ProcessSettings off;
    off.rescueRmsThreshold = 0;
    // Holds the settings for the whole test, so the manager loaded below decodes with
    // rescueRmsThreshold 0.
    const ScopedSettings scoped(off);
    // Once armed, the next encoder run off the calling thread (a look-ahead) is held inside the model
    // until the callback lets it go; it then finishes and reports whether the failed call had returned
    // meanwhile. A recognizer that joins its look-ahead cannot return before it finished, so the held
    // run waits for the return only up to a bound.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        // Set by the test just before process; cleared by the first run that gets held, so only
        // one run is ever held.
        bool armed = false;
        // Set once the held run is inside predict; the callback waits for it before throwing.
        bool held = false;
        // Set by the callback to let the held run go on.
        bool open = false;
        // Set by the test only after process has thrown.
        bool returned = false;
        // Empty until the held run ends; then records whether the failed call had already
        // returned.
        std::optional<bool> endedAfterTheReturn;
        // Taken when the gate is made on the test thread; encoder runs on that thread are never
        // held.
        std::thread::id caller = std::this_thread::get_id();
    };
    auto gate = std::make_shared<Gate>();
    // Wraps the factory in place: encoder bundles get the gated engine and every other bundle
    // passes through; the old factory is returned for restoring.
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
                        // Passing through when unarmed or on the calling thread leaves only an
                        // off-thread run, the look-ahead, to be held.
                        if (!gate_->armed || std::this_thread::get_id() == gate_->caller) {
                            lock.unlock();
                            return inner_->predict(inputs, states);
                        }
                        gate_->armed = false;
                        gate_->held = true;
                        gate_->changed.notify_all();
                        // The 60 s bounds on these waits keep a broken recognizer from hanging the
                        // test.
                        gate_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate_->open; });
                    }
                    auto outputs = inner_->predict(inputs, states);
                    std::unique_lock lock(gate_->mutex);
                    // A recognizer that joins its look-ahead is blocked in that join, so this
                    // one-second wait times out and records false.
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
    // Restores the factory on scope exit, even after a failed assertion, so later tests get
    // ungated engines.
    struct Restore {
        platform::ml::ModelEngineFactory factory;
        ~Restore() { platform::ml::setModelEngineFactory(factory); }
    } restore{previous};

    const auto manager = loadedFrom(writeSet("set"));
    // The tag is spoken in the first chunk, whose look-ahead encodes the second.
    auto timing = quietTiming();
    // A short lead puts the tag in the first chunk, so the first partial callback fires while the
    // second chunk's look-ahead runs.
    timing.leadSeconds = 0.05;
    const auto recording = recordingOf("<en>", sentence, timing);
    {
        std::lock_guard lock(gate->mutex);
        gate->armed = true;
    }
    bool thrown = false;
    manager->setPartialCallback([&](const std::string&) {
        // exchange lets only the first call do the handshake and throw; later calls return at
        // once.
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
        // Waits for the held run to report how it ended.
        gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->endedAfterTheReturn.has_value(); });
        // false means the look-ahead finished before the failed call returned, so it was joined.
        EXPECT_EQ(gate->endedAfterTheReturn, false) << "a look-ahead still ran after the call failed";
    }
    // The failed chunk stays pending and is decoded once.
    manager->process(std::span<const float>());
    EXPECT_EQ(manager->finish(), sentence);
}

TEST_F(MultilingualTest, MetadataThatWouldHangOrWrapIsRefused) {
    // Writes a fresh set under name and rewrites its metadata through one change.
    const auto edit = [&](const std::string& name, const std::function<void(nlohmann::json&)>& change) {
        const auto folder = writeSet(name);
        auto json = nlohmann::json::parse(read(folder / "metadata.json"));
        change(json);
        write(folder / "metadata.json", json.dump());
        return folder;
    };
    // Values that would loop forever (zero or negative chunk), ids wider than the id type, an
    // empty cache dimension, and sizes the models do not take.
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
        // Each refused set is checked three ways: the load, a later process on the manager left
        // unloaded, and the shared preload.
        EXPECT_THROW(manager.loadModels(folder), ASRError);
        EXPECT_THROW(manager.process(std::vector<float>(20000, 0.0f)), ASRError);
        EXPECT_THROW(Manager::preloadShared(folder), ASRError);
    }
    // A huge vocabulary size costs the bias nothing: it walks the tokenizer's entries.
    const auto huge = edit("huge_vocabulary", [](nlohmann::json& j) { j["vocab_size"] = int64_t{1} << 50; j["blank_idx"] = 14; });
    const auto manager = loadedFrom(huge);
    manager->setCustomVocabulary({CustomVocabularyTerm("seven")});
    // The bias still turns on with the huge size.
    EXPECT_TRUE(manager->vocabularyBiasActive());
}

TEST_F(MultilingualTest, ProjectedFramesOfAnotherWidthAreRefused) {
    // Both paths yield projected frames: the noEncProj joint and the batched joint, each written
    // 320 wide.
    for (const auto& options : {with([](Options& o) { o.bare = false, o.noEncProj = true, o.projectionWidth = 320; }),
                                with([](Options& o) { o.batched = true, o.projectionWidth = 320; })}) {
        const auto manager = loadedFrom(writeSet(options.batched ? "batched" : "projected", options));
        try {
            manager->process(recordingOf("<en>", "the lazy dog").samples);
            ADD_FAILURE() << "decoded projected frames of 320 channels";
        } catch (const ASRError& error) {
            // The error names the expected shape, 640 channels.
            EXPECT_NE(std::string(error.what()).find("[1, T, 640]"), std::string::npos) << error.what();
        }
        // No timings are kept from the refused decode.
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
    // Set before any load; it is accepted with nothing to seed.
    manager.setForcedPrefix(true);  // nothing to seed, nothing fails
    manager.loadModels(writeSet("set"));
    manager.process(recordingOf("<en>", "the lazy dog").samples);
    // cleanup returns the manager to the unloaded state: process throws again and the partial
    // transcript is empty.
    manager.cleanup();
    EXPECT_TRUE(logged("StreamingNemotronMultilingualAsrManager resources cleaned up"));
    EXPECT_THROW(manager.process(std::vector<float>(100, 0.0f)), ASRError);
    EXPECT_EQ(manager.getPartialTranscript(), "");
}

// Helpers ---------------------------------------------------------------------------------------------------

TEST(MultilingualSettingsTest, EnvironmentValuesAreParsedByTheirRules) {
    // Among these values only 0.01 is taken; 0, 1, 1.5, a negative, non-numeric, empty and unset
    // all give 0.
    for (const auto& [value, threshold] : std::vector<std::pair<std::optional<std::string>, float>>{
             {std::nullopt, 0}, {"0", 0}, {"1", 0}, {"1.5", 0}, {"-0.01", 0}, {"abc", 0}, {"0.01", 0.01f}, {"", 0}})
        EXPECT_EQ(Manager::parseVadRmsThreshold(value), threshold) << value.value_or("unset");
    // A positive integer is taken, with or without a plus sign; zero, negative, fractional, a bare
    // sign, empty, overflowing and unset all fall back to 2.
    for (const auto& [value, hangover] : std::vector<std::pair<std::optional<std::string>, int64_t>>{
             {std::nullopt, 2}, {"0", 2}, {"-3", 2}, {"2.5", 2}, {"+", 2}, {"", 2}, {"+3", 3}, {"1", 1},
             {"99999999999999999999999", 2}})
        EXPECT_EQ(Manager::parseVadHangoverChunks(value), hangover) << value.value_or("unset");
    // Unset or unparsable gives 0.0025; a negative value is kept as given.
    EXPECT_EQ(Manager::parseRescueRmsThreshold(std::nullopt), 0.0025f);
    EXPECT_EQ(Manager::parseRescueRmsThreshold("x"), 0.0025f);
    EXPECT_EQ(Manager::parseRescueRmsThreshold("-1"), -1.0f);
    // Unset, "0", "FALSE" and "No" keep the rescue on; "1", "yes", "true" and even an empty value
    // turn it off.
    for (const auto& [value, enabled] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, true}, {"0", true}, {"FALSE", true}, {"No", true}, {"1", false}, {"yes", false},
             {"true", false}, {"", false}})
        EXPECT_EQ(Manager::parseBlankRescueEnabled(value), enabled) << value.value_or("unset");
    // Unset, empty, "0" and "false" in either case keep the log off; " 0" is not trimmed, so it
    // counts as on.
    for (const auto& [value, enabled] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, false}, {"0", false}, {"false", false}, {"FALSE", false}, {"", false}, {" 0", true},
             {"1", true}, {"yes", true}})
        EXPECT_EQ(Manager::parseBiasLogEnabled(value), enabled) << value.value_or("unset");
}

TEST(MultilingualTextTest, TerminalPunctuationAndLexicalContent) {
    // The first letter is capitalised and a period is added when no terminal mark is present.
    EXPECT_EQ(Manager::tidyTerminalPunctuation("hello world", "en"), "Hello world.");
    // Chinese gets its own terminal mark instead of a period.
    EXPECT_EQ(Manager::tidyTerminalPunctuation("\xE4\xBD\xA0\xE5\xA5\xBD", "zh"),
              "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82");
    // An existing "!" is kept, and no language is needed.
    EXPECT_EQ(Manager::tidyTerminalPunctuation("wow!", std::nullopt), "Wow!");
    // Whitespace-only input is returned untouched, not trimmed.
    EXPECT_EQ(Manager::tidyTerminalPunctuation("  ", "en"), "  ");
    // Both ends are trimmed, and the region suffix still selects the same terminal mark as "zh".
    EXPECT_EQ(Manager::tidyTerminalPunctuation(" hi ", "ja-JP"), "Hi\xE3\x80\x82");
    // Capitalisation also works on a two-byte first letter.
    EXPECT_EQ(Manager::tidyTerminalPunctuation("\xC3\xA9t\xC3\xA9", "fr"), "\xC3\x89t\xC3\xA9.");
    // A letter or digit counts as lexical with or without the word-start marker; the marker with
    // punctuation, or an empty piece, does not.
    EXPECT_TRUE(Manager::containsLexicalContent("\xE2\x96\x81" "a"));
    EXPECT_TRUE(Manager::containsLexicalContent("7"));
    EXPECT_FALSE(Manager::containsLexicalContent("\xE2\x96\x81,"));
    EXPECT_FALSE(Manager::containsLexicalContent(""));
}

TEST(MultilingualPublicationTest, HeldBackTokensAreThoseARescueCouldStillChange) {
    // Every token lasts 0.08 s, one frame here.
    const auto timing = [](const std::string& token, double start) { return TokenTiming{token, 0, start, start + 0.08, 1}; };
    // Ids 1..4 are words at 7.00, 7.76, 7.84 and 9.00 s; 50 is a language tag.
    const std::vector<int64_t> ids = {50, 1, 2, 50, 3, 4};
    const std::vector<TokenTiming> timings = {timing("a", 7.0), timing("b", 7.76), timing(",", 7.84), timing("d", 9.0)};
    // Frames are 0.08 s: frame 100 minus 3 pre-roll frames is frame 97, 7.76 s, so a and b stay,
    // the comma and d are held, and the tag between b and the comma stays.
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
    // At frame 0 every word is held; only the leading tag stays.
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, std::nullopt, 0), (std::vector<int64_t>{50}));
    // Frame 500 is 40 s, past every token, so nothing is held.
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, std::nullopt, 500), ids);
    // A span holding only punctuation emitted nothing lexical.
    EXPECT_FALSE(Manager::spanEmittedLexicalToken(timings, 99, 99));
    EXPECT_TRUE(Manager::spanEmittedLexicalToken(timings, 98, 100));
    EXPECT_TRUE(Manager::spanEmittedLexicalToken(timings, 88, 84));
    // No timings means no lexical token, whatever the span.
    EXPECT_FALSE(Manager::spanEmittedLexicalToken({}, 0, 10));
}

TEST(MultilingualBuffersTest, MelCacheAndStepCopiesFollowTheStrides) {
    using platform::ml::MLMultiArray;
    using platform::ml::MLMultiArrayDataType;
    // Each cell holds band * 1000 + frame + 1, so every value is nonzero and names its own cell.
    const auto ramp = [](int64_t bands, int64_t frames) {
        auto mel = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bands, frames}, MLMultiArrayDataType::float32);
        for (int64_t b = 0; b < bands; ++b)
            for (int64_t f = 0; f < frames; ++f) mel->setValue(std::vector<int64_t>{0, b, f}, static_cast<double>(b * 1000 + f + 1));
        return mel;
    };
    const auto chunk = ramp(128, 112);
    // No cache: 121 frames are 9 cache frames, left zero, then the 112 chunk frames, so frame 9 of
    // band 5 holds 5001.
    const auto input = Manager::prependMelCachePure(nullptr, *chunk, 121, 128, 9);
    EXPECT_EQ(input->shape(), (std::vector<int64_t>{1, 128, 121}));
    EXPECT_EQ(input->value(std::vector<int64_t>{0, 5, 8}), 0);
    EXPECT_EQ(input->value(std::vector<int64_t>{0, 5, 9}), 5001);
    EXPECT_EQ(input->value(std::vector<int64_t>{0, 5, 120}), 5112);
    // Keeps the last 9 frames: kept frame 0 of band 3 is chunk frame 103, value 3104.
    const auto kept = Manager::extractMelCachePure(*chunk, 128, 9);
    EXPECT_EQ(kept->shape(), (std::vector<int64_t>{1, 128, 9}));
    EXPECT_EQ(kept->value(std::vector<int64_t>{0, 3, 0}), 3104);
    // A chunk shorter than the cache keeps all 5 of its frames.
    const auto short5 = Manager::extractMelCachePure(*ramp(128, 5), 128, 9);
    EXPECT_EQ(short5->shape(), (std::vector<int64_t>{1, 128, 5}));
    // 9 cached plus 100 new frames fill 109; frame 108 is the new chunk's frame 99 (3100) and
    // frame 109 onward is zero padding.
    const auto next = Manager::prependMelCachePure(kept.get(), *ramp(128, 100), 121, 128, 9);
    EXPECT_EQ(next->value(std::vector<int64_t>{0, 3, 0}), 3104);
    EXPECT_EQ(next->value(std::vector<int64_t>{0, 3, 108}), 3100);
    EXPECT_EQ(next->value(std::vector<int64_t>{0, 3, 109}), 0);

    // "encoded" [1, 3, 2] with padded strides.
    std::vector<float> storage(64, -1.0f);
    // Strides {64, 10, 3} put cell (0, d, t) at d * 10 + t * 3 of the storage, so a plain
    // contiguous copy would read the wrong cells.
    const auto encoded = std::make_shared<MLMultiArray>(storage.data(), std::vector<int64_t>{1, 3, 2},
                                                        MLMultiArrayDataType::float32, std::vector<int64_t>{64, 10, 3});
    for (int64_t d = 0; d < 3; ++d)
        for (int64_t t = 0; t < 2; ++t) encoded->setValue(std::vector<int64_t>{0, d, t}, static_cast<double>(d * 10 + t));
    MLMultiArray step(std::vector<int64_t>{1, 3, 1}, MLMultiArrayDataType::float32);
    // Time 1 of channel 2 is 2 * 10 + 1 = 21.
    Manager::fillEncoderStep(step, *encoded, 1);
    EXPECT_EQ(step.value(std::vector<int64_t>{0, 2, 0}), 21);
    EXPECT_EQ(Manager::extractEncoderStep(*encoded, 0)->value(std::vector<int64_t>{0, 1, 0}), 10);
    MLMultiArray tooSmall(std::vector<int64_t>{1, 2, 1}, MLMultiArrayDataType::float32);
    // A step with fewer channels than encoded is refused.
    EXPECT_THROW(Manager::fillEncoderStep(tooSmall, *encoded, 0), ASRError);
    // Read in projected layout [1, T, width], index 1 of the middle axis is one time step, giving
    // its two channels, 10 and 11.
    const auto projected = Manager::extractEncoderProjStep(*encoded, 2 - 1);
    EXPECT_EQ(projected->shape(), (std::vector<int64_t>{1, 1, 2}));
    EXPECT_EQ(projected->value(std::vector<int64_t>{0, 0, 1}), 11);
    const auto decoderOut = ramp(640, 3);
    // Keeps frame 0 of the three, so band 639 reads 639001.
    const auto slice = Manager::sliceDecoderOutput(*decoderOut);
    EXPECT_EQ(slice->shape(), (std::vector<int64_t>{1, 640, 1}));
    EXPECT_EQ(slice->value(std::vector<int64_t>{0, 639, 0}), 639001);
}

}  // namespace
}  // namespace tessaphone
