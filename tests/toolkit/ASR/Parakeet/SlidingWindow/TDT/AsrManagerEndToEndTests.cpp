// Transcription through the real interpreter on generated tone model sets: preprocessor, encoder,
// prediction network and joint run as programs, so a transcript that matches the spoken tones shows
// the window pipeline, the decoder and the long-audio pool fit together.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;

// The twelve-word alphabet shared by every generated model set and recording, so the tones and the
// model vocabulary agree; the function-local static builds it once.
const ToneAlphabet& alphabet() {
    static const ToneAlphabet instance = ToneAlphabet::ofWords(
        {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "while", "seven", "wise", "owls"});
    return instance;
}

/// One generated model set per version, written once for the whole suite.
const fs::path& modelSet(AsrModelVersion version) {
    // Both statics live until program exit, so each version's folder is written on its first
    // request and reused by later tests. std::map keeps the returned reference valid when other
    // versions are added later.
    static testing::TemporaryDirectory directory;
    static std::map<AsrModelVersion, fs::path> folders;
    auto& folder = folders[version];
    // An empty path marks a version not written yet, because operator[] has just inserted it
    // default-constructed.
    if (folder.empty()) {
        folder = directory.path() / std::string(caseName(version));
        testing::writeTdtToneModelSet(folder, alphabet(), testing::tdtToneOptions(version));
    }
    return folder;
}

// Loads one version's generated set with the int8 encoder, the same precision tdtToneOptions uses
// for the encoder file name, and runs it on the CPU only.
AsrModels load(AsrModelVersion version) {
    return AsrModels::loadLocal(modelSet(version), version, std::nullopt, ParakeetEncoderPrecision::int8,
                                platform::ml::MLComputeUnits::cpuOnly);
}

TEST(AsrManagerEndToEndTest, TranscribesOneWindowWithTimings) {
    for (const auto version : {AsrModelVersion::v3, AsrModelVersion::v2}) {
        AsrManager manager(ASRConfig(), load(version));
        ASSERT_TRUE(manager.isAvailable());
        const std::string sentence = "the quick brown fox jumps over the lazy dog";
        const auto recording = testing::synthesizeTones(alphabet(), sentence);
        // A fresh decoder state per version, sized by the manager's decoder layer count.
        TdtDecoderState state(manager.decoderLayerCount());
        const auto result = manager.transcribeWithState(recording.samples, state);
        EXPECT_EQ(result.text, sentence) << caseName(version);
        EXPECT_NEAR(result.duration, recording.durationSeconds(), 1e-9);
        ASSERT_TRUE(result.tokenTimings);
        ASSERT_EQ(result.tokenTimings->size(), recording.events.size());
        for (size_t i = 0; i < recording.events.size(); ++i) {
            // Each token lands within a couple of encoder frames of its burst.
            EXPECT_NEAR((*result.tokenTimings)[i].startTime, recording.events[i].startSeconds, 0.25)
                << caseName(version) << " token " << i;
        }
        EXPECT_GT(result.confidence, 0.5f);
    }
}

TEST(AsrManagerEndToEndTest, ShortAndSilentInput) {
    AsrManager manager(ASRConfig(), load(AsrModelVersion::v3));
    TdtDecoderState state(2);
    // 4800 samples is 0.3 s at 16 kHz. One sample fewer is refused with ASRError, while 4800 zeros
    // decode to an empty text with confidence 0.1 and a duration of 4800 / 16000 = 0.3 s.
    EXPECT_THROW(manager.transcribeWithState(std::vector<float>(4799, 0.0f), state), ASRError);
    const auto silent = manager.transcribeWithState(std::vector<float>(4800, 0.0f), state);
    EXPECT_EQ(silent.text, "");
    EXPECT_FLOAT_EQ(silent.confidence, 0.1f);
    ASSERT_TRUE(silent.tokenTimings);
    EXPECT_TRUE(silent.tokenTimings->empty());
    EXPECT_DOUBLE_EQ(silent.duration, 0.3);
}

