/*
 * Drives the voice-activity manager's segmentation and streaming from two sides: hand-built
 * results whose probabilities are given directly, and tone audio that the tone model reads back as
 * the same per-chunk probabilities. One table of segmentation cases is checked on both routes, so
 * the segment arithmetic and the model path must agree to within 1e-9 seconds. Further tests
 * damage a recording with non-finite or huge samples and require later segments and stream events
 * to match the clean recording. The streaming tests then check event positions, times and
 * saturation of extreme settings. Every chunk is 4096 samples at 16 kHz, 0.256 seconds.
 */
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "tests/toolkit/VAD/VadTestSupport.hpp"

namespace tessaphone {
namespace {

using testing::runs;
using testing::toneChunks;
using Segments = std::vector<std::pair<double, double>>;

std::vector<VadResult> resultsOf(const std::vector<float>& probabilities) {
    std::vector<VadResult> results;
    for (const float p : probabilities)
        results.push_back({p, p >= 0.85f, 0, VadState::initial()});
    return results;
}

// The count is a fatal assertion, so the indexing below stays in range. Each start and end must
// then match to within 1e-9 seconds, and a failure names its segment index.
void expectSegments(const std::vector<VadSegment>& actual, const Segments& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].startTime, expected[i].first, 1e-9) << "segment " << i;
        EXPECT_NEAR(actual[i].endTime, expected[i].second, 1e-9) << "segment " << i;
    }
}

// One row of the shared table: per-chunk probabilities, expected segments as start and end
// seconds, and a config left at its defaults unless a row sets one.
struct SegmentationCase {
    const char* name;
    std::vector<float> probabilities;
    Segments expected;
    VadSegmentationConfig config = {};
    /// Audio length when not 4096 per chunk (then checked on results only).
    int64_t length = 0;
};

std::vector<SegmentationCase> segmentationCases() {
    VadSegmentationConfig unlimited;
    // An infinite maximum speech duration turns off the splitting of long segments, so 100 speech
    // chunks stay one 25.6 s segment.
    unlimited.maxSpeechDuration = std::numeric_limits<double>::infinity();
    VadSegmentationConfig latest;
    // With no quiet silence to split at, this picks the latest candidate silence instead of the
    // longest, as the two "no quiet silence" rows show.
    latest.useMaxPossibleSilenceAtMaxSpeech = false;
    // Fields assigned after construction are unchecked: NaN and huge values saturate.
    VadSegmentationConfig extreme = unlimited;
    extreme.minSilenceDuration = std::numeric_limits<double>::quiet_NaN();
    extreme.speechPadding = 1e300;
    VadSegmentationConfig huge;
    huge.maxSpeechDuration = 1e300;
    huge.minSilenceAtMaxSpeech = -1e300;
    // Times follow chunk edges plus the default 0.1 s padding. In "speech inside silence" speech
    // spans chunks 5 to 14, so it runs from 5 × 0.256 − 0.1 = 1.18 to 15 × 0.256 + 0.1 = 3.94.
    // "Late start" begins at 0.256 − 0.1 = 0.156 and its end is held at the audio's 0.512. "Ends
    // never pass the audio" stops at 38000 / 16000 = 2.375. In "saturated padding" the two padded
    // edges meet at 3.2, halfway through the silence from 2.56 to 3.84.
    return {
        {"endless speech split at the limit", runs({{0.9f, 100}}), {{0, 13.668}, {13.724, 25.6}}},
        {"no limit", runs({{0.9f, 100}}), {{0, 25.6}}, unlimited},
        {"speech inside silence", runs({{0.1f, 5}, {0.9f, 10}, {0.1f, 5}}), {{1.18, 3.94}}},
        {"three silent chunks do not end speech", runs({{0.9f, 10}, {0.1f, 3}, {0.9f, 10}}), {{0, 5.888}}},
        {"four do", runs({{0.9f, 2}, {0.1f, 4}, {0.9f, 2}}), {{0, 0.612}, {1.436, 2.048}}},
        {"between the thresholds nothing changes", runs({{0.9f, 3}, {0.75f, 20}, {0.9f, 3}}), {{0, 6.656}}},
        {"one chunk", runs({{0.9f, 1}}), {{0, 0.256}}},
        {"late start", runs({{0.1f, 1}, {0.9f, 1}}), {{0.156, 0.512}}},
        {"ends never pass the audio", runs({{0.9f, 10}}), {{0, 2.375}}, {}, 38000},
        {"split at the quiet silence", runs({{0.9f, 40}, {0.2f, 2}, {0.9f, 40}}), {{0, 10.34}, {10.652, 20.992}}},
        {"a short quiet silence beats a longer loud one",
         runs({{0.9f, 30}, {0.5f, 2}, {0.9f, 10}, {0.2f, 1}, {0.9f, 40}}),
         {{0, 10.852}, {10.908, 21.248}}},
        {"no quiet silence: the longest", runs({{0.9f, 20}, {0.5f, 3}, {0.9f, 10}, {0.5f, 1}, {0.9f, 40}}),
         {{0, 5.22}, {5.788, 18.944}}},
        {"no quiet silence: the latest", runs({{0.9f, 20}, {0.5f, 3}, {0.9f, 10}, {0.5f, 1}, {0.9f, 40}}),
         {{0, 8.548}, {8.604, 18.944}}, latest},
        {"saturated padding and silence", runs({{0.9f, 10}, {0.1f, 5}, {0.9f, 10}}), {{0, 3.2}, {3.2, 6.4}}, extreme},
        {"saturated limits", runs({{0.9f, 10}, {0.1f, 5}, {0.9f, 10}}), {{0, 2.66}, {3.74, 6.4}}, huge},
    };
}

