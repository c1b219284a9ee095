// The end-of-utterance recognizer on a tone model set: download from an empty cache through the
// fake hub, chunked recognition with timestamps, utterance ends confirmed after the debounce,
// finish, reset and the fused-decoder switch.

#include <gtest/gtest.h>

#include "platform/ml/MLModelError.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/ObservedEngine.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

// The text every tone recording spells; transcripts, partials and utterance-end callbacks are
// compared against it.
constexpr const char* sentence = "seven wise owls";

// Leads with 0.3 s of silence and ends with 2.0 s; the tail is longer than the default 1280 ms
// debounce, so one end is confirmed before the audio runs out, and shorter than the 5000 ms
// debounce used later, which therefore confirms none.
testing::ToneRecording sentenceRecording(const testing::ToneAlphabet& alphabet) {
    testing::ToneTiming timing;
    timing.leadSeconds = 0.3;
    timing.tailSeconds = 2.0;
    return testing::synthesizeTones(alphabet, sentence, timing);
}

// Publishes a fused tone model set in the fake hub under the 160 ms EOU repo path, so each manager
// built by `loaded` starts from the empty models root and has to download it.
class StreamingEouAsrManagerTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        published_ = directory_.path() / "published";
        // The model set goes into a "160ms" subfolder of the published folder; the first test
        // checks it lands as root_/parakeet-eou-streaming/160ms after download.
        testing::writeEouToneModelSet(published_ / "160ms", alphabet_, {.fused = true});
        hub_.addFolder(remotePath(Repo::parakeetEou160), published_);
    }

    // Builds a manager with 160 ms chunks and the given debounce and loads from root_; the default
    // of 1280 ms is the debounce the timing checks below add to the last word's end.
    std::unique_ptr<StreamingEouAsrManager> loaded(int64_t debounceMs = 1280) {
        auto manager = std::make_unique<StreamingEouAsrManager>(platform::ml::MLModelConfiguration{},
                                                                StreamingChunkSize::ms160, debounceMs, false);
        manager->loadModels(root_, std::nullopt, {});
        return manager;
    }

    // Appends the samples in pieces of `piece` and processes after each one; the last piece is
    // clamped, so 2500 samples in pieces of 1000 go in as 1000, 1000 and 500.
    static void stream(StreamingEouAsrManager& manager, const std::vector<float>& samples, size_t piece) {
        for (size_t at = 0; at < samples.size(); at += piece) {
            const size_t end = std::min(samples.size(), at + piece);
            manager.appendSamples(std::span<const float>(samples).subspan(at, end - at));
            manager.processBufferedAudio();
        }
    }

    // The same alphabet writes the model set and synthesizes the recordings, which is what lets
    // the tone models recognise the synthesized words.
    testing::ToneAlphabet alphabet_ = testing::sentenceAlphabet();
    fs::path published_;
};

