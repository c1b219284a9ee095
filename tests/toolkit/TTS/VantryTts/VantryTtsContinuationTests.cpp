/*
 * Exercises the pure helpers behind continuation synthesis: splitting a token sequence into
 * balanced spans, deciding how many pauses each span may hold, finding speech runs and pauses in
 * 48 kHz audio, sizing the prompt buffer, and joining spans with a crossfade. Two helpers build
 * inputs: one reduces span lists to their sizes, and the other makes silent audio with alternating
 * ±0.5 bursts at given millisecond windows. Every expectation is a fixed number, so the tests pin
 * exact rounding and boundary behaviour.
 */
#include <gtest/gtest.h>

#include "toolkit/TTS/VantryTts/VantryTtsContinuation.hpp"

namespace tessaphone {
namespace {

namespace VC = VantryTtsContinuation;

// Reduces spans to their sizes so that chunking results compare as short vectors.
std::vector<std::size_t> lengths(const std::vector<std::vector<int64_t>>& spans) {
    std::vector<std::size_t> result;
    for (const auto& span : spans) result.push_back(span.size());
    return result;
}

// Builds totalMs of silence at 48 samples per ms, then fills each (start, length) window given in
// ms; for example, {{100, 40}} over 300 ms gives 14400 samples, of which indexes 4800 to 6719 are
// nonzero. Callers keep every window within totalMs.
std::vector<float> bursts(const std::vector<std::pair<int64_t, int64_t>>& burstsMs, int64_t totalMs) {
    std::vector<float> samples(static_cast<std::size_t>(totalMs * 48), 0.0f);
    for (const auto& [start, length] : burstsMs) {
        // Samples alternate by index parity, so each burst has a steady nonzero level and no
        // constant offset.
        for (int64_t i = start * 48; i < (start + length) * 48; ++i) samples[static_cast<std::size_t>(i)] = (i % 2) ? 0.5f : -0.5f;
    }
    return samples;
}

TEST(VantryTtsContinuationTest, SpanPlan) {
    // The results are pinned: raising the second argument from 50 to 200 lowers the cap from 58 to
    // 55, halving the third gives 29, a first argument of 0 gives 102, and a very large one
    // bottoms out at 1.
    EXPECT_EQ(VC::maxSpanTokens(400, 50, 1), 58);
    EXPECT_EQ(VC::maxSpanTokens(400, 200, 1), 55);
    EXPECT_EQ(VC::maxSpanTokens(400, 50, 0.5), 29);
    EXPECT_EQ(VC::maxSpanTokens(0, 50, 1), 102);
    EXPECT_EQ(VC::maxSpanTokens(40000, 1, 1), 1);

    std::vector<int64_t> tokens = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Ten tokens with a cap of 4 are split as 3, 4, 3 rather than 4, 4, 2. With {1}, the first
    // span ends at token 1, as spans[0] == {0, 1} shows below, and the rest split as 4 and 4.
    EXPECT_EQ(lengths(VC::chunks(tokens, 4, {})), (std::vector<std::size_t>{3, 4, 3}));
    EXPECT_EQ(lengths(VC::chunks(tokens, 4, {1})), (std::vector<std::size_t>{2, 4, 4}));
    EXPECT_EQ(lengths(VC::chunks(tokens, 10, {})), std::vector<std::size_t>{10});
    // Empty input yields no spans at all, not a single empty span.
    EXPECT_TRUE(VC::chunks({}, 4, {}).empty());
    const auto spans = VC::chunks(tokens, 4, {1});
    EXPECT_EQ(spans[0], (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(spans[2], (std::vector<int64_t>{6, 7, 8, 9}));

    const std::set<int64_t> pause = {10, 11};      // "," and "."
    const std::set<int64_t> boundary = {10, 11, 12};  // and the space
    // Only the comma that sits between word tokens counts here; a trailing period followed by a
    // space does not, and a sequence made only of boundary tokens counts none.
    EXPECT_EQ(VC::expectedPauseCount({1, 10, 2, 11, 12}, pause, boundary), 1);
    EXPECT_EQ(VC::expectedPauseCount({10, 12, 11}, pause, boundary), 0);
    EXPECT_EQ(VC::expectedPauseCount({}, pause, boundary), 0);
    // Trailing boundary tokens are skipped before the last token is checked, so {1, 11, 12, 12}
    // ends with a period, while {1, 12} and {12} do not.
    EXPECT_TRUE(VC::endsWithPausePunctuation({1, 11, 12, 12}, pause, boundary));
    EXPECT_FALSE(VC::endsWithPausePunctuation({1, 12}, pause, boundary));
    EXPECT_FALSE(VC::endsWithPausePunctuation({12}, pause, boundary));

    // In this 10-character string, positions are index over length: the "..." run at index 4
    // counts once, giving 0.4, and "(" at index 7 gives 0.7.
    const auto positions = VC::textPausePositions("Wait...(no");
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_DOUBLE_EQ(positions[0], 0.4);
    EXPECT_DOUBLE_EQ(positions[1], 0.7);
    // A string made only of dots yields no position.
    EXPECT_TRUE(VC::textPausePositions("..").empty());
    // The two guillemets, the two quotes, the two brackets and the trailing ellipsis character
    // each give one position, 7 in all.
    EXPECT_EQ(VC::textPausePositions("«a» \"b\" [c]…").size(), 7u);
    // The spans cover 10 tokens in all: 0.25 lands at token 2.5, inside the first span (0 to 3),
    // and 0.75 at 7.5, inside the third (7 to 10). In the next case 0.99 and the out-of-range 1.5
    // both go to the last span; spans of zero length give zeros.
    EXPECT_EQ(VC::spanPauseAllowances({3, 4, 3}, {0.25, 0.75}), (std::vector<int64_t>{1, 0, 1}));
    EXPECT_EQ(VC::spanPauseAllowances({3, 4, 3}, {0.99, 1.5}), (std::vector<int64_t>{0, 0, 2}));
    EXPECT_EQ(VC::spanPauseAllowances({0, 0}, {0.5}), (std::vector<int64_t>{0, 0}));

    std::vector<float> prompt(300, 1.0f);
    // The buffer is resized to the argument times 256 samples: 300 grows to 512 and the new tail
    // is zero-filled (prompt[400] is 0), then 1 cuts it to 256, and a negative value empties it.
    VC::fitPromptLength(prompt, 2);
    EXPECT_EQ(prompt.size(), 512u);
    EXPECT_EQ(prompt[400], 0.0f);
    VC::fitPromptLength(prompt, 1);
    EXPECT_EQ(prompt.size(), 256u);
    VC::fitPromptLength(prompt, -3);
    EXPECT_TRUE(prompt.empty());
}

TEST(VantryTtsContinuationTest, SpeechRunsAndPauses) {
    // All-zero and empty input give no runs; a 40 ms burst is too short to count as a run, while a
    // 50 ms one is enough.
    EXPECT_TRUE(VC::speechRuns(std::vector<float>(4800, 0.0f), 48000).runs.empty());
    EXPECT_TRUE(VC::speechRuns({}, 48000).runs.empty());
    EXPECT_TRUE(VC::speechRuns(bursts({{100, 40}}, 300), 48000).runs.empty());
    const auto one = VC::speechRuns(bursts({{100, 50}}, 300), 48000);
    // Windows are 480 samples, 10 ms at 48 kHz, so the burst from 100 to 150 ms becomes the run
    // (10, 15) in window units.
    EXPECT_EQ(one.windowSize, 480);
    ASSERT_EQ(one.runs.size(), 1u);
    EXPECT_EQ(one.runs[0], (std::pair<int64_t, int64_t>{10, 15}));
    const auto open = VC::speechRuns(bursts({{200, 100}}, 300), 48000);
    ASSERT_EQ(open.runs.size(), 1u);
    // A burst that lasts to the end of the audio is closed at the final window, 30 for 300 ms.
    EXPECT_EQ(open.runs[0].second, 30);
    // A 70 ms gap between runs (100 to 170 ms) is not a pause, but an 80 ms gap (100 to 180 ms)
    // is; leading silence before the only run never counts.
    EXPECT_EQ(VC::innerPauseCount(VC::speechRuns(bursts({{0, 100}, {170, 100}}, 400), 48000), 48000), 0);
    EXPECT_EQ(VC::innerPauseCount(VC::speechRuns(bursts({{0, 100}, {180, 100}}, 400), 48000), 48000), 1);
    EXPECT_EQ(VC::innerPauseCount(VC::speechRuns(bursts({{100, 100}}, 400), 48000), 48000), 0);
}

TEST(VantryTtsContinuationTest, Crossfades) {
    std::vector<float> destination;
    const std::vector<float> ones(1000, 1.0f);
    // An empty destination has nothing to fade into, so the source is just appended; a count of 0
    // appends nothing.
    VC::appendWithCrossfade(destination, ones.data(), 3, 10);
    EXPECT_EQ(destination, (std::vector<float>{1, 1, 1}));
    VC::appendWithCrossfade(destination, ones.data(), 0, 10);
    EXPECT_EQ(destination.size(), 3u);

    std::vector<float> zeros(500, 0.0f);
    // The requested fade of 1440 samples is cut to the 500 the destination holds. The blend ramps
    // linearly from weight 0 at index 0 to 1 at index 499, so index 250 takes 250/499 of the
    // source, and the remaining 500 source samples are appended after it.
    VC::appendWithCrossfade(zeros, ones.data(), ones.size(), 1440);
    ASSERT_EQ(zeros.size(), 1000u);  // 500 blended, 500 appended
    EXPECT_EQ(zeros[0], 0.0f);
    EXPECT_EQ(zeros[499], 1.0f);
    EXPECT_NEAR(zeros[250], 250.0f / 499.0f, 1e-6);

    std::vector<float> single = {0.0f, 0.0f};
    const std::vector<float> two = {1.0f, 1.0f};
    // A one-sample fade averages the last destination sample with the first source sample (0.5),
    // then appends the remaining source sample.
    VC::appendWithCrossfade(single, two.data(), two.size(), 1);
    EXPECT_EQ(single, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    std::vector<float> none = {0.0f};
    // A fade of 0 is a plain append with no blending.
    VC::appendWithCrossfade(none, two.data(), two.size(), 0);
    EXPECT_EQ(none, (std::vector<float>{0.0f, 1.0f, 1.0f}));
}

}  // namespace
}  // namespace tessaphone