TEST(VadSegmentationTest, ResultsBecomePaddedSegments) {
    // An empty model pointer is passed: segmenting given results needs only their probabilities.
    VadManager manager(VadConfig{}, std::shared_ptr<platform::ml::MLModel>());
    for (const auto& c : segmentationCases()) {
        SCOPED_TRACE(c.name);
        // A row with an explicit length is checked only here, because tone audio always has
        // exactly 4096 samples per chunk.
        const int64_t length = c.length ? c.length : static_cast<int64_t>(c.probabilities.size()) * 4096;
        expectSegments(manager.segmentSpeech(resultsOf(c.probabilities), length, c.config), c.expected);
    }
    // Empty results and zero-length audio both give no segments.
    EXPECT_TRUE(manager.segmentSpeech(std::vector<VadResult>{}, 4096, {}).empty());
    EXPECT_TRUE(manager.segmentSpeech(resultsOf({0.9f}), 0, {}).empty());
}

TEST(VadSegmentationTest, ToneAudioGivesTheSameSegmentsThroughTheModel) {
    testing::ToneVad vad;
    for (const auto& c : segmentationCases()) {
        // Rows with a custom length cannot be rebuilt as tone audio.
        if (c.length) continue;
        SCOPED_TRACE(c.name);
        const auto audio = toneChunks(c.probabilities);
        // Here the manager runs the tone model over the audio itself, so this also proves the
        // model reads back the intended probabilities.
        const auto segments = vad.manager->segmentSpeech(audio, c.config);
        expectSegments(segments, c.expected);

        // Each audio piece must be exactly the samples from its segment's startSample to endSample
        // at 16 kHz, beginning with the audio's sample at that start.
        const auto pieces = vad.manager->segmentSpeechAudio(audio, c.config);
        ASSERT_EQ(pieces.size(), segments.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto start = segments[i].startSample(16000);
            ASSERT_EQ(static_cast<int64_t>(pieces[i].size()), segments[i].endSample(16000) - start);
            // An empty piece has no first sample to compare.
            if (!pieces[i].empty()) {
                EXPECT_EQ(pieces[i].front(), audio[static_cast<size_t>(start)]);
            }
        }
    }
}

