/*
 * Covers the text side of sliding-window transcription. SlidingWindowTranscript keeps a confirmed
 * and a volatile text: apply moves them window by window, and removeRedecoded trims a word off
 * their end. SlidingWindowTokenStream holds tokens with one frame timestamp each. Static helpers
 * of SlidingWindowAsrManager decide confirmation, pick the rendered last word and shift window
 * frames to stream frames. Each test is a table, so the boundary cases sit beside the ordinary
 * ones.
 */
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTokenStream.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTranscript.hpp"

namespace tessaphone {
namespace {

TEST(SlidingWindowTranscriptTest, WindowsMoveTheConfirmedAndVolatileTexts) {
    struct Step {
        std::string text;
        bool confirmed;
        std::string expectedConfirmed;
        std::string expectedVolatile;
    };
    // In these cases an unconfirmed window's text is appended to the volatile text with a space. A
    // confirmed window first moves the whole volatile text onto the confirmed text and then
    // becomes the new volatile text. An empty unconfirmed window changes nothing.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"promotion",
         {{"a b", false, "", "a b"}, {"c", false, "", "a b c"}, {"d", true, "a b c", "d"}, {"e", false, "a b c", "d e"}}},
        {"confirmed with nothing volatile", {{"x", true, "", "x"}, {"y", true, "x", "y"}}},
        {"confirmed empty window", {{"x", false, "", "x"}, {"", true, "x", ""}}},
        {"unconfirmed empty window", {{"x", false, "", "x"}, {"", false, "", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlidingWindowTranscript transcript;
        for (const auto& step : c.steps) {
            transcript.apply(step.text, step.confirmed);
            EXPECT_EQ(transcript.confirmed, step.expectedConfirmed) << step.text;
            EXPECT_EQ(transcript.volatileText, step.expectedVolatile) << step.text;
        }
    }
    // joined puts one space between the two parts and drops an empty part, so the result never
    // starts or ends with a space.
    EXPECT_EQ((SlidingWindowTranscript{"a b", "c"}).joined(), "a b c");
    EXPECT_EQ((SlidingWindowTranscript{"", "c"}).joined(), "c");
    EXPECT_EQ((SlidingWindowTranscript{"a", ""}).joined(), "a");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("", ""), "");
}

TEST(SlidingWindowTranscriptTest, RedecodedTextLeavesTheEndOfOneTextOnce) {
    // Only whole words match: "stations" at the end of the volatile text is not "station", so the
    // word comes off the confirmed text instead. When both texts end with the word, only the
    // volatile one loses it. When rendered is given, the rendered word is looked for ("color" for
    // a redecoded "colour"). The space before a removed word goes too, and multi-byte UTF-8
    // sequences stay whole.
    const struct {
        const char* name;
        SlidingWindowTranscript before;
        std::string redecoded;
        std::optional<std::string> rendered;
        SlidingWindowTranscript after;
    } cases[] = {
        {"volatile ends with it", {"", "we met at the station"}, "station", std::nullopt, {"", "we met at the"}},
        {"volatile is it", {"", "station"}, "station", std::nullopt, {"", ""}},
        {"not a whole word: the confirmed text instead", {"go to station", "the stations"}, "station", std::nullopt,
         {"go to", "the stations"}},
        {"confirmed is it", {"station", "x"}, "station", std::nullopt, {"", "x"}},
        {"nowhere", {"a b", "c d"}, "station", std::nullopt, {"a b", "c d"}},
        {"the rendered last word", {"", "we love color"}, "colour", "color", {"", "we love"}},
        {"only one removal", {"the end", "the end"}, "end", "end", {"the end", "the"}},
        {"characters, not bytes", {"", "caf\xC3\xA9 na\xC3\xAFve"}, "na\xC3\xAFve", std::nullopt, {"", "caf\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transcript = c.before;
        // The expected return is true exactly when the after-state differs from the before-state,
        // so the flag reports whether any text changed.
        EXPECT_EQ(transcript.removeRedecoded(c.redecoded, c.rendered), !(c.after == c.before));
        EXPECT_EQ(transcript.confirmed, c.after.confirmed);
        EXPECT_EQ(transcript.volatileText, c.after.volatileText);
    }
}

TEST(SlidingWindowTranscriptTest, RenderedLastWordFollowsTheAppliedReplacement) {
    using Result = VocabularyRescorer::RescoringResult;
    // Builds a RescoringResult from the original word, the replacement word and whether it is
    // applied.
    const auto replacement = [](std::string original, std::optional<std::string> word, bool apply) {
        Result result;
        result.originalWord = std::move(original);
        result.replacementWord = std::move(word);
        result.shouldReplace = apply;
        return result;
    };
    // The raw last word "colour," matches the original "Colour" once case and punctuation are
    // ignored. Only an applied replacement with a non-empty word is returned, and when several
    // match, the last one is returned. Otherwise the result is the rendered text's last word, with
    // extra spaces ignored. A raw text of only spaces, or an empty rendered text, gives no word.
    const struct {
        const char* name;
        std::string raw;
        std::string rendered;
        std::vector<Result> replacements;
        std::optional<std::string> expected;
    } cases[] = {
        {"replaced, compared without case and punctuation", "we love colour,", "we love color, indeed",
         {replacement("Colour", "color", true)}, "color"},
        {"empty replacement word", "we love colour,", "we love color, indeed", {replacement("Colour", "", true)},
         "indeed"},
        {"not applied", "we love colour,", "we love color, indeed", {replacement("Colour", "color", false)},
         "indeed"},
        {"the last matching one wins", "a b", "a c", {replacement("b", "x", true), replacement("B", "y", true)}, "y"},
        {"no replacement", "  a  b ", "c  d  ", {}, "d"},
        {"decoder text of spaces", "   ", "something", {}, std::nullopt},
        {"empty final text", "a", "", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord(c.raw, c.rendered, c.replacements), c.expected) << c.name;
}

TEST(SlidingWindowTokenStreamTest, SeamsTakeTokensBackAndWindowsAppendWithTheirFrames) {
    const SlidingWindowTokenStream ten{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    // takeBack removes and returns the last `dropped` tokens only for counts from 1 to size - 1.
    // Counts of 0, negative counts and counts of 10 or more return nothing and leave all ten
    // tokens.
    const struct {
        int64_t dropped;
        std::vector<int64_t> taken;
        size_t remaining;
    } cases[] = {{2, {9, 10}, 8}, {0, {}, 10}, {-1, {}, 10}, {10, {}, 10}, {11, {}, 10}, {9, {2, 3, 4, 5, 6, 7, 8, 9, 10}, 1}};
    for (const auto& c : cases) {
        auto stream = ten;
        EXPECT_EQ(stream.takeBack(c.dropped), c.taken) << c.dropped;
        EXPECT_EQ(stream.tokens.size(), c.remaining) << c.dropped;
        EXPECT_EQ(stream.timestamps.size(), c.remaining) << c.dropped;
    }
    // Fewer timestamps than tokens: only the ones there are go.
    SlidingWindowTokenStream ragged{{1, 2, 3}, {0}};
    EXPECT_EQ(ragged.takeBack(2), (std::vector<int64_t>{2, 3}));
    EXPECT_TRUE(ragged.timestamps.empty());

    SlidingWindowTokenStream stream;
    // Each appended token gets exactly one timestamp: missing ones are padded with -1 and surplus
    // ones are dropped, so {6} with {20, 21} keeps only 20.
    stream.append({1, 2, 3, 4, 5}, {10, 11, 12});
    EXPECT_EQ(stream.timestamps, (std::vector<int64_t>{10, 11, 12, -1, -1}));
    stream.append({6}, {20, 21});
    EXPECT_EQ(stream.tokens, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(stream.timestamps, (std::vector<int64_t>{10, 11, 12, -1, -1, 20}));
}

TEST(SlidingWindowTranscriptTest, ConfirmationNeedsContextAndConfidenceBothInclusive) {
    const auto config = [](double threshold) {
        return SlidingWindowAsrConfig(11, 1, 2, 2, 10.0, threshold, std::nullopt, std::nullopt);
    };
    // 160000 samples is 10 s at 16 kHz, and one sample fewer fails even at 0.99 confidence.
    // Confidence passes when equal to the threshold: 0.75 is exact in float, but 0.7f widened to
    // double is slightly below 0.7.
    const struct {
        const char* name;
        double threshold;
        int64_t received;
        float confidence;
        bool confirmed;
    } cases[] = {
        {"both at their limits", 0.75, 160000, 0.75f, true},
        {"one sample short", 0.75, 159999, 0.99f, false},
        {"0.7 as a 32-bit float is below 0.7", 0.7, 320000, 0.7f, false},
        {"above", 0.7, 320000, 0.71f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlidingWindowAsrManager::shouldConfirm(config(c.threshold), c.received, c.confidence), c.confirmed)
            << c.name;
}

TEST(SlidingWindowTranscriptTest, WindowFramesBecomeStreamFrames) {
    // The sample offset is divided by 1280 and rounded down: 144000 / 1280 = 112.5 gives 112, so
    // frames 0, 5 and 9 become 112, 117 and 121. An offset of 1279 adds nothing.
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({0, 5, 9}, 144000), (std::vector<int64_t>{112, 117, 121}));
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({3}, 1279), (std::vector<int64_t>{3}));
    EXPECT_TRUE(SlidingWindowAsrManager::applyGlobalFrameOffset({}, 144000).empty());
}

}  // namespace
}  // namespace tessaphone
