// The English cache-aware streaming recognizer on Nemotron tone sets, run by the interpreter:
// downloads through the fake hub, streaming per chunk size, lifecycle, and the faults a chunk, a
// finish or a load must not have (repeated words after a retry, lost audio, stale models).

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "tests/support/ObservedEngine.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;

// Thirteen words, long enough to span several chunks at every chunk size.
constexpr const char* sentence = "the quick brown fox jumps over the lazy dog while seven wise owls";

testing::ToneRecording sentenceRecording(const testing::ToneAlphabet& alphabet, const char* text = sentence,
                                         double sampleRate = 16000) {
    // Half-second gaps keep the tone bursts of neighbouring words apart.
    testing::ToneTiming timing;
    timing.wordGapSeconds = 0.5;
    timing.sampleRate = sampleRate;
    return testing::synthesizeTones(alphabet, text, timing);
}

std::shared_ptr<PCMBuffer> pcmBuffer(std::span<const float> samples, double sampleRate, uint32_t channels) {
    // The same samples are copied into every channel, so a stereo buffer is duplicated mono.
    const auto format = AudioFormat::standard(sampleRate, channels);
    auto buffer = PCMBuffer::make(*format, static_cast<uint32_t>(samples.size()));
    buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
    for (uint32_t channel = 0; channel < channels; ++channel)
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[channel]);
    return buffer;
}

using testing::ScopedModelFailure;

// Adds folders of generated tone models and helpers for feeding audio and checking timings. The
// fake hub and the temporary directory come from the base fixture.
class StreamingNemotronAsrManagerTest : public testing::HubTest {
protected:
    fs::path writeSet(const std::string& name, testing::NemotronToneModelSetOptions options = {},
                      const testing::ToneAlphabet* alphabet = nullptr) {
        // Each set gets its own folder under sets/ and uses the fixture's alphabet unless another
        // is given.
        const auto folder = directory_.path() / "sets" / name;
        testing::writeNemotronToneModelSet(folder, alphabet ? *alphabet : alphabet_, options);
        return folder;
    }

    std::unique_ptr<StreamingNemotronAsrManager> loadedFrom(const fs::path& folder) {
        // The folder's metadata sets the geometry on load; a 2240 ms set loaded this way reports
        // 2240 ms. The chunk size passed here therefore does not limit which sets can be loaded.
        auto manager = std::make_unique<StreamingNemotronAsrManager>(platform::ml::MLModelConfiguration{},
                                                                     NemotronChunkSize::ms560);
        manager->loadModelsFrom(folder);
        return manager;
    }

    /// Appends the samples in pieces of the given sizes (cycling), processing after each.
    static void feed(StreamingNemotronAsrManager& manager, std::span<const float> samples,
                     const std::vector<size_t>& pieces) {
        // The pieces list must be non-empty and must contain a nonzero size, or the loop never
        // ends. The last piece is cut to what remains, and processing after each append decodes
        // chunks as soon as they are complete.
        size_t at = 0;
        for (size_t i = 0; at < samples.size(); ++i) {
            const size_t size = std::min(pieces[i % pieces.size()], samples.size() - at);
            manager.appendSamples(samples.subspan(at, size));
            manager.processBufferedAudio();
            at += size;
        }
    }

    /// Each burst gave its token once, starting within 80 ms of the burst.
    static void expectTimings(const std::vector<TokenTiming>& timings, const testing::ToneRecording& recording) {
        // One timing per burst, in order, each exactly 80 ms long with confidence 1. The extra
        // 1e-9 absorbs rounding at the 80 ms edge.
        ASSERT_EQ(timings.size(), recording.events.size());
        for (size_t i = 0; i < timings.size(); ++i) {
            SCOPED_TRACE(recording.events[i].piece);
            EXPECT_EQ(timings[i].tokenId, recording.events[i].tokenId);
            EXPECT_EQ(timings[i].token, recording.events[i].piece);
            EXPECT_NEAR(timings[i].startTime, recording.events[i].startSeconds, 0.08 + 1e-9);
            EXPECT_NEAR(timings[i].endTime - timings[i].startTime, 0.08, 1e-9);
            EXPECT_EQ(timings[i].confidence, 1.0f);
        }
    }