TEST(VadSegmentationTest, ABurstOfNonFiniteSamplesLeavesTheLaterSpeechAsInTheCleanRecording) {
    // A model whose carried state follows the audio, as a recurrent one does.
    testing::ToneVad vad({.stateFollowsAudio = true});
    // Silence, speech, silence, speech, silence: the clean recording gives two segments and four
    // stream events.
    const auto clean = toneChunks(runs({{0.1f, 3}, {0.9f, 6}, {0.1f, 6}, {0.9f, 6}, {0.1f, 4}}));
    auto damaged = clean;
    // Samples 5000 to 5099 and sample 5200 all fall in chunk 1 (samples 4096 to 8191), inside the
    // opening silence.
    std::fill_n(damaged.begin() + 5000, 100, std::numeric_limits<float>::quiet_NaN());
    damaged[5200] = std::numeric_limits<float>::infinity();

    const auto expected = vad.manager->segmentSpeech(clean, {});
    ASSERT_EQ(expected.size(), 2u);
    const auto segments = vad.manager->segmentSpeech(damaged, {});
    ASSERT_EQ(segments.size(), expected.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        // Exact equality: the damaged chunk must not change any state carried to later chunks.
        EXPECT_DOUBLE_EQ(segments[i].startTime, expected[i].startTime);
        EXPECT_DOUBLE_EQ(segments[i].endTime, expected[i].endTime);
    }

    // Streaming chunk by chunk: the same events at the same places.
    const auto events = [&](const std::vector<float>& audio) {
        std::vector<std::pair<VadStreamEvent::Kind, int64_t>> found;
        auto state = VadManager::makeStreamState();
        // Steps through whole 4096-sample chunks; both recordings are whole multiples of 4096.
        for (size_t at = 0; at < audio.size(); at += 4096) {
            const auto result = vad.manager->processStreamingChunk(std::span(audio).subspan(at, 4096), state, {},
                                                                   false, 3);
            // Even the chunk holding the NaN and infinity must yield a finite probability.
            EXPECT_TRUE(std::isfinite(result.probability));
            if (result.event) found.emplace_back(result.event->kind, result.event->sampleIndex);
            // The returned state has to be fed into the next call; this is how model state carries
            // across chunks.
            state = result.state;
        }
        return found;
    };
    const auto cleanEvents = events(clean);
    EXPECT_EQ(cleanEvents.size(), 4u);
    EXPECT_EQ(events(damaged), cleanEvents);
}

TEST(VadSegmentationTest, ABurstOfHugeFiniteSamplesLeavesTheLaterSpeechAsInTheCleanRecording) {
    // 1e30 is finite, but it can overflow the model's state (here its square does): such a state is
    // not carried, so the chunks after the burst's read as in the clean recording.
    testing::ToneVad vad({.stateFollowsAudio = true});
    // The clean recording gives three segments and six stream events.
    const auto clean = toneChunks(runs({{0.1f, 3}, {0.9f, 6}, {0.1f, 6}, {0.9f, 6}, {0.1f, 6}, {0.9f, 6}, {0.1f, 6}}));
    auto damaged = clean;
    // The burst sits in chunk 1 again, inside the leading silence. 1e30 squared is beyond the
    // float range.
    std::fill_n(damaged.begin() + 5000, 100, 1e30f);

    // Whole recording: every state is finite, and every chunk after the burst's reads as in the
    // clean recording.
    const auto finite = [](const VadState& state) {
        const auto isFinite = [](float value) { return std::isfinite(value); };
        return std::all_of(state.hiddenState.begin(), state.hiddenState.end(), isFinite) &&
               std::all_of(state.cellState.begin(), state.cellState.end(), isFinite);
    };
    const auto cleanResults = vad.manager->process(std::span<const float>(clean));
    const auto results = vad.manager->process(std::span<const float>(damaged));
    ASSERT_EQ(results.size(), cleanResults.size());
    std::vector<size_t> nonFinite;
    std::vector<float> probabilities, cleanProbabilities;
    for (size_t i = 0; i < results.size(); ++i) {
        // States are checked for every chunk, the burst's included. Probabilities are compared
        // only from chunk 2 on, which leaves out the burst's own chunk 1.
        if (!finite(results[i].outputState)) nonFinite.push_back(i);
        if (i < 2) continue;
        probabilities.push_back(results[i].probability);
        cleanProbabilities.push_back(cleanResults[i].probability);
    }
    EXPECT_EQ(nonFinite, std::vector<size_t>{});
    // Float vectors are compared exactly: chunks after the burst must read bit for bit as in the
    // clean run.
    EXPECT_EQ(probabilities, cleanProbabilities);
    // The burst may read as speech and start the first segment early; the first segment's end and
    // every later segment are the clean recording's.
    const auto edgesAfterFirstStart = [](const std::vector<VadSegment>& segments) {
        std::vector<double> edges;
        for (size_t i = 0; i < segments.size(); ++i) {
            // The first segment's start is left out because the burst may pull it earlier.
            if (i > 0) edges.push_back(segments[i].startTime);
            edges.push_back(segments[i].endTime);
        }
        return edges;
    };
    const auto expected = vad.manager->segmentSpeech(clean, {});
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(edgesAfterFirstStart(vad.manager->segmentSpeech(damaged, {})), edgesAfterFirstStart(expected));

    // Streaming chunk by chunk: the same events after the first start.
    const auto events = [&](const std::vector<float>& audio) {
        std::vector<std::pair<VadStreamEvent::Kind, int64_t>> found;
        auto state = VadManager::makeStreamState();
        for (size_t at = 0; at < audio.size(); at += 4096) {
            const auto result = vad.manager->processStreamingChunk(std::span(audio).subspan(at, 4096), state, {},
                                                                   false, 3);
            if (result.event) found.emplace_back(result.event->kind, result.event->sampleIndex);
            state = result.state;
        }
        return found;
    };
    auto cleanEvents = events(clean);
    ASSERT_EQ(cleanEvents.size(), 6u);
    auto damagedEvents = events(damaged);
    ASSERT_FALSE(damagedEvents.empty());
    // The burst may move the first start, but the first event must still be a start; dropping it
    // from both lists lets the rest be compared.
    EXPECT_EQ(damagedEvents.front().first, VadStreamEvent::Kind::speechStart);
    damagedEvents.erase(damagedEvents.begin());
    cleanEvents.erase(cleanEvents.begin());
    EXPECT_EQ(damagedEvents, cleanEvents);

    // However it came about, a state that comes back non-finite is not handed on: the next chunk
    // starts from the initial state, as at the start of a stream. A finite one is carried.
    auto broken = VadState::initial();
    // An otherwise initial state with one infinite cell value.
    broken.cellState[7] = std::numeric_limits<float>::infinity();
    const auto chunk = std::span(clean).first(4096);
    EXPECT_TRUE(vad.manager->processChunk(chunk, broken).outputState == VadState::initial());
    VadStreamState stream;
    stream.modelState = broken;
    EXPECT_TRUE(vad.manager->processStreamingChunk(chunk, stream, {}, false, 3).state.modelState ==
                VadState::initial());
    // Chunk 1 fed with the clean run's finite chunk-0 state reproduces the clean run's chunk-1
    // state, so a finite state is carried as is.
    EXPECT_TRUE(vad.manager->processChunk(std::span(clean).subspan(4096, 4096), cleanResults[0].outputState)
                    .outputState == cleanResults[1].outputState);
}