TEST_F(StreamingEouAsrManagerTest, DownloadsIntoTheModelsRootAndConfirmsTheUtteranceEnd) {
    auto manager = loaded();
    // The display name carries the chunk size the manager was built with.
    EXPECT_EQ(manager->displayName(), "Parakeet EOU 120M (160ms)");
    for (const auto* file :
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"})
        EXPECT_TRUE(fs::exists(root_ / "parakeet-eou-streaming" / "160ms" / file)) << file;
    // Guards against the repo folder being nested inside itself during download.
    EXPECT_FALSE(fs::exists(root_ / "parakeet-eou-streaming" / "parakeet-eou-streaming"));

    std::vector<std::string> partials;
    std::vector<std::string> ends;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    manager->setEouCallback([&](const std::string& text) { ends.push_back(text); });
    const auto recording = sentenceRecording(alphabet_);
    // Pieces of 1600 samples do not line up with the 1280-sample steps, so processing must carry
    // remainders across calls.
    stream(*manager, recording.samples, 1600);

    // One partial per recognised word, each with the whole transcript so far rather than just the
    // new word.
    EXPECT_EQ(partials, (std::vector<std::string>{"seven", "seven wise", sentence}));
    EXPECT_EQ(manager->getPartialTranscript(), sentence);
    std::vector<std::string> pieces;
    for (const auto& event : recording.events)
        pieces.push_back(event.piece);
    // Raw token strings come back in the order the recording's tone events were synthesized.
    EXPECT_EQ(manager->getRawTokenStrings(), pieces);
    const auto stamps = manager->getTokenTimestampsMs();
    ASSERT_EQ(stamps.size(), recording.events.size());
    for (size_t i = 0; i < stamps.size(); ++i)
        EXPECT_NEAR(static_cast<double>(stamps[i]), recording.events[i].startSeconds * 1000, 60.0) << i;

    // One confirmed end, 1280 ms of token-free steps after the first silent chunk, reported once
    // with the whole transcript; the pauses between words are shorter and confirm nothing.
    ASSERT_EQ(ends, std::vector<std::string>{sentence});
    EXPECT_TRUE(manager->eouDetected());
    const auto eous = manager->getEouTimestampsMs();
    ASSERT_EQ(eous.size(), 1u);
    // The end is confirmed 1280 ms of token-free audio after the last word, within one 160 ms
    // chunk of slack; for a last word ending at 2000 ms it must fall between 3280 and 3440 ms.
    const double lastEnd = recording.events.back().endSeconds * 1000;
    EXPECT_GE(static_cast<double>(eous[0]), lastEnd + 1280);
    EXPECT_LE(static_cast<double>(eous[0]), lastEnd + 1280 + 160);

    // finish pads the pending tail, returns the text and empties the lists; counters go on.
    const auto chunks = manager->processedChunks();
    EXPECT_EQ(manager->finish(), sentence);
    EXPECT_TRUE(manager->getTokenTimestampsMs().empty());
    EXPECT_TRUE(manager->getEouTimestampsMs().empty());
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(manager->processedChunks(), chunks + 1);

    // reset returns to idle and keeps the callbacks.
    manager->reset();
    // Both the detected flag and the chunk counter go back to zero.
    EXPECT_FALSE(manager->eouDetected());
    EXPECT_EQ(manager->processedChunks(), 0);
    // The whole recording as a single piece; a second confirmed end shows the EOU callback set
    // before reset still fires.
    stream(*manager, recording.samples, recording.samples.size());
    EXPECT_EQ(ends.size(), 2u);
    EXPECT_EQ(manager->finish(), sentence);

    // Cleaned up: a full chunk cannot be processed and stays in the buffer.
    manager->cleanup();
    // 0.16 s is 2560 samples at 16 kHz, one full window, so processing has something to do and
    // must fail for that reason alone.
    manager->injectSilence(0.16);
    EXPECT_THROW(manager->processBufferedAudio(), ASRError);
    // The failed attempt counts no chunk.
    EXPECT_EQ(manager->processedChunks(), 0);
}

TEST_F(StreamingEouAsrManagerTest, BufferBoundariesAndDebounceDecideNothingButTheirOwn) {
    const auto recording = sentenceRecording(alphabet_);
    std::vector<int64_t> reference;
    // One sample at a time, an odd 777, one exact window of 2560 and the whole recording must all
    // give the same text, timestamps and a single confirmed end.
    for (const size_t piece : {size_t{1}, size_t{777}, size_t{2560}, recording.samples.size()}) {
        SCOPED_TRACE(piece);
        auto manager = loaded();
        stream(*manager, recording.samples, piece);
        EXPECT_EQ(manager->getPartialTranscript(), sentence);
        // The first piece size's timestamps become the reference the others must equal exactly,
        // not just approximately.
        if (reference.empty()) reference = manager->getTokenTimestampsMs();
        EXPECT_EQ(manager->getTokenTimestampsMs(), reference);
        EXPECT_EQ(manager->getEouTimestampsMs().size(), 1u);
    }
    // A debounce of 0 confirms at the first silent chunk (after the first word's pause); a debounce
    // longer than the tail never confirms.
    auto eager = loaded(0);
    // Processed one 1280-sample step at a time.
    stream(*eager, recording.samples, 1280);
    ASSERT_EQ(eager->getEouTimestampsMs().size(), 1u);
    // With no debounce the end is confirmed before the second word begins, in the pause after the
    // first.
    EXPECT_LT(static_cast<double>(eager->getEouTimestampsMs()[0]), recording.events[1].startSeconds * 1000);
    auto patient = loaded(5000);
    stream(*patient, recording.samples, 1280);
    // The 2.0 s tail is shorter than 5000 ms, so neither an end timestamp nor the detected flag
    // appears.
    EXPECT_TRUE(patient->getEouTimestampsMs().empty());
    EXPECT_FALSE(patient->eouDetected());
}

TEST_F(StreamingEouAsrManagerTest, FinishHearsEveryPendingSampleWithoutProcessingFirst) {
    // What a stream reports along the way: each partial with the timestamps so far, each confirmed end.
    struct Heard {
        std::vector<std::string> partials;
        std::vector<std::vector<int64_t>> stamps;
        std::vector<std::string> ends;
    };
    // Reading the timestamps inside the partial callback makes the comparison cover the timestamps
    // available at each partial, not only the final list.
    const auto listen = [](StreamingEouAsrManager& manager, Heard& heard) {
        manager.setPartialCallback([&manager, &heard](const std::string& text) {
            heard.partials.push_back(text);
            heard.stamps.push_back(manager.getTokenTimestampsMs());
        });
        manager.setEouCallback([&heard](const std::string& text) { heard.ends.push_back(text); });
    };
    // Nothing processed before finish: it takes every pending window, then the padded rest, whether
    // the audio came whole or one sample at a time, and hears exactly what a stream processed as it
    // came hears.
    for (const char* text : {sentence, "the quick brown fox jumps over the lazy dog while seven wise owls"}) {
        testing::ToneTiming timing;
        timing.leadSeconds = 0.3;
        timing.tailSeconds = 2.0;
        const auto recording = testing::synthesizeTones(alphabet_, text, timing);
        Heard streamed;
        auto reference = loaded();
        listen(*reference, streamed);
        // The reference stream processes after every 1280-sample step and then finishes.
        stream(*reference, recording.samples, 1280);
        EXPECT_EQ(reference->finish(), text);
        // The reference must confirm exactly one end, so the comparisons below are not of empty
        // lists.
        ASSERT_EQ(streamed.ends.size(), 1u);
        for (const size_t piece : {recording.samples.size(), size_t{1}}) {
            SCOPED_TRACE(::testing::Message() << text << ", pieces of " << piece);
            auto manager = loaded();
            Heard heard;
            listen(*manager, heard);
            // Only appends; nothing is processed until finish.
            for (size_t at = 0; at < recording.samples.size(); at += piece)
                manager->appendSamples(std::span<const float>(recording.samples)
                                           .subspan(at, std::min(piece, recording.samples.size() - at)));
            EXPECT_EQ(manager->finish(), text);
            // finish leaves no samples buffered.
            EXPECT_EQ(manager->bufferedSamples(), 0);
            // Windows of 2560 samples stepping by 1280, then the padded rest as one more.
            const auto windows = (static_cast<int64_t>(recording.samples.size()) - 2560) / 1280 + 1;
            EXPECT_EQ(manager->processedChunks(), windows + 1);
            // Same chunk and sample counts as the stream processed as audio came.
            EXPECT_EQ(manager->processedChunks(), reference->processedChunks());
            EXPECT_EQ(manager->totalSamplesProcessed(), reference->totalSamplesProcessed());
            // Same partials in the same order, with the same timestamps at each, and the same
            // ends.
            EXPECT_EQ(heard.partials, streamed.partials);
            EXPECT_EQ(heard.stamps, streamed.stamps);
            EXPECT_EQ(heard.ends, streamed.ends);
        }
    }
}

TEST_F(StreamingEouAsrManagerTest, AThrowingCallbackNeverHasItsChunkDecodedTwice) {
    // A type nothing else throws, so the catch blocks only ever see the scripted failure.
    struct Thrown {};
    // What a stream reports and ends with; calls that threw are counted, and the stream goes on.
    struct Outcome {
        std::vector<std::string> partials;
        std::vector<std::string> ends;
        std::vector<std::string> pieces;
        std::vector<int64_t> stamps;
        std::vector<int64_t> endStamps;
        /// Calls of the case's callback before finish.
        size_t heardBeforeFinish = 0;
        std::string text;
        int64_t chunks = 0;
        int64_t samples = 0;
        // Counts scripted throws; `run` checks each one reached the caller exactly once.
        int throws = 0;
    };
    enum class Which { partial, end };
    // `throwAt`: the callback's call (0 the first) that throws, once; none when absent.
    const auto run = [](StreamingEouAsrManager& manager, const std::vector<float>& audio, Which which,
                        std::optional<size_t> throwAt) {
        Outcome outcome;
        // The text is recorded before the throw, so a call that throws still counts as heard; it
        // throws only for the chosen callback kind, at its throwAt call, and only if nothing has
        // thrown yet.
        const auto listen = [&](std::vector<std::string>& heard, Which own) {
            return [&heard, &outcome, own, which, throwAt](const std::string& text) {
                heard.push_back(text);
                if (own == which && throwAt && heard.size() == *throwAt + 1 && outcome.throws == 0) {
                    ++outcome.throws;
                    throw Thrown{};
                }
            };
        };
        manager.setPartialCallback(listen(outcome.partials, Which::partial));
        manager.setEouCallback(listen(outcome.ends, Which::end));
        int caught = 0;
        // Feeds 1280-sample steps and swallows the scripted throw so the stream keeps going, as a
        // caller would.
        for (size_t at = 0; at < audio.size(); at += 1280) {
            manager.appendSamples(
                std::span<const float>(audio).subspan(at, std::min<size_t>(1280, audio.size() - at)));
            try {
                manager.processBufferedAudio();
            } catch (const Thrown&) {
                ++caught;
            }
        }
        outcome.pieces = manager.getRawTokenStrings();
        outcome.stamps = manager.getTokenTimestampsMs();
        outcome.endStamps = manager.getEouTimestampsMs();
        // The chosen callback's count before finish; a throwAt at or beyond it means the throw can
        // only happen inside finish.
        outcome.heardBeforeFinish = (which == Which::partial ? outcome.partials : outcome.ends).size();
        try {
            outcome.text = manager.finish();
        } catch (const Thrown&) {
            ++caught;
            // After a throw inside finish, a second finish must still return the full text.
            outcome.text = manager.finish();
        }
        // Each scripted throw surfaced once and no other throw was caught.
        EXPECT_EQ(caught, outcome.throws);
        EXPECT_EQ(manager.bufferedSamples(), 0);
        outcome.chunks = manager.processedChunks();
        outcome.samples = manager.totalSamplesProcessed();
        return outcome;
    };

    const auto recording = sentenceRecording(alphabet_);
    // Cut 2,559 samples after the start of the step nearest the last word's onset: that word is
    // heard only in the padded rest that finish decodes.
    const auto onset = static_cast<size_t>(recording.events.back().startSeconds * 16000);
    // Rounds the onset to the nearest multiple of 1280 and adds 2559, one sample short of a full
    // window; an onset of 20000 gives 20480 + 2559 = 23039, so the window starting at 20480 is
    // only decoded when finish pads it.
    const auto end = (onset + 640) / 1280 * 1280 + 2559;
    const std::vector<float> cut(recording.samples.begin(),
                                 recording.samples.begin() + static_cast<std::ptrdiff_t>(end));
    struct Case {
        const char* name;
        const std::vector<float>* audio;
        Which which;
        size_t throwAt;
        bool inFinish;
    };
    // The third partial is index 2, the last of three, which the cut recording only produces in
    // finish.
    const Case cases[] = {
        {"the first partial, as audio comes", &recording.samples, Which::partial, 0, false},
        {"the utterance end, as audio comes", &recording.samples, Which::end, 0, false},
        {"the last partial, in finish", &cut, Which::partial, 2, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto reference = loaded();
        // A run without throws gives what each throwing run must match.
        const auto expected = run(*reference, *testCase.audio, testCase.which, std::nullopt);
        const auto& heard = testCase.which == Which::partial ? expected.partials : expected.ends;
        // The chosen callback must be called at least throwAt + 1 times, or the case would throw
        // nothing.
        ASSERT_GT(heard.size(), testCase.throwAt);
        // Confirms the throw falls inside finish exactly for the case that says so.
        ASSERT_EQ(testCase.throwAt >= expected.heardBeforeFinish, testCase.inFinish);
        EXPECT_EQ(expected.partials.size(), 3u);
        auto manager = loaded();
        const auto outcome = run(*manager, *testCase.audio, testCase.which, testCase.throwAt);
        // Each comparison below shows that the chunk whose callback threw was not decoded again:
        // repeated decoding would duplicate partials, pieces, timestamps or counts.
        EXPECT_EQ(outcome.throws, 1);
        EXPECT_EQ(outcome.text, sentence);
        EXPECT_EQ(outcome.text, expected.text);
        EXPECT_EQ(outcome.partials, expected.partials);
        EXPECT_EQ(outcome.ends, expected.ends);
        EXPECT_EQ(outcome.pieces, expected.pieces);
        EXPECT_EQ(outcome.stamps, expected.stamps);
        EXPECT_EQ(outcome.endStamps, expected.endStamps);
        EXPECT_EQ(outcome.chunks, expected.chunks);
        EXPECT_EQ(outcome.samples, expected.samples);
    }
}

TEST_F(StreamingEouAsrManagerTest, ChunkGeometryAndSilence) {
    auto manager = loaded();
    // 0.5 s is 8000 samples at 16 kHz.
    manager->injectSilence(0.5);
    manager->appendSamples(std::vector<float>(2559, 0.0f));
    // The negative duration throws and adds nothing, so 8000 + 2559 samples stay buffered.
    EXPECT_THROW(manager->injectSilence(-1), std::invalid_argument);
    // 8000 + 2559 samples: (10559 - 2560) / 1280 + 1 = 7 chunks, 1279 samples left.
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 7);
    // Each chunk counts one 1280-sample step as processed, not its 2560-sample window.
    EXPECT_EQ(manager->totalSamplesProcessed(), 7 * 1280);
    EXPECT_EQ(manager->finish(), "");  // silence before any speech gives no text and no end
    // The 1279 leftover samples become one padded chunk.
    EXPECT_EQ(manager->processedChunks(), 8);
    EXPECT_FALSE(manager->eouDetected());

    // The ms320 setting is reported as 630 ms both in the display name and in the construction
    // log.
    StreamingEouAsrManager wide(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms320, 1280, false);
    EXPECT_EQ(wide.displayName(), "Parakeet EOU 120M (630ms)");
    EXPECT_TRUE(logged("Initialized with chunk size: 630ms, EOU debounce: 1280ms"));
    // Frame length is 40 ms for the 160 ms chunk and 80 ms for the other two sizes.
    EXPECT_EQ(msPerFrame(StreamingChunkSize::ms160), 40);
    EXPECT_EQ(msPerFrame(StreamingChunkSize::ms320), 80);
    EXPECT_EQ(msPerFrame(StreamingChunkSize::ms1280), 80);
}

TEST_F(StreamingEouAsrManagerTest, AFailedDecodeLeavesCachesAndAudioForTheNextAttempt) {
    const auto broken = directory_.path() / "broken";
    // A plain model set whose joint bundle is swapped for a trivial one, so decoding fails after
    // the encoder has run.
    testing::writeEouToneModelSet(broken, alphabet_, {});
    fs::remove_all(broken / "joint_decision.mlmodelc");
    testing::writeTrivialBundle(broken / "joint_decision.mlmodelc");
    const auto recording = sentenceRecording(alphabet_);

    StreamingEouAsrManager failing(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms160, 1280,
                                   false);
    // Loads straight from the local folder, without the hub.
    failing.loadModelsFrom(broken);
    // Exactly one window of 2560 samples.
    failing.appendSamples(std::span<const float>(recording.samples).first(2560));
    EXPECT_ANY_THROW(failing.processBufferedAudio());
    // The encoder ran, but its new caches were not kept; the chunk waits to be processed again.
    EXPECT_EQ(failing.cacheLastChannelLen()->value(0), 0.0);
    EXPECT_EQ(failing.bufferedSamples(), 2560);
    EXPECT_EQ(failing.processedChunks(), 0);

    // With a working decoder the same chunk advances them (the tone encoder counts its chunks).
    auto working = loaded();
    working->appendSamples(std::span<const float>(recording.samples).first(2560));
    working->processBufferedAudio();
    // One chunk advances the length cache to 1 and consumes one 1280-sample step, leaving the
    // other half of the window buffered.
    EXPECT_EQ(working->cacheLastChannelLen()->value(0), 1.0);
    EXPECT_EQ(working->bufferedSamples(), 1280);
}

TEST_F(StreamingEouAsrManagerTest, FusedDecoderOnlyForExactlyOne) {
    const auto folder = directory_.path() / "local";
    testing::writeEouToneModelSet(folder, alphabet_, {.fused = true});
    const auto withoutFused = directory_.path() / "plain";
    testing::writeEouToneModelSet(withoutFused, alphabet_, {});
    struct Case {
        std::optional<std::string> value;
        bool fusedFile;
        bool expectFused;
        bool expectWarning;
    };
    // Only the exact value "1" with the fused file present enables the fused decoder; "1" without
    // the file falls back with a warning, and "true", "01" or no value fall back silently.
    for (const auto& testCase : std::vector<Case>{{"1", true, true, false},
                                                  {"1", false, false, true},
                                                  {"true", true, false, false},
                                                  {"01", true, false, false},
                                                  {std::nullopt, true, false, false}}) {
        SCOPED_TRACE(testCase.value.value_or("(unset)"));
        // Holds TESSA_EOU_FUSED at the case's value, or unset for nullopt, while the manager is
        // built and loaded.
        platform::sys::ScopedEnvironmentValue fused("TESSA_EOU_FUSED", testCase.value);
        StreamingEouAsrManager manager(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms160, 1280,
                                       false);
        // Only messages logged from here on are searched, so an earlier case's warning cannot
        // count.
        const auto before = messages().size();
        manager.loadModelsFrom(testCase.fusedFile ? folder : withoutFused);
        EXPECT_EQ(manager.usesFusedDecoder(), testCase.expectFused);
        const auto after = messages();
        const bool warned =
            std::any_of(after.begin() + static_cast<long>(before), after.end(), [](const std::string& m) {
                return m.starts_with(
                    "TESSA_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in ");
            });
        EXPECT_EQ(warned, testCase.expectWarning);
        const auto recording = sentenceRecording(alphabet_);
        stream(manager, recording.samples, recording.samples.size());
        // Fused or not, the decoder recognises the same sentence.
        EXPECT_EQ(manager.finish(), sentence);
    }
}

TEST_F(StreamingEouAsrManagerTest, AChunkFailingAfterATokenDecodesOnRetryAsIfItHadNotFailed) {
    const auto recording = sentenceRecording(alphabet_);
    auto reference = loaded();
    // Reference stream in 1280-sample steps with no failure.
    stream(*reference, recording.samples, 1280);

    // The joint fails once, on the step right after the first token it emits.
    bool lastWasToken = false;
    bool failed = false;
    testing::PredictionHooks hooks;
    // Runs before each joint prediction and throws once, on the step right after one that produced
    // a real token.
    hooks.before = [&] {
        if (lastWasToken && !failed) {
            failed = true;
            throw platform::ml::MLModelError::internal("scripted joint failure");
        }
    };
    // A real token is any token_id that is neither blank nor the end-of-utterance id.
    hooks.after = [&](const std::vector<platform::ml::EngineOutput>& outputs) {
        const auto token = testing::firstInt32(outputs, "token_id");
        lastWasToken = token && *token != testing::EouScriptedModels::blankId &&
                       *token != testing::EouScriptedModels::eouId;
    };
    // The hooks are in place before the manager loads its models, so its joint decision bundle
    // runs under them.
    const testing::ScopedObservedBundle observed("joint_decision.mlmodelc", hooks);
    auto manager = loaded();
    int failures = 0;
    for (size_t at = 0; at < recording.samples.size(); at += 1280) {
        const size_t end = std::min(recording.samples.size(), at + 1280);
        manager->appendSamples(std::span<const float>(recording.samples).subspan(at, end - at));
        try {
            manager->processBufferedAudio();
        } catch (const platform::ml::MLModelError&) {
            ++failures;
            manager->processBufferedAudio();  // the failed chunk is still buffered
        }
    }
    // Exactly one failure, and after the retry the tokens, timestamps, ends and chunk count all
    // equal the reference, so the token emitted before the failure was not kept twice.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(manager->getPartialTranscript(), sentence);
    EXPECT_EQ(manager->getRawTokenStrings(), reference->getRawTokenStrings());
    EXPECT_EQ(manager->getTokenTimestampsMs(), reference->getTokenTimestampsMs());
    EXPECT_EQ(manager->getEouTimestampsMs(), reference->getEouTimestampsMs());
    EXPECT_EQ(manager->processedChunks(), reference->processedChunks());
}

}  // namespace
}  // namespace tessaphone