/// `count` words drawn from the alphabet in a fixed pseudo-random order, never the same word twice
/// in a row (the tone generator cannot speak a direct repeat).
std::string wordSequence(size_t count) {
    std::vector<std::string> words;
    // Each alphabet piece begins with the tone word marker, which is cut off to get the plain
    // word. The fixed seed 12345 gives the same sequence on every run.
    for (const auto& piece : alphabet().pieces())
        words.push_back(piece.substr(testing::toneWordMarker.size()));
    return testing::shuffledWords(words, count, 12345);
}

/// Ten minutes of tone speech, generated once.
const testing::ToneRecording& longRecording() {
    // The lambda runs only on the first call. Its 940 words must last more than 600 s, which the
    // long test asserts before relying on it.
    static const testing::ToneRecording recording = [] {
        testing::ToneRecording result;
        const std::string text = wordSequence(940);
        result = testing::synthesizeTones(alphabet(), text);
        return result;
    }();
    return recording;
}

TEST(AsrManagerLongAudioTest, TenMinutesThroughTheWorkerPoolWordForWord) {
    const auto& recording = longRecording();
    ASSERT_GT(recording.durationSeconds(), 600.0);
    AsrManager manager(ASRConfig(), load(AsrModelVersion::v3));
    std::vector<AsrManager::WindowProgress> windows;
    // The handler and the progress stream are set up before transcribe, so no window report or
    // fraction is missed.
    manager.setWindowHandler([&](const AsrManager::WindowProgress& window) { windows.push_back(window); });
    auto progress = manager.transcriptionProgressStream();

    TdtDecoderState state(2);
    const auto result = manager.transcribe(recording.samples, state);
    EXPECT_EQ(result.text, testing::spokenWords(recording));
    // This input takes the long path, and lastToken staying empty shows that the state passed in
    // was not used for decoding.
    EXPECT_FALSE(state.lastToken);  // the long path leaves the caller's state alone
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), recording.events.size());
    for (size_t i = 0; i < recording.events.size(); ++i)
        ASSERT_NEAR((*result.tokenTimings)[i].startTime, recording.events[i].startSeconds, 0.25) << i;

    // Every window was reported once, and the progress session saw rising fractions and was finished.
    std::set<int64_t> indices;
    for (const auto& window : windows)
        indices.insert(window.index);
    ASSERT_FALSE(windows.empty());
    // Indices go into a set, so one distinct index per window holds whatever order the workers
    // finished in.
    EXPECT_EQ(indices.size(), static_cast<size_t>(windows.front().windowCount));
    std::vector<double> fractions;
    // next gives an empty value once the session has finished, which ends the loop.
    while (auto value = progress.next())
        fractions.push_back(*value);
    ASSERT_FALSE(fractions.empty());
    // The fractions must never fall even though windows finish out of order, and the last one must
    // be above 0.9 and at most 1.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_LE(fractions.back(), 1.0);
    EXPECT_GT(fractions.back(), 0.9);
}

/// A source that fails when a read reaches `failAt`.
struct FailingSource final : AudioSampleSource {
    // Holds the real samples; every read that does not fail is passed on to it.
    ArrayAudioSampleSource inner;
    int64_t failAt;
    FailingSource(std::vector<float> samples, int64_t failAt) : inner(std::move(samples)), failAt(failAt) {}
    int64_t sampleCount() const override { return inner.sampleCount(); }
    void copySamples(std::span<float> destination, int64_t offset, int64_t count) const override {
        // Only reads of more than 1000 samples whose end passes failAt throw, so short reads still
        // succeed and the failure comes from a window-sized read.
        if (count > 1000 && offset + count > failAt) throw std::runtime_error("disk read failed");
        inner.copySamples(destination, offset, count);
    }
};