TEST(VadSegmentationTest, ANegativeThresholdSetsBothThresholds) {
    // With 0.5 the speech threshold is 0.65: chunks at 0.75 are speech, 0.55 keeps the state.
    VadSegmentationConfig config;
    config.negativeThreshold = 0.5f;
    VadManager manager(VadConfig{}, std::shared_ptr<platform::ml::MLModel>());
    // Speech starts at chunk 2, at 2 × 0.256 − 0.1 = 0.412. The 0.55 chunks stay above 0.5, so
    // speech lasts through chunk 13 and ends at 14 × 0.256 + 0.1 = 3.684. The 0.75 chunks count as
    // speech even though resultsOf flagged them false.
    expectSegments(manager.segmentSpeech(resultsOf(runs({{0.1f, 2}, {0.75f, 4}, {0.55f, 8}, {0.1f, 4}})), 18 * 4096,
                                         config),
                   {{0.412, 3.684}});
}

// ---- Streaming ----

struct StreamStep {
    // Every table entry sets the kind; an entry exists only for chunks that must raise an event.
    std::optional<VadStreamEvent::Kind> kind;
    int64_t sampleIndex = 0;
};

TEST(VadStreamingTest, EventsOfToneChunks) {
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        /// chunk index -> event
        std::vector<std::pair<size_t, StreamStep>> events;
    };
    using enum VadStreamEvent::Kind;
    // Sample indices include the padding, 0.1 s = 1600 samples. A start at chunk 1 is 4096 − 1600
    // = 2496, and a start at chunk 2 is 8192 − 1600 = 6592. Speech through chunk 4 ends at 5 ×
    // 4096 + 1600 = 22080. Speech in chunk 0 alone ends at 4096 + 1600 = 5696, even though that
    // end event only comes on chunk 12.
    const Case cases[] = {
        {"start after silence", {0.1f, 0.9f}, {{1, {speechStart, 2496}}}},
        {"start at the very beginning", {0.9f}, {{0, {speechStart, 0}}}},
        {"end on the fourth silent chunk",
         runs({{0.1f, 2}, {0.9f, 3}, {0.1f, 4}}),
         {{2, {speechStart, 6592}}, {8, {speechEnd, 22080}}}},
        {"chunks between the thresholds keep the silence pending",
         runs({{0.9f, 1}, {0.1f, 1}, {0.75f, 10}, {0.1f, 1}}),
         {{0, {speechStart, 0}}, {12, {speechEnd, 5696}}}},
        {"speech cancels the pending silence", runs({{0.1f, 2}, {0.9f, 1}, {0.1f, 2}}), {{2, {speechStart, 6592}}}},
    };
    testing::ToneVad vad;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = VadManager::makeStreamState();
        const auto audio = toneChunks(c.probabilities);
        for (size_t i = 0; i < c.probabilities.size(); ++i) {
            const auto result = vad.manager->processStreamingChunk(std::span(audio).subspan(i * 4096, 4096), state,
                                                                   {}, true, 3);
            // The tone model reads each chunk back to within 1e-5 of its intended probability.
            EXPECT_NEAR(result.probability, c.probabilities[i], 1e-5);
            const auto expected = std::find_if(c.events.begin(), c.events.end(),
                                               [&](const auto& event) { return event.first == i; });
            if (expected == c.events.end()) {
                EXPECT_FALSE(result.event) << "chunk " << i;
            } else {
                ASSERT_TRUE(result.event) << "chunk " << i;
                EXPECT_EQ(result.event->kind, expected->second.kind);
                EXPECT_EQ(result.event->sampleIndex, expected->second.sampleIndex);
                // With times on and 3 as the last argument, the time is the sample index in
                // milliseconds at 16 kHz, rounded to a whole millisecond: 2496 gives 0.156 s.
                EXPECT_NEAR(*result.event->time, std::round(expected->second.sampleIndex / 16.0) / 1000.0, 1e-12);
            }
            // This tone model puts the number of chunks processed into its first hidden value, so
            // i + 1 shows the state was carried through every call.
            EXPECT_EQ(result.state.modelState.hiddenState[0], static_cast<float>(i + 1));  // carried
            state = result.state;
        }
    }
}

