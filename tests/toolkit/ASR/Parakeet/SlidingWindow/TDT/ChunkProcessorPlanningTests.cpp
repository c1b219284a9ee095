/*
 * Checks how ChunkProcessor divides audio into overlapping decoding windows. Tests build a
 * processor over an in-memory sample array with over(), then call chunkLayout for sizes,
 * regularChunkStarts, silenceAlignedChunkStarts or latestPauseCut for where windows begin,
 * planWindows and windowFrames for window bounds, or plan() for the whole sequence. The expected
 * numbers use 1280 samples per frame and 16000 samples per second, so one frame of the alternating
 * ±0.5 signal sums to 1280 × 0.25 = 320. A source that throws on reads shows which calls read
 * samples and that their errors reach the caller.
 */
#include <gtest/gtest.h>
#include <stdexcept>

#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"

namespace tessaphone {
namespace {

using Window = ChunkProcessor::PlannedWindow;
using Start = ChunkProcessor::ChunkStartDecision;
using Frames = ChunkProcessor::WindowFrames;
using Layout = ChunkProcessor::ChunkLayout;

// Sixty seconds at 16000 samples per second, which is 750 frames of 1280 samples.
constexpr int64_t sixtySeconds = 960000;

/// "Speech" of constant energy: ±0.5 alternating, mean square 0.25 over any range.
std::vector<float> speech(int64_t count) {
    std::vector<float> samples(static_cast<size_t>(count));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 2 == 0 ? 0.5f : -0.5f;
    return samples;
}

/// Sets [begin, end) of the samples to `level` times their sign.
void setLevel(std::vector<float>& samples, int64_t begin, int64_t end, float level) {
    for (int64_t i = begin; i < end; ++i) {
        // Each sample keeps its sign, so a level of 0 gives silence and a level a gives mean
        // square a²; for example, 0.2236068 gives 0.05.
        samples[static_cast<size_t>(i)] = samples[static_cast<size_t>(i)] < 0 ? -level : level;
    }
}

// totalSamples is read before the vector is moved into the source, because samples.size() would
// see the moved-from vector afterwards.
ChunkProcessor over(std::vector<float> samples) {
    ChunkProcessor processor;
    processor.totalSamples = static_cast<int64_t>(samples.size());
    processor.sampleSource = std::make_shared<ArrayAudioSampleSource>(std::move(samples));
    return processor;
}

// Used only in failure messages; fields print in aggregate order: index, start, warm-up, context,
// chunk end, audio end, last flag.
std::string describe(const std::vector<Window>& windows) {
    std::string text;
    for (const Window& w : windows) {
        text += "[" + std::to_string(w.index) + " start " + std::to_string(w.start) + " warm " +
                std::to_string(w.warmupSamples) + " ctx " + std::to_string(w.contextSamples) + " chunkEnd " +
                std::to_string(w.chunkEnd) + " audioEnd " + std::to_string(w.audioEnd) +
                (w.isLastChunk ? " last" : "") + "] ";
    }
    return text;
}

std::string describe(const std::vector<Start>& starts) {
    std::string text;
    for (const Start& s : starts) {
        text += "(" + std::to_string(s.start) + (s.useWarmupPrefix ? " warm" : "") +
                (s.pauseCut ? " cut" : "") + ") ";
    }
    return text;
}

// Layout fields are chunk and stride samples, then context and warm-up samples. With context off
// the chunk is 187 frames (239360 samples). Context takes one frame (1280) off both chunk and
// stride. A 2 s overlap is 32000 samples (25 frames), so the stride is 239360 − 32000 = 207360.
// Three warm-up frames are 3 × 1280 = 3840.
TEST(ChunkProcessorPlanningTest, ChunkLayout) {
    struct Case {
        const char* name;
        bool melChunkContext;
        std::optional<AsrModelVersion> version;
        double overlapSeconds;
        int64_t warmupFrames;
        Layout expected;
    };
    // A 10 s overlap asks for 125 frames but is capped at 93, half of 187 rounded down, which
    // leaves a 94-frame stride of 120320. A 1 s overlap is 12.5 frames, truncated to 12 (15360),
    // which gives 239360 − 15360 = 224000.
    const Case cases[] = {
        {"context on", true, AsrModelVersion::v2, 2.0, 0, {238080, 206080, 1280, 0}},
        {"context off", false, AsrModelVersion::v3, 2.0, 0, {239360, 207360, 0, 0}},
        {"warm-up prefix for the v3 family without context",
         false,
         AsrModelVersion::fennic3Clean,
         2.0,
         3,
         {239360, 207360, 0, 3840}},
        {"no warm-up with context", true, AsrModelVersion::v3, 2.0, 3, {238080, 206080, 1280, 0}},
        {"no warm-up outside the v3 family", false, AsrModelVersion::tdtJa, 2.0, 3, {239360, 207360, 0, 0}},
        {"no warm-up without a version", false, std::nullopt, 2.0, 3, {239360, 207360, 0, 0}},
        {"overlap capped at half a window, in whole frames",
         false,
         std::nullopt,
         10.0,
         0,
         {239360, 120320, 0, 0}},
        {"overlap truncated to whole frames", false, std::nullopt, 1.0, 0, {239360, 224000, 0, 0}},
        {"no overlap", false, std::nullopt, 0.0, 0, {239360, 239360, 0, 0}},
        {"a negative overlap counts as none", false, std::nullopt, -3.0, 0, {239360, 239360, 0, 0}},
    };
    for (const Case& c : cases) {
        ChunkProcessor processor;
        processor.overlapSeconds = c.overlapSeconds;
        processor.noMelWarmupPrefixFrames = c.warmupFrames;
        EXPECT_EQ(processor.chunkLayout(c.melChunkContext, c.version), c.expected) << c.name;
    }
    // A context of 300000 samples is wider than the whole chunk, so the chunk and stride bottom
    // out at one frame instead of going to zero or below.
    ChunkProcessor wideContext;
    wideContext.melContextSamples = 300000;
    EXPECT_EQ(wideContext.chunkLayout(true, std::nullopt).chunkSamples, 1280) << "at least one frame";
    EXPECT_EQ(wideContext.chunkLayout(true, std::nullopt).strideSamples, 1280);
}

TEST(ChunkProcessorPlanningTest, SixtySecondPlans) {
    struct Case {
        const char* name;
        bool melChunkContext;
        std::optional<AsrModelVersion> version;
        std::vector<Window> windows;
        std::vector<Frames> frames;
    };
    // With context, 186-frame chunks advance 161 frames (206080). Windows after the first carry
    // one frame of context, and the fifth is clipped at 960000 and marked last.
    const std::vector<Window> contextWindows = {
        {0, 0, 0, 0, 238080, 238080, false},         {1, 206080, 0, 1280, 444160, 444160, false},
        {2, 412160, 0, 1280, 650240, 650240, false}, {3, 618240, 0, 1280, 856320, 856320, false},
        {4, 824320, 0, 1280, 960000, 960000, true},
    };
    // Each frame range is the window's start and end in frames; for example, 206080/1280 = 161 and
    // 444160/1280 = 347.
    const std::vector<Frames> contextFrames = {{0, 186}, {161, 347}, {322, 508}, {483, 669}, {644, 750}};
    std::vector<Window> widenedLast = contextWindows;
    // The widened last window keeps its start at 824320 (frame 644) but takes a 102400-sample
    // (80-frame) warm-up and drops its context. Its frames 564..750 therefore span 186 frames, a
    // full chunk.
    widenedLast[4] = {4, 824320, 102400, 0, 960000, 960000, true};
    std::vector<Frames> widenedFrames = contextFrames;
    widenedFrames[4] = {564, 750};

    // Without context, the last start 829440 (frame 648) takes a 108800-sample (85-frame) warm-up,
    // so frames 563..750 make a full 187-frame chunk. v2 with context forced off leaves that
    // window at frame 648 unwidened.
    const Case cases[] = {
        {"v2 with context: regular starts", true, AsrModelVersion::v2, contextWindows, contextFrames},
        {"the 110M model alike", true, AsrModelVersion::tdtCtc110m, contextWindows, contextFrames},
        {"no model set recorded", true, std::nullopt, contextWindows, contextFrames},
        {"Japanese: the last window widens into a warm-up", true, AsrModelVersion::tdtJa, widenedLast,
         widenedFrames},
        {"v3 with context forced on: the same widening", true, AsrModelVersion::v3, widenedLast,
         widenedFrames},
        {"v3 without context: silence-aligned starts stay on the grid in speech",
         false,
         AsrModelVersion::v3,
         {
             {0, 0, 0, 0, 239360, 239360, false},
             {1, 207360, 0, 0, 446720, 446720, false},
             {2, 414720, 0, 0, 654080, 654080, false},
             {3, 622080, 0, 0, 861440, 861440, false},
             {4, 829440, 108800, 0, 960000, 960000, true},
         },
         {{0, 187}, {162, 349}, {324, 511}, {486, 673}, {563, 750}}},
        {"context forced off for v2: regular starts, no trimming",
         false,
         AsrModelVersion::v2,
         {
             {0, 0, 0, 0, 239360, 239360, false},
             {1, 207360, 0, 0, 446720, 446720, false},
             {2, 414720, 0, 0, 654080, 654080, false},
             {3, 622080, 0, 0, 861440, 861440, false},
             {4, 829440, 0, 0, 960000, 960000, true},
         },
         {{0, 187}, {162, 349}, {324, 511}, {486, 673}, {648, 750}}},
    };
    // One processor serves every case because the model settings are plan() arguments. The
    // constant-energy signal offers no pause, so the starts stay on the stride grid.
    const ChunkProcessor processor = over(speech(sixtySeconds));
    for (const Case& c : cases) {
        const auto plan = processor.plan(c.melChunkContext, c.version, false);
        EXPECT_EQ(plan.windows, c.windows) << c.name << "\n" << describe(plan.windows);
        EXPECT_EQ(plan.frames, c.frames) << c.name;
    }
}

// Zeroing 200000..208000 pulls only the second start back from the grid point 207360 to 202240
// (frame 158), flagged as a pause cut. Later starts return to multiples of 207360, and window 1
// ends a full chunk later, at 202240 + 239360 = 441600.
TEST(ChunkProcessorPlanningTest, SilenceMovesTheFirstBoundary) {
    std::vector<float> samples = speech(sixtySeconds);
    setLevel(samples, 200000, 208000, 0);
    const auto plan = over(samples).plan(false, AsrModelVersion::v3, false);
    EXPECT_EQ(plan.starts, (std::vector<Start>{{0, false, false},
                                               {202240, false, true},
                                               {414720, false, false},
                                               {622080, false, false},
                                               {829440, false, false}}))
        << describe(plan.starts);
    ASSERT_GE(plan.windows.size(), 2u);
    EXPECT_EQ(plan.windows[1], (Window{1, 202240, 0, 0, 441600, 441600, false}));
}

TEST(ChunkProcessorPlanningTest, SilenceAlignedStarts) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool canUseWarmupPrefix;
        std::vector<Start> expected;
    };
    auto withLevel = [](std::vector<float> samples, int64_t begin, int64_t end, float level) {
        setLevel(samples, begin, end, level);
        return samples;
    };
    const std::vector<float> base = speech(400000);
    // Long enough for the end of the window after the first boundary to lie inside the audio.
    const std::vector<float> longer = speech(450000);
    // The quiet runs 190720..193280 and 216320..218880 are frames 149..151 and 169..171; the
    // earlier run's middle frame, 150, gives 192000. For all-zero audio the earliest candidate is
    // 143360, frame 112, which is 50 frames before the grid boundary at frame 162.
    const Case cases[] = {
        {"audio not longer than the stride has one start", speech(207360), false, {{0, false, false}}},
        {"of two equally quiet edges the earlier wins",
         withLevel(withLevel(base, 190720, 193280, 0), 216320, 218880, 0),
         false,
         {{0, false, false}, {192000, false, true}}},
        {"silence over the whole search: the earliest candidate edge",
         std::vector<float>(400000, 0.0f),
         false,
         {{0, false, false}, {143360, false, true}}},
        {"a dip of 20 % of the median is left to the narrow search",
         withLevel(base, 203520, 206080, 0.2236068f),
         false,
         {{0, false, false}, {204800, false, false}}},
        {"a pause with 0.2 s of silence after it refuses the warm-up prefix",
         withLevel(longer, 200000, 208000, 0),
         true,
         {{0, false, false}, {202240, false, true}, {414720, false, false}}},
        {"an early pause between two speech boundaries is given up for the grid",
         withLevel(longer, 200000, 204000, 0),
         true,
         {{0, false, false}, {207360, false, false}, {414720, false, false}}},
        {"an early pause is kept when the next window would end in quiet",
         withLevel(withLevel(longer, 200000, 204000, 0), 432640, 435200, 0),
         true,
         {{0, false, false}, {202240, true, true}, {433920, true, true}}},
        {"a silent tail shorter than 0.2 s counts as speech for the warm-up",
         withLevel(speech(208000), 206000, 208000, 0),
         true,
         {{0, false, false}, {207360, true, true}}},
    };
    // The dip case lowers frames 159..161 to mean square 0.05, 20 % of the 0.25 median, and its
    // start lands on 204800 (frame 160) without the pause-cut flag. The 0.2 s of silence in the
    // case names is 3200 samples.
    for (const Case& c : cases) {
        const ChunkProcessor processor = over(c.samples);
        // Passes the context-off layout directly: a 239360-sample chunk with a 207360-sample
        // stride.
        const auto starts = processor.silenceAlignedChunkStarts(239360, 207360, c.canUseWarmupPrefix, false);
        EXPECT_EQ(starts, c.expected) << c.name << "\n" << describe(starts);
    }
}