    testing::ToneAlphabet alphabet_ = testing::sentenceAlphabet();
};

// End to end per chunk size ---------------------------------------------------------------------------

class StreamingNemotronEndToEndTest : public StreamingNemotronAsrManagerTest,
                                      public ::testing::WithParamInterface<StreamingModelVariant> {};

TEST_P(StreamingNemotronEndToEndTest, TranscribesTheToneSentenceFromTheHubInEveryFeedingSplit) {
    // Each variant names a chunk size, a hub repository and a display name.
    const auto variant = GetParam();
    const auto size = *nemotronChunkSize(variant);
    const auto published = directory_.path() / "published";
    // Published under the size's subdirectory, as the hub serves it, with metadata for that chunk
    // length.
    testing::writeNemotronToneModelSet(published / subdirectory(size), alphabet_,
                                       testing::NemotronToneModelSetOptions::forChunkMs(rawValue(size)));
    hub_.addFolder(remotePath(repo(variant)), published);
    const auto root = directory_.path() / "Models";

    const auto manager = createManager(variant);
    auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(manager.get());
    ASSERT_NE(nemotron, nullptr);
    // Downloads from the fake hub into root/<folder of the repository>; the checks below list the
    // files that must arrive.
    nemotron->loadModels(root, std::nullopt, {});
    const auto folder = root / folderName(repo(variant));
    for (const auto* file : {"metadata.json", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                             "decoder_joint.mlmodelc", "tokenizer.json"})
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    EXPECT_EQ(manager->displayName(), displayName(variant));
    EXPECT_TRUE(nemotron->usesFusedDecoder());

    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    const auto recording = sentenceRecording(alphabet_);
    // Over 9.5 s, so even 2240 ms chunks give at least four whole chunks.
    ASSERT_GT(recording.durationSeconds(), 9.5);

    // Uneven buffers of 16 kHz mono through the protocol's audio road.
    const std::vector<size_t> pieces = {1000, 3333, 17, 8000, 12345};
    size_t at = 0;
    for (size_t i = 0; at < recording.samples.size(); ++i) {
        const size_t count = std::min(pieces[i % pieces.size()], recording.samples.size() - at);
        manager->appendAudio(*pcmBuffer(std::span<const float>(recording.samples).subspan(at, count), 16000, 1));
        manager->processBufferedAudio();
        at += count;
    }
    const auto [text, timings] = nemotron->finishWithTokenTimings();
    EXPECT_EQ(text, sentence);
    expectTimings(timings, recording);
    ASSERT_FALSE(partials.empty());
    for (size_t i = 1; i < partials.size(); ++i) {
        // Each partial must be strictly longer than the one before and start with it: the
        // transcript only grows.
        EXPECT_GT(partials[i].size(), partials[i - 1].size());
        EXPECT_TRUE(partials[i].starts_with(partials[i - 1])) << partials[i - 1] << " | " << partials[i];
    }
    // The last partial is only a prefix, because finishing can still add words.
    EXPECT_TRUE(std::string(sentence).starts_with(partials.back()));

    // All at once, and in chunk-sized pieces: the same text and timings.
    for (const std::vector<size_t>& split : {std::vector<size_t>{recording.samples.size()},
                                             std::vector<size_t>{static_cast<size_t>(nemotron->config().chunkSamples())}}) {
        // A reset clears the previous run so the repeat starts from time zero.
        manager->reset();
        feed(*nemotron, recording.samples, split);
        const auto [again, againTimings] = nemotron->finishWithTokenTimings();
        EXPECT_EQ(again, sentence);
        // Splitting the audio differently must not change a single timing.
        EXPECT_EQ(againTimings, timings);
    }

    // 44.1 kHz stereo, converted on the way in as one stream: every split gives the same text and timings.
    const auto cd = sentenceRecording(alphabet_, sentence, 44100);
    std::optional<std::vector<TokenTiming>> firstTimings;
    for (const std::vector<size_t>& cdPieces :
         {std::vector<size_t>{4410, 7000, 3001}, std::vector<size_t>{7}, std::vector<size_t>{441, 100}}) {
        SCOPED_TRACE(cdPieces.front());
        manager->reset();
        at = 0;
        size_t sinceProcessed = 0;
        for (size_t i = 0; at < cd.samples.size(); ++i) {
            const size_t count = std::min(cdPieces[i % cdPieces.size()], cd.samples.size() - at);
            manager->appendAudio(*pcmBuffer(std::span<const float>(cd.samples).subspan(at, count), 44100, 2));
            at += count;
            sinceProcessed += count;
            if (sinceProcessed >= 4410) {
                manager->processBufferedAudio();
                sinceProcessed = 0;
            }
        }
        const auto [converted, convertedTimings] = nemotron->finishWithTokenTimings();
        EXPECT_EQ(converted, sentence);
        expectTimings(convertedTimings, cd);
        if (!firstTimings) firstTimings = convertedTimings;
        // Every split must match the first split's timings exactly.
        EXPECT_EQ(convertedTimings, *firstTimings);
    }
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, StreamingNemotronEndToEndTest,
                         ::testing::Values(StreamingModelVariant::nemotron560ms, StreamingModelVariant::nemotron1120ms,
                                           StreamingModelVariant::nemotron2240ms),
                         [](const auto& info) { return std::string(rawValue(info.param).substr(9)); });

