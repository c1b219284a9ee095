/*
 * Checks how SlidingWindowAudioBuffer cuts a growing sample stream into overlapping windows.
 * Appended audio is offered as regular windows once enough has arrived, each window taken is
 * handed back to advance, and after the input ends a flush covers what is left. The run helper
 * drives that loop with samples whose value equals their own index, so a window's first sample
 * shows which stream position its audio came from even after older samples were trimmed. The tests
 * also pin the trimming counters and check that clear restarts the stream at sample 0.
 */
#include <gtest/gtest.h>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAudioBuffer.hpp"

namespace tessaphone {
namespace {

using Window = SlidingWindowAudioBuffer::Window;

// One cut window, recorded with the received count at the moment it was cut, its first sample (-1
// when it has no audio) and its sample count; the defaulted == lets whole records be compared at
// once.
struct Decoded {
    Window window;
    int64_t receivedWhenCut;
    float firstSample;
    size_t size;
    bool operator==(const Decoded&) const = default;
};

/// Feeds `total` samples (sample i holds the value i) in pieces of `piece`, cutting regular windows as
/// they complete, then flushes; returns every window cut.
std::vector<Decoded> run(SlidingWindowAudioBuffer& buffer, int64_t total, int64_t piece) {
    std::vector<Decoded> decoded;
    for (int64_t start = 0; start < total; start += piece) {
        std::vector<float> samples;
        for (int64_t i = start; i < std::min(total, start + piece); ++i)
            samples.push_back(static_cast<float>(i));
        buffer.append(samples);
        // Every window the latest piece completed is cut before the next piece is appended, so
        // receivedWhenCut tells how much audio each window needed.
        while (const auto window = buffer.nextRegularWindow()) {
            const auto audio = buffer.samples(*window);
            // front() is read only on non-empty audio, which is why an empty window is marked with
            // -1.
            decoded.push_back({*window, buffer.received(), audio.empty() ? -1.0f : audio.front(), audio.size()});
            buffer.advance(*window);
        }
    }
    // This loop runs only after all input is in, and it repeats because one flush can come out as
    // several windows.
    while (const auto window = buffer.nextFlushWindow()) {
        const auto audio = buffer.samples(*window);
        decoded.push_back({*window, buffer.received(), audio.empty() ? -1.0f : audio.front(), audio.size()});
        buffer.advance(*window);
    }
    return decoded;
}

TEST(SlidingWindowAudioBufferTest, WindowsOfTheDefaultGeometry) {
    // With (176000, 32000, 32000), the first regular window ends at 176000 + 32000 = 208000, and
    // the second spans 176000 - 32000 = 144000 to 2 * 176000 + 32000 = 384000. The 30 s flush's
    // third value 128000 is 480000 - 352000, and with exactly 208000 samples the flush's third
    // value is 208000 - 176000 = 32000.
    const struct {
        const char* name;
        int64_t total;
        std::vector<Window> windows;
    } cases[] = {
        {"30 s: two regular windows and the flush reaching back",
         480000,
         {{0, 208000, 176000, false}, {144000, 384000, 176000, false}, {272000, 480000, 128000, true}}},
        {"5 s: only the flush", 80000, {{0, 80000, 80000, true}}},
        {"exactly one window", 208000, {{0, 208000, 176000, false}, {0, 208000, 32000, true}}},
        {"nothing", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlidingWindowAudioBuffer buffer(176000, 32000, 32000);
        const auto decoded = run(buffer, c.total, 16000);
        ASSERT_EQ(decoded.size(), c.windows.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            EXPECT_EQ(decoded[i].window, c.windows[i]) << i;
            // The samples are the window's own, whatever was trimmed before.
            EXPECT_EQ(decoded[i].firstSample, static_cast<float>(c.windows[i].start)) << i;
            EXPECT_EQ(decoded[i].size, static_cast<size_t>(c.windows[i].end - c.windows[i].start)) << i;
        }
    }
}

TEST(SlidingWindowAudioBufferTest, DecodesEachWindowOnceEnoughAudioArrivedAndTrimsBehindIt) {
    SlidingWindowAudioBuffer buffer(176000, 32000, 32000);
    const auto decoded = run(buffer, 24 * 16000, 4000);
    ASSERT_GE(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].receivedWhenCut, 208000);  // 13 s
    EXPECT_EQ(decoded[1].receivedWhenCut, 384000);  // 24 s
    // 144000 / 1280 is 112.5, which integer division truncates to 112.
    EXPECT_EQ(decoded[1].window.start / 1280, 112);

    SlidingWindowAudioBuffer trimmed(176000, 32000, 32000);
    trimmed.append(std::vector<float>(384000, 0.0f));
    for (int i = 0; i < 2; ++i)
        trimmed.advance(*trimmed.nextRegularWindow());
    // Retained samples are received minus bufferStartIndex: 384000 - 144000 = 240000. The next
    // window's center starts after two blocks, at 2 * 176000 = 352000.
    EXPECT_EQ(trimmed.bufferStartIndex(), 144000);
    EXPECT_EQ(trimmed.nextWindowCenterStart(), 352000);
    EXPECT_EQ(trimmed.retainedCount(), 240000);

    // A clear starts again at sample 0.
    trimmed.clear();
    EXPECT_EQ(trimmed.received(), 0);
    EXPECT_FALSE(trimmed.nextFlushWindow());
    trimmed.append(std::vector<float>(1000, 0.0f));
    EXPECT_EQ(trimmed.nextFlushWindow(), (Window{0, 1000, 1000, true}));
}

TEST(SlidingWindowAudioBufferTest, ShortChunksFlushInSeveralWindowsOnlyTheLastMarked) {
    // With the last argument 0, each regular window ends right at its block, at 16000 and then
    // 32000. All 40000 samples arrive in one append, so both regular windows are cut before the
    // flush, and only the flush carries true.
    SlidingWindowAudioBuffer buffer(16000, 8000, 0);
    const auto decoded = run(buffer, 40000, 40000);
    std::vector<Window> windows;
    for (const auto& d : decoded)
        windows.push_back(d.window);
    EXPECT_EQ(windows, (std::vector<Window>{{0, 16000, 16000, false},
                                            {8000, 32000, 16000, false},
                                            {16000, 40000, 8000, true}}));
}

}  // namespace
}  // namespace tessaphone