TEST(ChunkProcessorPlanningTest, SearchedStartsNeverGoBackwards) {
    // Windows too short to search in: every start falls back to the previous start plus the stride.
    const ChunkProcessor processor = over(speech(10000));
    // In these cases a new start follows while the previous start plus the stride is still below
    // the total. Here 5120 + 2560 = 7680 < 10000 adds 7680, and 7680 + 2560 ≥ 10000 stops the
    // list.
    EXPECT_EQ(processor.silenceAlignedChunkStarts(7680, 2560, false, false),
              (std::vector<Start>{
                  {0, false, false}, {2560, false, false}, {5120, false, false}, {7680, false, false}}));
    // A zero stride cannot advance, so only the start at 0 is returned.
    EXPECT_EQ(processor.silenceAlignedChunkStarts(7680, 0, false, false),
              (std::vector<Start>{{0, false, false}}));
}

TEST(ChunkProcessorPlanningTest, LatestPauseCut) {
    // Frame sums of 0.25 mean square, with quiet frames set to 0.
    auto sums = [](std::initializer_list<std::pair<int, int>> quietFrames, float loud = 320.0f) {
        std::vector<float> values(313, loud);
        for (auto [first, last] : quietFrames) {
            for (int k = first; k <= last; ++k)
                values[static_cast<size_t>(k)] = 0;
        }
        return values;
    };
    struct Case {
        const char* name;
        std::vector<float> sums;
        std::optional<int64_t> expected;
    };
    // 313 sums cover the 400000 samples (312.5 frames). The last five seconds of the 187-frame
    // window begin at 159360 samples, frame 124.5, so the run at 100..110 is too early. A frame
    // sum of 0.01 is an RMS of about 0.0028, under 0.004, whose frame sum would be 0.004² × 1280 ≈
    // 0.0205.
    const Case cases[] = {
        {"three quiet edges: the middle one", sums({{150, 153}}), 152 * 1280},
        {"two quiet edges: no cut", sums({{150, 152}}), std::nullopt},
        {"four quiet edges: the earlier middle", sums({{170, 174}}), 172 * 1280},
        {"the latest run wins", sums({{130, 133}, {170, 175}}), 173 * 1280},
        {"quiet edges only before the last five seconds: no cut", sums({{100, 110}}), std::nullopt},
        {"nothing loud: no cut", std::vector<float>(313, 0.0f), std::nullopt},
        {"faint edges under an RMS of 0.004 are quiet", sums({}, 0.01f), 155 * 1280},
    };
    ChunkProcessor processor;
    processor.totalSamples = 400000;
    for (const Case& c : cases) {
        EXPECT_EQ(processor.latestPauseCut(0, 239360, c.sums), c.expected) << c.name;
    }
    EXPECT_EQ(processor.latestPauseCut(0, 239360, {}), std::nullopt) << "no sums, no candidates";
}