ChunkProcessor processorOver(std::shared_ptr<const AudioSampleSource> source) {
    ChunkProcessor processor;
    // totalSamples must be read before the pointer is moved into sampleSource, because after the
    // move `source` is empty.
    processor.totalSamples = source->sampleCount();
    processor.sampleSource = std::move(source);
    return processor;
}

TEST(AsrManagerLongAudioTest, FailuresAndCancellationEndTheWholeCall) {
    const auto& full = longRecording().samples;
    // 90 s at 16 kHz gives several windows while keeping the run short.
    const std::vector<float> samples(full.begin(), full.begin() + 16000 * 90);
    AsrManager manager(ASRConfig(), load(AsrModelVersion::v3));

    // A read failure after several windows are in flight: the same error, after every worker stopped.
    {
        std::atomic<int> reported = 0;
        manager.setWindowHandler([&](const AsrManager::WindowProgress&) { ++reported; });
        auto progress = manager.transcriptionProgressStream();
        // The failure at 70 s of the 90 s lies far enough in that several windows are decoded or
        // in flight before a read fails.
        const auto processor = processorOver(std::make_shared<FailingSource>(samples, 16000 * 70));
        try {
            manager.transcribeLongAudio(processor, std::chrono::steady_clock::now(), std::nullopt, {});
            FAIL() << "expected the read failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "disk read failed");
        }
        const int afterReturn = reported.load();
        // The count is read only after the call has returned, and it must stay under 7 reports for
        // these 90 s.
        EXPECT_LT(afterReturn, 7);
        // The progress session ends with the same failure.
        EXPECT_THROW(
            {
                while (progress.next()) {
                }
            },
            std::runtime_error);
    }

    // Cancellation from the first finished window reaches every worker; nothing is returned.
    {
        platform::concurrency::CancellationSource source;
        std::atomic<int> reported = 0;
        // The first finished window cancels the token while other windows are still pending, so at
        // most one report may arrive.
        manager.setWindowHandler([&](const AsrManager::WindowProgress&) {
            ++reported;
            source.cancel();
        });
        const auto processor = processorOver(std::make_shared<ArrayAudioSampleSource>(samples));
        EXPECT_THROW(manager.transcribeLongAudio(processor, std::chrono::steady_clock::now(), std::nullopt,
                                                 source.token()),
                     platform::concurrency::CancellationError);
        EXPECT_LE(reported.load(), 1);
    }

    // With the pool reduced to the calling manager the transcript is the same.
    ASRConfig single;
    // With a concurrency of 1, the pool is just the calling manager, which gives a serial
    // reference transcript for the same processor.
    single.parallelChunkConcurrency = 1;
    AsrManager alone(single, load(AsrModelVersion::v3));
    // The previous handler refers to locals of the block that has ended, so it is removed before
    // this manager decodes again.
    manager.setWindowHandler(nullptr);
    const auto processor = processorOver(std::make_shared<ArrayAudioSampleSource>(samples));
    const auto pooled =
        manager.transcribeLongAudio(processor, std::chrono::steady_clock::now(), std::nullopt, {});
    const auto serial =
        alone.transcribeLongAudio(processor, std::chrono::steady_clock::now(), std::nullopt, {});
    EXPECT_EQ(pooled.text, serial.text);
    EXPECT_FALSE(pooled.text.empty());
}