TEST_F(StreamingNemotronAsrManagerTest, WithoutAChunkSizeTheHubGivesThe2240msModel) {
    const auto published = directory_.path() / "published";
    testing::writeNemotronToneModelSet(published / subdirectory(NemotronChunkSize::ms2240), alphabet_,
                                       testing::NemotronToneModelSetOptions::forChunkMs(2240));
    hub_.addFolder(remotePath(Repo::nemotronStreaming2240), published);
    const auto root = directory_.path() / "Models";
    // Without a chunk size the manager downloads the 2240 ms repository into
    // nemotron-streaming/2240ms.
    StreamingNemotronAsrManager manager(std::nullopt, std::nullopt);
    manager.loadModels(root, std::nullopt, {});
    EXPECT_TRUE(fs::exists(root / "nemotron-streaming" / "2240ms" / "decoder.mlmodelc"));
    EXPECT_EQ(manager.config().chunkMelFrames, 224);
}

// Lifecycle -------------------------------------------------------------------------------------------

TEST_F(StreamingNemotronAsrManagerTest, RefusesWorkUntilLoadedAndNamesItselfFromTheLoadedModel) {
    // Before any load the name reports 2240 ms, even though 560 ms was asked for; the name follows
    // the loaded configuration.
    StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms560);
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
    // With no configuration given, the default compute units are CPU and neural engine.
    EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    // Appending only buffers audio, so it works before load. Processing and finishing must fail
    // with notInitialized.
    manager.appendSamples(std::vector<float>(100, 0.0f));
    EXPECT_EQ(manager.bufferedSamples(), 100);
    for (const auto& operation : std::vector<std::function<void()>>{[&] { manager.processBufferedAudio(); },
                                                                     [&] { manager.finish(); }}) {
        try {
            operation();
            ADD_FAILURE() << "worked without models";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        }
    }
    manager.loadModelsFrom(writeSet("560", testing::NemotronToneModelSetOptions::forChunkMs(560)));
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (560ms)");
    // 560 ms at 16 samples per ms is 8960 samples.
    EXPECT_EQ(manager.config().chunkSamples(), 8960);
}