TEST(ChunkProcessorPlanningTest, PauseCutsEndTheWindowBeforeThem) {
    std::vector<float> samples = speech(640000);
    setLevel(samples, 190720, 195840, 0);  // frames 149 to 152 silent: quiet edges 150, 151, 152
    // With true as the third argument, the pause cut inside the first window ends that window's
    // audio at 193280 (edge 151). Its chunkEnd stays at the full 239360, and window 1 begins at
    // the cut.
    const auto plan = over(samples).plan(false, AsrModelVersion::v3, true);
    ASSERT_GE(plan.starts.size(), 2u);
    EXPECT_EQ(plan.starts[1], (Start{151 * 1280, false, true})) << describe(plan.starts);
    ASSERT_GE(plan.windows.size(), 2u);
    EXPECT_EQ(plan.windows[0].audioEnd, 151 * 1280) << describe(plan.windows);
    EXPECT_EQ(plan.windows[0].chunkEnd, 239360);
    EXPECT_EQ(plan.windows[1].start, 151 * 1280);
}

TEST(ChunkProcessorPlanningTest, SpeechEndAndEnergies) {
    std::vector<float> tail = speech(500000);
    setLevel(tail, 400000, 500000, 0);
    struct Case {
        const char* name;
        std::vector<float> samples;
        int64_t speechEnd;
    };
    // The tail from 400000 on is zero, and the reported end, 400160, is a multiple of 160 just
    // past the last loud sample. All-quiet audio returns its full length rather than 0.
    const Case cases[] = {
        {"empty audio", {}, 0},
        {"speech to the end", speech(5000), 5000},
        {"a silent tail ends at the last step holding speech", tail, 400160},
        {"quiet throughout counts as speech to the end", std::vector<float>(5000, 0.0004f), 5000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(over(c.samples).speechEndSamples(), c.speechEnd) << c.name;

    // 1280 × 300 + 100 samples make 300 full frames plus one 100-sample frame, so there are 301
    // sums. Frame 299 lies beyond the first 256-frame read block, and the short frame sums to 100
    // × 0.25 = 25.
    const auto sums = over(speech(1280 * 300 + 100)).frameEnergySums();
    ASSERT_EQ(sums.size(), 301u);
    EXPECT_FLOAT_EQ(sums[0], 320.0f);
    EXPECT_FLOAT_EQ(sums[299], 320.0f) << "across the 256-frame read blocks";
    EXPECT_FLOAT_EQ(sums[300], 25.0f) << "the short last frame";
    EXPECT_TRUE(over({}).frameEnergySums().empty());
}

TEST(ChunkProcessorPlanningTest, WindowPlanEdges) {
    // Empty audio: one regular start, no windows.
    const ChunkProcessor empty = over({});
    // Empty audio still yields a start at 0, but plan builds no window from it.
    EXPECT_EQ(empty.regularChunkStarts(207360), (std::vector<Start>{{0, false, false}}));
    EXPECT_TRUE(empty.plan(true, AsrModelVersion::v2, false).windows.empty());
    EXPECT_TRUE(empty.plan(false, AsrModelVersion::v3, false).windows.empty());

    // Audio not above the stride: one window, never widened.
    const auto shortPlan = over(speech(100000)).plan(false, AsrModelVersion::v3, false);
    // 100000 samples fit within one stride, so the single window ends with the audio and gets no
    // warm-up widening.
    EXPECT_EQ(shortPlan.windows, (std::vector<Window>{{0, 0, 0, 0, 100000, 100000, true}}));

    // Audio shorter than one frame: one window, one frame sum, nothing out of range.
    for (bool latePause : {false, true}) {
        // 500 samples are less than one frame, so the frame range is {0, 0}, because 500/1280
        // rounds down to 0.
        const auto tiny = over(speech(500)).plan(false, AsrModelVersion::v3, latePause);
        EXPECT_EQ(tiny.starts, (std::vector<Start>{{0, false, false}}));
        EXPECT_EQ(tiny.windows, (std::vector<Window>{{0, 0, 0, 0, 500, 500, true}}));
        EXPECT_EQ(tiny.frames, (std::vector<Frames>{{0, 0}}));
    }
    EXPECT_EQ(over(speech(500)).frameEnergySums().size(), 1u);
    EXPECT_EQ(over(std::vector<float>(500, 0.0f)).speechEndSamples(), 500);

    // A last start beyond the end of speech is not planned; the window before it ends the plan.
    std::vector<float> samples = speech(500000);
    // Speech ends at 400160, so the pause-cut start at 401920 (frame 314) lies beyond it and gets
    // no window. Window 1 then ends the plan, keeping its full 446720 end and a false last flag.
    setLevel(samples, 400000, 500000, 0);
    const auto plan = over(samples).plan(false, AsrModelVersion::v3, false);
    EXPECT_EQ(plan.starts,
              (std::vector<Start>{{0, false, false}, {207360, false, false}, {401920, false, true}}))
        << describe(plan.starts);
    EXPECT_EQ(plan.windows, (std::vector<Window>{{0, 0, 0, 0, 239360, 239360, false},
                                                 {1, 207360, 0, 0, 446720, 446720, false}}))
        << describe(plan.windows);

    // Warm-up prefixes from the starts, and no planned window without starts when the audio is empty.
    ChunkProcessor processor = over(speech(500000));
    // The layout chunkLayout gives for v3 without context and three warm-up frames.
    const Layout layout{239360, 207360, 0, 3840};
    const std::vector<Start> starts = {{0, true, false}, {200000, true, true}, {400000, false, false}};
    // Window 1 starts at 200000 with the 3840-sample warm-up. Its end, 435520 = 200000 + 239360 −
    // 3840, keeps warm-up plus chunk at 239360. Window 0 gets no warm-up despite its flag, and
    // window 2 is clipped to 500000 and marked last.
    EXPECT_EQ(processor.planWindows(starts, layout, 500000, false, false),
              (std::vector<Window>{{0, 0, 0, 0, 239360, 239360, false},
                                   {1, 200000, 3840, 0, 435520, 435520, false},
                                   {2, 400000, 0, 0, 500000, 500000, true}}));
    // Frame bounds round down: (200000 − 3840)/1280 = 153.25 gives 153, 435520/1280 gives 340,
    // 400000/1280 gives 312 and 500000/1280 gives 390.
    EXPECT_EQ(ChunkProcessor::windowFrames(processor.planWindows(starts, layout, 500000, false, false)),
              (std::vector<Frames>{{0, 187}, {153, 340}, {312, 390}}));
    // Without starts, windows step by the 207360 stride from 0: 0, 207360 and 414720.
    EXPECT_EQ(processor.planWindows({}, layout, 500000, false, false).size(), 3u) << "stride from 0";
    EXPECT_TRUE(empty.planWindows({}, layout, 0, false, false).empty());
}

TEST(ChunkProcessorPlanningTest, ReadErrorsPassThrough) {
    // Reports a length but throws on every copy, so any call that reads samples fails. The context
    // plan below still gives three windows, from starts 0, 206080 and 412160.
    struct FailingSource final : AudioSampleSource {
        int64_t sampleCount() const override { return 500000; }
        void copySamples(std::span<float>, int64_t, int64_t) const override {
            throw std::runtime_error("disk read failed");
        }
    };
    ChunkProcessor processor;
    processor.totalSamples = 500000;
    processor.sampleSource = std::make_shared<FailingSource>();
    EXPECT_THROW(processor.frameEnergySums(), std::runtime_error);
    EXPECT_THROW(processor.speechEndSamples(), std::runtime_error);
    EXPECT_THROW(processor.silenceAlignedChunkStarts(239360, 207360, true, false), std::runtime_error);
    EXPECT_THROW(processor.plan(false, AsrModelVersion::v3, false), std::runtime_error);
    // Regular planning without trimming reads nothing.
    EXPECT_EQ(processor.plan(true, AsrModelVersion::v2, false).windows.size(), 3u);
}

}  // namespace
}  // namespace tessaphone