TEST(AsrManagerChunkTest, ConsecutiveChunksJoinWithoutRepeatedOrLostWords) {
    AsrManager manager(ASRConfig(), load(AsrModelVersion::v3));
    const auto recording = testing::synthesizeTones(alphabet(), wordSequence(30));
    ASSERT_GT(recording.durationSeconds(), 18.0);
    // Chunks of 11.2 s that start every 6.4 s: each overlaps the previous by 4.8 s and cuts words.
    constexpr int64_t chunkSamples = 140 * 1280, hopSamples = 80 * 1280;
    std::vector<int64_t> tokens, frames;
    TdtDecoderState state(2);
    int64_t chunks = 0;
    for (int64_t start = 0; start < static_cast<int64_t>(recording.samples.size()); start += hopSamples) {
        const auto end =
            std::min<int64_t>(start + chunkSamples, static_cast<int64_t>(recording.samples.size()));
        const std::vector<float> chunk(recording.samples.begin() + start, recording.samples.begin() + end);
        const bool last = end == static_cast<int64_t>(recording.samples.size());
        // Earlier frames are passed only once there are earlier tokens. start / 1280 is the
        // chunk's first frame in the stream.
        const auto result = manager.transcribeChunk(chunk, state, tokens,
                                                    tokens.empty() ? std::nullopt : std::optional(frames),
                                                    start / 1280, last, std::nullopt);
        ASSERT_EQ(result.tokens.size(), result.timestamps.size());
        ASSERT_LE(result.droppedPreviousTokens, static_cast<int64_t>(tokens.size()));
        // The tokens the chunk decoded again from the overlap are cut from the end before its own
        // tokens are appended. frames is cut to the same length, so both stay aligned.
        tokens.resize(tokens.size() - static_cast<size_t>(result.droppedPreviousTokens));
        frames.resize(tokens.size());
        for (size_t i = 0; i < result.tokens.size(); ++i) {
            tokens.push_back(result.tokens[i]);
            // Chunk timestamps count from the chunk's start, so its frame offset is added to place
            // them in the stream.
            frames.push_back(result.timestamps[i] + start / 1280);
        }
        ++chunks;
        // The loop stops at the chunk that reaches the end, because the next start can still lie
        // inside the recording and would give a chunk entirely within the overlap.
        if (last) break;
    }
    EXPECT_GE(chunks, 3);
    EXPECT_EQ(manager.convertTokensToText(tokens), testing::spokenWords(recording));
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
}

TEST(ChunkProcessorSeamGapTest, SpeechMeasures) {
    const struct {
        const char* name;
        std::vector<float> samples;
        float threshold;
    } cases[] = {
        {"digital silence", std::vector<float>(12800, 0.0f), 0.008f},
        {"quiet", std::vector<float>(12800, 0.001f), 0.0005f},
        {"loud", std::vector<float>(12800, 0.5f), 0.008f},
        {"moderate", std::vector<float>(12800, 0.01f), 0.003f},
    };
    // The threshold depends only on the processor's samples; digital silence and loud audio both
    // come out at 0.008.
    for (const auto& c : cases) {
        const auto processor = processorOver(std::make_shared<ArrayAudioSampleSource>(c.samples));
        EXPECT_NEAR(processor.adaptiveSpeechRmsThreshold(), c.threshold, 1e-6) << c.name;
    }
    // Whole frames only: 7 frames of speech, then half a frame that stays below the threshold.
    std::vector<float> samples(1280 * 10, 0.0f);
    std::fill(samples.begin() + 1280, samples.begin() + 1280 * 8 + 640, 0.1f);
    const auto processor = processorOver(std::make_shared<ArrayAudioSampleSource>(samples));
    // A frame is 1280 samples, 0.08 s at 16 kHz, and frames 1 to 7 at 0.1 give 7 * 0.08 = 0.56 s.
    // Frame 8 is half 0.1 and half 0, an RMS of about 0.0707, which is under 0.08.
    EXPECT_NEAR(processor.speechLikeSeconds(0, 1280 * 10, 0.08f), 0.56, 1e-9);
    // Ending 100 samples into frame 7 counts only frames 0 to 6; frames 1 to 6 are speech, giving
    // 6 * 0.08 = 0.48 s.
    EXPECT_NEAR(processor.speechLikeSeconds(0, 1280 * 7 + 100, 0.08f), 0.48, 1e-9);
}