TEST_F(StreamingNemotronAsrManagerTest, FinishingPadsTheTailAndLetsTheStreamGoOn) {
    const auto manager = loadedFrom(writeSet("560", testing::NemotronToneModelSetOptions::forChunkMs(560)));
    const auto first = sentenceRecording(alphabet_, "seven wise owls");
    // Only the whole chunks are decoded here; the remainder stays buffered.
    EXPECT_EQ(manager->process(*pcmBuffer(first.samples, 16000, 1)), "");
    const auto chunks = manager->processedChunks();
    EXPECT_EQ(chunks, static_cast<int64_t>(first.samples.size()) / 8960);
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, "seven wise owls");
    // Finishing pads the remainder into exactly one more chunk and empties the buffer.
    EXPECT_EQ(manager->processedChunks(), chunks + 1);
    EXPECT_EQ(manager->bufferedSamples(), 0);
    expectTimings(timings, first);
    // Finishing returns the timings, and none are left behind.
    EXPECT_TRUE(manager->getTokenTimings().empty());

    // Nothing pending: a second finish gives nothing.
    const auto [none, noTimings] = manager->finishWithTokenTimings();
    EXPECT_EQ(none, "");
    EXPECT_TRUE(noTimings.empty());

    // Without a reset the next utterance's times continue from the frames already consumed.
    const auto base = manager->absoluteFrameBase();
    // Each 560 ms chunk advances 7 encoder frames of 80 ms.
    EXPECT_EQ(base, (chunks + 1) * 7);
    const auto second = sentenceRecording(alphabet_, "calm river");
    manager->appendSamples(second.samples);
    const auto [next, nextTimings] = manager->finishWithTokenTimings();
    EXPECT_EQ(next, "calm river");
    ASSERT_EQ(nextTimings.size(), 2u);
    // The second utterance's times are offset by base × 80 ms.
    EXPECT_NEAR(nextTimings[0].startTime, static_cast<double>(base) * 0.08 + second.events[0].startSeconds, 0.08);

    // A reset starts the clock again.
    manager->reset();
    // Reset sets both the frame base and the chunk count back to zero.
    EXPECT_EQ(manager->absoluteFrameBase(), 0);
    EXPECT_EQ(manager->processedChunks(), 0);
    manager->appendSamples(second.samples);
    const auto [fresh, freshTimings] = manager->finishWithTokenTimings();
    EXPECT_EQ(fresh, "calm river");
    expectTimings(freshTimings, second);
}

TEST_F(StreamingNemotronAsrManagerTest, AudioAppendedWhileFinishingIsNotLost) {
    const auto manager = loadedFrom(writeSet("560", testing::NemotronToneModelSetOptions::forChunkMs(560)));
    testing::ToneTiming quick;
    quick.leadSeconds = 0.1;
    quick.tailSeconds = 0.1;
    const auto first = testing::synthesizeTones(alphabet_, "seven", quick);
    ASSERT_LT(first.samples.size(), 8960u);
    const auto more = sentenceRecording(alphabet_, "calm river");
    // The exchange makes only the first callback append, so the second finish is not fed again.
    bool appended = false;
    // The callback runs inside the padded last chunk, with the state lock free: it stands for
    // another thread appending audio while the stream finishes.
    manager->setPartialCallback([&](const std::string&) {
        if (!std::exchange(appended, true)) manager->appendSamples(more.samples);
    });
    manager->appendSamples(first.samples);
    EXPECT_EQ(manager->finish(), "seven");
    ASSERT_TRUE(appended);
    // The audio appended during the finish is kept whole for the next finish.
    EXPECT_EQ(manager->bufferedSamples(), static_cast<int64_t>(more.samples.size()));
    EXPECT_EQ(manager->finish(), "calm river");
    EXPECT_EQ(manager->bufferedSamples(), 0);
}

TEST_F(StreamingNemotronAsrManagerTest, AFolderWithoutMetadataKeepsTheDefaultGeometry) {
    // Without metadata the default 2240 ms geometry is used. The model shapes are set to match it,
    // and a split decoder is used instead of the fused one.
    auto options = testing::NemotronToneModelSetOptions::forChunkMs(2240);
    options.metadata = false;
    options.fused = false;
    options.decoderHidden = 640;
    options.cacheChannelShape = {1, 24, 70, 1024};
    options.cacheTimeShape = {1, 24, 1024, 8};
    const auto manager = loadedFrom(writeSet("plain", options));
    EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_FALSE(manager->usesFusedDecoder());
    const auto recording = sentenceRecording(alphabet_, "pale silver moon");
    feed(*manager, recording.samples, {5000});
    EXPECT_EQ(manager->finish(), "pale silver moon");
}