TEST(VadStreamingTest, TimesPositionsAndSaturatedSettings) {
    testing::ToneVad vad;
    const auto audio = toneChunks({0.1f, 0.9f});
    // A default-constructed stream state is passed where the other tests use makeStreamState().
    const auto first = vad.manager->processStreamingChunk(std::span(audio).first(4096), {}, {}, false, 3);
    const auto coarse =
        vad.manager->processStreamingChunk(std::span(audio).subspan(4096), first.state, {}, true, 1);
    ASSERT_TRUE(coarse.event);
    // The start at sample 2496 would be 0.156 s; with 1 as the last argument it is rounded to one
    // decimal, 0.2.
    EXPECT_EQ(*coarse.event->time, 0.2);
    const auto none = vad.manager->processStreamingChunk(std::span(audio).subspan(4096), first.state, {}, false, 1);
    // With times off the start event still arrives, but it carries no time.
    EXPECT_FALSE(none.event->time);

    // Positions count real lengths.
    auto state = VadManager::makeStreamState();
    // Chunks of any length are accepted, and processedSamples adds their real sizes: 4096 + 1000 +
    // 8000 = 13096.
    for (const size_t length : {4096u, 1000u, 8000u}) {
        std::vector<float> chunk(length, 0.0f);
        state = vad.manager->processStreamingChunk(chunk, state, {}, false, 2).state;
    }
    EXPECT_EQ(state.processedSamples, 13096);

    // Huge padding and a NaN silence saturate: the start clamps to 0, silence ends at once.
    VadSegmentationConfig extreme;
    extreme.speechPadding = 1e300;
    extreme.minSilenceDuration = std::numeric_limits<double>::quiet_NaN();
    const auto speech = toneChunks({0.9f, 0.1f});
    const auto started = vad.manager->processStreamingChunk(std::span(speech).first(4096), {}, extreme, false, 2);
    ASSERT_TRUE(started.event);
    // The start, 0 minus a huge padding, saturates at 0 rather than going negative.
    EXPECT_EQ(started.event->sampleIndex, 0);
    const auto ended = vad.manager->processStreamingChunk(std::span(speech).subspan(4096), started.state, extreme, false, 2);
    ASSERT_TRUE(ended.event);
    EXPECT_TRUE(ended.event->isEnd());
    // The NaN silence ends speech on the first silent chunk, and the huge padding saturates the
    // end position to this value rather than overflowing.
    EXPECT_EQ(ended.event->sampleIndex, std::numeric_limits<int64_t>::max() - 4096);
}

}  // namespace
}  // namespace tessaphone