TEST(ChunkProcessorSeamGapTest, RecoversWordsMissingFromTheJoinedStream) {
    const auto recording = testing::synthesizeTones(alphabet(), wordSequence(14));
    AsrManager manager(ASRConfig(), load(AsrModelVersion::v3));
    // The clone gives repairSeamGaps a pool of two managers to decode with.
    auto clone = manager.makeWorkerClone();
    const std::vector<AsrManager*> pool{&manager, clone.get()};
    const auto processor = processorOver(std::make_shared<ArrayAudioSampleSource>(recording.samples));

    // The stream as decoded, then with words 5 to 8 lost at a seam.
    TdtDecoderState state(2);
    AsrManager::WindowArguments arguments;
    arguments.originalLength = static_cast<int64_t>(recording.samples.size());
    arguments.isLastChunk = true;
    std::vector<float> window = recording.samples;
    // The recording is padded with zeros to 240000 samples, the same length that is later passed
    // to repairSeamGaps.
    window.resize(240000, 0.0f);
    const auto decoded = manager.executeMLInferenceWithTimings(window, state, arguments).hypothesis;
    // One decoded token per tone event, so positions in the token list match word positions in the
    // recording.
    ASSERT_EQ(decoded.ySequence.size(), recording.events.size());
    std::vector<DecodedToken> full;
    for (size_t i = 0; i < decoded.ySequence.size(); ++i)
        full.push_back({decoded.ySequence[i], decoded.timestamps[i], decoded.tokenConfidences[i], 0});
    std::vector<DecodedToken> gapped(full.begin(), full.begin() + 5);
    // The four tokens at positions 5 to 8 form the gap that the repair must fill by decoding the
    // audio again.
    gapped.insert(gapped.end(), full.begin() + 9, full.end());

    const auto vocabulary = manager.vocabulary();
    const auto repaired =
        processor.repairSeamGaps(gapped, pool, 2, 240000, {}, 1.5, processor.adaptiveSpeechRmsThreshold(),
                                 ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary, std::nullopt);
    std::vector<int64_t> ids, expected;
    for (const auto& token : repaired)
        ids.push_back(token.token);
    for (const auto& token : full)
        expected.push_back(token.token);
    EXPECT_EQ(ids, expected);

    // A gap of silence is not probed: the stream comes back as it was.
    const std::vector<DecodedToken> sparse{full.front(), full.back()};
    std::vector<float> silent(recording.samples.size(), 0.0f);
    const auto silence = processorOver(std::make_shared<ArrayAudioSampleSource>(silent));
    // Only the first and last tokens remain, a gap across the whole recording, yet with all-zero
    // audio and the 0.008 threshold found for digital silence nothing is inserted.
    EXPECT_EQ(silence.repairSeamGaps(sparse, pool, 2, 240000, {}, 1.5, 0.008f, std::nullopt, vocabulary,
                                     std::nullopt),
              sparse);
}