TEST_F(StreamingNemotronAsrManagerTest, AFrameStopsAfterTenSymbols) {
    // Two tones starting together: the joint alternates between them (it only refuses to repeat the
    // previous token), so the frame ends on the cap, and the next frame decodes from there.
    const auto manager = loadedFrom(writeSet("560", testing::NemotronToneModelSetOptions::forChunkMs(560)));
    auto both = sentenceRecording(alphabet_, "seven");
    testing::ToneTiming burstOnly;
    burstOnly.wordGapSeconds = 0.5;
    burstOnly.pilotAmplitude = 0;
    const auto other = testing::synthesizeTones(alphabet_, "wise", burstOnly);
    // Both recordings have the same length, so the samples add one to one.
    ASSERT_EQ(both.samples.size(), other.samples.size());
    for (size_t i = 0; i < both.samples.size(); ++i)
        both.samples[i] += other.samples[i];
    manager->appendSamples(both.samples);
    // "calm" follows the mixed audio, so decoding must go on past the capped frame.
    manager->appendSamples(sentenceRecording(alphabet_, "calm").samples);
    const auto [text, timings] = manager->finishWithTokenTimings();
    ASSERT_EQ(timings.size(), 11u) << text;
    for (size_t i = 0; i < 10; ++i) {
        // All ten symbols share the first frame's start time, and no token follows itself.
        EXPECT_EQ(timings[i].startTime, timings[0].startTime);
        if (i > 0) {
            EXPECT_NE(timings[i].tokenId, timings[i - 1].tokenId);
        }
    }
    EXPECT_NEAR(timings[0].startTime, both.events[0].startSeconds, 0.08 + 1e-9);
    EXPECT_TRUE(text.ends_with(" calm")) << text;
    // "calm" starts one mixed recording's length later, plus the same lead as the first burst.
    EXPECT_NEAR(timings[10].startTime, both.durationSeconds() + both.events[0].startSeconds, 0.08 + 1e-9);
}

// Faults ----------------------------------------------------------------------------------------------

TEST_F(StreamingNemotronAsrManagerTest, AChunkThatFailsMidwayIsRetriedWithoutRepeatingWords) {
    // 1120 ms chunks with a split decoder, so joint calls can be counted and failed one by one.
    auto options = testing::NemotronToneModelSetOptions::forChunkMs(1120);
    options.fused = false;
    const auto folder = writeSet("split", options);
    const auto recording = sentenceRecording(alphabet_);

    int64_t jointCalls = 0;
    std::string expected;
    std::vector<TokenTiming> expectedTimings;
    {
        // A failure index of −1 only counts calls. The count is taken inside the scope, before the
        // counter is destroyed.
        ScopedModelFailure counter("joint.mlmodelc", -1);
        const auto manager = loadedFrom(folder);
        feed(*manager, recording.samples, {recording.samples.size()});
        std::tie(expected, expectedTimings) = manager->finishWithTokenTimings();
        jointCalls = counter.calls();
    }
    ASSERT_EQ(expected, sentence);

    // Fail early, in the middle and near the end of the joint calls.
    for (const int64_t failAt : {jointCalls / 3, jointCalls / 2, jointCalls - 40}) {
        SCOPED_TRACE(failAt);
        ScopedModelFailure failure("joint.mlmodelc", failAt);
        const auto manager = loadedFrom(folder);
        manager->appendSamples(recording.samples);
        EXPECT_THROW(manager->processBufferedAudio(), std::runtime_error);
        const auto chunks = manager->processedChunks();
        const auto pending = manager->bufferedSamples();
        // Only the chunks that succeeded are consumed: 1120 ms is 17920 samples and 14 encoder
        // frames. The failed chunk's audio stays buffered.
        EXPECT_EQ(pending, static_cast<int64_t>(recording.samples.size()) - chunks * 17920);
        EXPECT_EQ(manager->absoluteFrameBase(), chunks * 14);
        EXPECT_TRUE(std::string(sentence).starts_with(manager->getPartialTranscript()));
        // The retry decodes the failed chunk again. The final text and timings must equal the
        // clean run, so none of the failed chunk's tokens were kept.
        manager->processBufferedAudio();
        const auto [text, timings] = manager->finishWithTokenTimings();
        EXPECT_EQ(text, expected);
        EXPECT_EQ(timings, expectedTimings);
    }
}

TEST_F(StreamingNemotronAsrManagerTest, FinishProcessesEveryPendingChunkAndKeepsAudioWhenItFails) {
    auto options = testing::NemotronToneModelSetOptions::forChunkMs(560);
    options.fused = false;
    const auto folder = writeSet("560", options);
    auto recording = sentenceRecording(alphabet_, "the quick brown fox jumps over");
    ASSERT_LT(recording.samples.size(), 80000u);
    // 80000 samples is 8 × 8960 plus 8320.
    recording.samples.resize(80000, 0.0f);

    {
        // 80,000 samples: eight whole chunks and 8,320 more, all recognised, with the very timings of
        // the same audio processed as it came.
        const auto reference = loadedFrom(folder);
        feed(*reference, recording.samples, {1000});
        const auto streamed = reference->finishWithTokenTimings();
        const auto manager = loadedFrom(folder);
        manager->appendSamples(recording.samples);
        const auto finished = manager->finishWithTokenTimings();
        EXPECT_EQ(finished.first, "the quick brown fox jumps over");
        EXPECT_EQ(finished, streamed);
        // Eight whole chunks plus the padded tail make nine.
        EXPECT_EQ(manager->processedChunks(), 9);
        EXPECT_EQ(manager->bufferedSamples(), 0);
    }
    // Less than a chunk: the padded copy fails, the pending audio stays as it came.
    testing::ToneTiming quick;
    quick.leadSeconds = 0.1;
    quick.tailSeconds = 0.1;
    const auto shortRecording = testing::synthesizeTones(alphabet_, "the", quick);
    ASSERT_LT(shortRecording.samples.size(), 8960u);
    const std::pair<const std::vector<float>*, const char*> cases[] = {
        {&recording.samples, "the quick brown fox jumps over"}, {&shortRecording.samples, "the"}};
    for (const auto& [samples, expected] : cases) {
        SCOPED_TRACE(expected);
        // The first joint call fails, so the first chunk fails.
        ScopedModelFailure failure("joint.mlmodelc", 1);
        const auto manager = loadedFrom(folder);
        manager->appendSamples(*samples);
        // For both lengths the failed finish leaves the pending audio as it came and counts no
        // chunk.
        EXPECT_THROW(manager->finish(), std::runtime_error);
        // Nothing consumed, nothing padded.
        EXPECT_EQ(manager->bufferedSamples(), static_cast<int64_t>(samples->size()));
        EXPECT_EQ(manager->processedChunks(), 0);
        // The second finish, in the same scope, must give the full text.
        EXPECT_EQ(manager->finish(), expected);
    }
}

TEST_F(StreamingNemotronAsrManagerTest, AThrowingPartialCallbackNeverHasItsChunkDecodedTwice) {
    const auto manager = loadedFrom(writeSet("560", testing::NemotronToneModelSetOptions::forChunkMs(560)));
    const auto recording = sentenceRecording(alphabet_);
    int64_t calls = 0;
    // Every partial throws. Each call stops at its first callback, so two calls give two
    // callbacks.
    manager->setPartialCallback([&](const std::string&) {
        ++calls;
        throw std::runtime_error("callback failed");
    });
    manager->appendSamples(recording.samples);
    EXPECT_THROW(manager->processBufferedAudio(), std::runtime_error);
    EXPECT_THROW(manager->finish(), std::runtime_error);
    EXPECT_EQ(calls, 2);
    manager->setPartialCallback(nullptr);
    // The text and timings equal the plain run: each chunk whose callback threw was decoded once
    // and not again.
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, sentence);
    expectTimings(timings, recording);
    EXPECT_EQ(manager->bufferedSamples(), 0);
}

TEST_F(StreamingNemotronAsrManagerTest, ASecondLoadKeepsNothingOfTheFirstFolder) {
    // A second alphabet, so stale models from the first folder would decode the wrong words.
    const auto other = testing::ToneAlphabet::ofWords({"red", "green", "blue", "cyan", "gold"});
    auto fused = testing::NemotronToneModelSetOptions::forChunkMs(560);
    const auto first = writeSet("first", fused);
    auto split = fused;
    split.fused = false;
    const auto second = writeSet("second", split, &other);

    const auto manager = loadedFrom(first);
    EXPECT_TRUE(manager->usesFusedDecoder());
    manager->appendSamples(sentenceRecording(alphabet_, "seven wise owls").samples);
    EXPECT_EQ(manager->finish(), "seven wise owls");

    manager->loadModelsFrom(second);
    EXPECT_FALSE(manager->usesFusedDecoder());
    // Reset after the new load starts the second stream from zero.
    manager->reset();
    manager->appendSamples(sentenceRecording(other, "gold red cyan").samples);
    EXPECT_EQ(manager->finish(), "gold red cyan");

    // After cleanup nothing can be processed. The name still reports 560 ms and no fused decoder
    // is left.
    manager->cleanup();
    EXPECT_FALSE(manager->usesFusedDecoder());
    EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (560ms)");
    EXPECT_THROW(manager->processBufferedAudio(), ASRError);
    // Loading again after cleanup works as before.
    manager->loadModelsFrom(first);
    manager->appendSamples(sentenceRecording(alphabet_, "calm river").samples);
    EXPECT_EQ(manager->finish(), "calm river");
}