TEST(ChunkProcessorDualDecodeTest, ChoosesALayoutFromTheProbeStatistics) {
    using Stats = ChunkProcessor::ProbeStatistics;
    const float inf = std::numeric_limits<float>::infinity();
    // Each case sits at or just beyond one limit of chooseLayout; any case not chosen as 'B' or
    // 'C' comes back as 'A'.
    const struct {
        const char* name;
        Stats stats;
        char layout;
    } cases[] = {
        {"no layout A tokens", {0, 5, 9, -inf, 0.9f, 0.9f, 1, 1, 1}, 'A'},
        {"C at its limits", {20, 20, 23, 0.8f, 0.8f, 0.83f, 1.0f, 1.15f, 0.75f}, 'C'},
        {"C agreeing too little", {20, 20, 23, 0.8f, 0.8f, 0.8f, 1.0f, 1.15f, 0.7f}, 'A'},
        {"C too unsure", {20, 20, 23, 0.8f, 0.8f, 0.75f, 1.0f, 1.15f, 0.9f}, 'A'},
        {"B too few tokens", {20, 11, 20, 0.8f, 0.95f, 0.8f, 0.55f, 1.0f, 1.0f}, 'A'},
        {"B surer at 0.6", {20, 12, 20, 0.8f, 0.85f, 0.8f, 0.6f, 1.0f, 1.0f}, 'B'},
        {"B surer at 0.9", {20, 18, 20, 0.8f, 0.85f, 0.8f, 0.9f, 1.0f, 1.0f}, 'B'},
        {"B not surer", {20, 18, 20, 0.8f, 0.8f, 0.8f, 0.9f, 1.0f, 1.0f}, 'A'},
        {"B as many as A", {20, 20, 20, 0.8f, 0.95f, 0.8f, 1.0f, 1.0f, 1.0f}, 'A'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChunkProcessor::chooseLayout(c.stats), c.layout) << c.name;
}

TEST(ChunkProcessorDualDecodeTest, ArbitratedTranscriptMatchesTheSpeech) {
    const auto& full = longRecording();
    const std::vector<float> samples(full.samples.begin(), full.samples.begin() + 16000 * 70);
    ASRConfig config;
    config.dualDecodeArbitration = true;
    AsrManager manager(config, load(AsrModelVersion::v3));
    std::vector<int64_t> reported;
    manager.setWindowHandler(
        [&](const AsrManager::WindowProgress& window) { reported.push_back(window.index); });
    TdtDecoderState state(2);
    const auto result = manager.transcribe(samples, state);

    // spokenWords(full, 70.0) limits the expected words to the first 70 s, matching how the
    // samples were cut.
    EXPECT_EQ(result.text, testing::spokenWords(full, 70.0));
    // Windows are reported once each, in order, one after another.
    ASSERT_GE(reported.size(), 5u);
    // With arbitration on, windows must be reported strictly in index order, each one once.
    for (size_t i = 0; i < reported.size(); ++i)
        EXPECT_EQ(reported[i], static_cast<int64_t>(i));
}

TEST(AsrManagerEntryPointTest, EstimatesAFileLengthAtTheConfiguredRate) {
    // Frames are scaled by rate / fileRate: 882000 frames at 44100 Hz is 20 s, or 320000 samples
    // at 16000 Hz, and 3 frames at 8000 Hz become 6. One frame at 48000 Hz, a third of a sample,
    // still counts as 1. A file rate of 0 gives 0.
    const struct {
        int64_t rate;
        double fileRate;
        int64_t frames;
        int64_t samples;
    } cases[] = {
        {16000, 44100, 882000, 320000},  // 20 s at 44.1 kHz
        {16000, 48000, 1, 1},
        {16000, 16000, 240001, 240001},
        {16000, 8000, 3, 6},
        {16000, 0, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AsrManager::estimatedSampleCount(c.rate, c.fileRate, c.frames), c.samples) << c.frames;
}

void writeFloatWav(const fs::path& path, const std::vector<float>& samples, double rate) {
    using platform::audio::AudioFile;
    const auto format = platform::audio::AudioFormat::standard(rate, 1);
    auto buffer = platform::audio::PCMBuffer::make(*format, static_cast<uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    // The frame length is set after the copy, so the buffer written holds all the samples.
    buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
    auto file =
        AudioFile::openForWriting(path, AudioFile::FileType::wav, AudioFile::SampleFormat::float32, rate, 1);
    file.write(*buffer);
    file.close();
}

// Temporary sample files of disk-backed sources in `folder` (the test fixtures may keep their own
// folders there too).
size_t filesIn(const fs::path& folder) {
    // Only names with the temporary-file prefix are counted, so fixture folders in the same
    // directory leave the number unchanged.
    return static_cast<size_t>(
        std::count_if(fs::directory_iterator(folder), fs::directory_iterator(), [](const auto& entry) {
            return entry.path().filename().string().starts_with("tessaphone-streaming-");
        }));
}

TEST(AsrManagerEntryPointTest, FilesAtAnotherRateGoThroughTheDiskBackedSourceAndLeaveNothingBehind) {
    testing::TemporaryDirectory files;
    testing::TemporaryDirectory scratch;
    // TMPDIR points at the scratch folder, so the disk-backed source's sample files land where
    // filesIn can count them.
    testing::ScopedEnvironment temporary("TMPDIR", scratch.path().string());

    testing::ToneTiming timing;
    timing.sampleRate = 48000;
    const auto recording = testing::synthesizeTones(alphabet(), wordSequence(40), timing);
    ASSERT_GT(recording.durationSeconds(), 20.0);
    writeFloatWav(files / "long.wav", recording.samples, 48000);
    // 0.29 s at 48000 Hz is 13920 samples, which is 4640 at 16000 Hz, under the 4800 the
    // recognizer accepts.
    const auto shortRecording = std::vector<float>(static_cast<size_t>(0.29 * 48000), 0.01f);
    writeFloatWav(files / "short.wav", shortRecording, 48000);

    ASRConfig streaming;
    // The threshold is 320000 samples (20 s at 16 kHz), and the recording is longer than 20 s, so
    // this file is decoded from a temporary sample file.
    streaming.streamingThreshold = 16000 * 20;
    AsrManager manager(streaming, load(AsrModelVersion::v3));
    std::vector<size_t> scratchFilesDuringWindows;
    manager.setWindowHandler([&](const AsrManager::WindowProgress&) {
        // Each window records how many sample files exist at that moment, which shows one exists
        // while the windows decode.
        scratchFilesDuringWindows.push_back(filesIn(scratch.path()));
    });
    TdtDecoderState state(2);

    // Success: decoded from the temporary sample file, which is gone afterwards.
    const auto result = manager.transcribe(files / "long.wav", state);
    EXPECT_EQ(result.text, testing::spokenWords(recording));
    EXPECT_NEAR(result.duration, recording.durationSeconds(), 0.01);
    ASSERT_FALSE(scratchFilesDuringWindows.empty());
    EXPECT_EQ(scratchFilesDuringWindows.front(), 1u);
    EXPECT_EQ(filesIn(scratch.path()), 0u);
    EXPECT_FALSE(state.lastToken);  // the disk-backed route never touches the caller's state

    // Read whole into memory when streaming is off: the same words.
    ASRConfig inMemory;
    // With streaming off, the whole file is read into memory and decoded there, which must give
    // the same words.
    inMemory.streamingEnabled = false;
    AsrManager memoryManager(inMemory, load(AsrModelVersion::v3));
    EXPECT_EQ(memoryManager.transcribe(files / "long.wav", state).text, result.text);

    // Failure: too short for the recognizer.
    try {
        // Called directly, so even this short file takes the disk-backed route, and the scratch
        // folder must still be empty after the failure.
        manager.transcribeDiskBacked(files / "short.wav", state);
        FAIL() << "expected invalidAudioData";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
    }
    EXPECT_EQ(filesIn(scratch.path()), 0u);

    // Cancellation while the windows decode.
    platform::concurrency::CancellationSource cancel;
    // Cancelling from the first window report stops the call while windows decode, and the sample
    // file must still be removed.
    manager.setWindowHandler([&](const AsrManager::WindowProgress&) { cancel.cancel(); });
    EXPECT_THROW(manager.transcribeDiskBacked(files / "long.wav", state, std::nullopt, cancel.token()),
                 platform::concurrency::CancellationError);
    EXPECT_EQ(filesIn(scratch.path()), 0u);

    // Not loaded: refused before anything is written.
    manager.cleanup();
    EXPECT_THROW(manager.transcribeDiskBacked(files / "long.wav", state), ASRError);
    EXPECT_EQ(filesIn(scratch.path()), 0u);
}

}  // namespace
}  // namespace tessaphone