TEST_F(StreamingNemotronAsrManagerTest, AFailedProbeLeavesNoModelToProcessWith) {
    const auto manager = loadedFrom(writeSet("good", testing::NemotronToneModelSetOptions::forChunkMs(560)));
    auto zero = testing::NemotronToneModelSetOptions::forChunkMs(560);
    // A set whose encoder gives all-zero output, which the load-time probe refuses.
    zero.zeroEncoder = true;
    try {
        manager->loadModelsFrom(writeSet("zero", zero));
        FAIL() << "an all-zero encoder was accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::encoderInstantiationFailed);
        const std::string message = error.what();
        // Only the start and end of the message are pinned; the middle may vary.
        EXPECT_TRUE(message.starts_with(
            "Encoder ANE program failed to instantiate: Nemotron int8 encoder returned all-zero output on a "
            "load-time probe — the ANE program did not instantiate (see CoreML ANEProgramProcessRequestDirect "
            "status=0x12). "))
            << message;
        EXPECT_TRUE(message.ends_with("; re-download or update the encoder model.")) << message;
    }
    // The good models loaded before the failed probe must not stay usable.
    manager->appendSamples(std::vector<float>(20000, 0.0f));
    for (const auto& operation : std::vector<std::function<void()>>{[&] { manager->processBufferedAudio(); },
                                                                     [&] { manager->finish(); }}) {
        try {
            operation();
            ADD_FAILURE() << "processed after a failed probe";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        }
    }
}

TEST_F(StreamingNemotronAsrManagerTest, MetadataThatWouldHangOrOverrunIsRefusedAtLoad) {
    const auto folder = writeSet("560", testing::NemotronToneModelSetOptions::forChunkMs(560));
    const auto original = nlohmann::json::parse(std::ifstream(folder / "metadata.json"));
    // Each case changes one key of valid 560 ms metadata. 66 is one more than the set's 65-frame
    // window (56 + 9). 2^32 does not fit int32. The 2^40 sizes are refused before anything is
    // sized from them.
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"chunk_mel_frames", 0},
        {"pre_encode_cache", 66},
        {"cache_time_shape", nlohmann::json::array({1, 2, 0, 2})},
        {"blank_idx", 4294967296},
        // Sizes the models do not take: nothing may be allocated from them.
        {"total_mel_frames", int64_t{1} << 40},
        {"mel_features", int64_t{1} << 40},
        {"chunk_mel_frames", int64_t{1} << 40},
        {"decoder_hidden", int64_t{1} << 40},
        {"decoder_layers", int64_t{1} << 40},
        {"cache_channel_shape", nlohmann::json::array({1, 2, 4, int64_t{1} << 40})},
        {"cache_time_shape", nlohmann::json::array({int64_t{1} << 40, 2, 13, 2})},
    };
    const auto manager = loadedFrom(folder);
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key);
        // Each case starts from the original metadata, so only one key is wrong.
        auto metadata = original;
        metadata[key] = value;
        std::ofstream(folder / "metadata.json", std::ios::trunc) << metadata.dump();
        try {
            manager->loadModelsFrom(folder);
            ADD_FAILURE() << "loaded";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            // Every refusal is processingFailed and names its key.
            EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
        }
        // After a refused load the manager has no models to process with.
        EXPECT_THROW(manager->processBufferedAudio(), ASRError);
    }
}

}  // namespace
}  // namespace tessaphone
