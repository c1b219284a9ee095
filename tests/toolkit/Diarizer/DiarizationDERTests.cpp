/*
 * Checks DiarizationDER::compute on worked cases. Segments are laid on a grid of frameStep-second
 * frames, and frames within a collar of reference boundaries are dropped. Hypothesis labels are
 * mapped one-to-one onto reference labels. Confusion, false alarm, miss and total reference speech
 * come out in seconds, with der as their sum over the total, or 0 when there is no reference
 * speech. Steps, collars and times that cannot form a grid throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "toolkit/Diarizer/DiarizationDER.hpp"

namespace tessaphone {
namespace {

using Segments = std::vector<DERSpeakerSegment>;
using Mapping = std::map<std::string, std::string>;

// frameStep and collar are in seconds; mapping goes from hypothesis label to reference label.
struct DERCase {
    const char* name;
    Segments ref;
    Segments hyp;
    double frameStep;
    double collar;
    // Expected seconds.
    double confusion;
    double falseAlarm;
    double miss;
    double total;
    double der;
    Mapping mapping;
};

TEST(DiarizationDERTest, WorkedCases) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Three traced cases. In "two turns", y covers frame 3 while A still speaks, so 1 s of
    // confusion over 6 s gives 1/6. In "a start past half a frame", 0.51 rounds A's start to frame
    // 1, leaving frame 0 as a 1 s false alarm over 1 s of reference, so the DER is 1. In the
    // collar case, 1 s around 0 and 6 drops frames 0 and 5, and y's frames 3 and 4 give 2 s of
    // confusion over 4.
    const std::vector<DERCase> cases = {
        {"identical", {{"A", 0, 2}}, {{"x", 0, 2}}, 1, 0, 0, 0, 0, 2, 0, {{"x", "A"}}},
        {"one reference speaker split in two: the lowest row wins the tie",
         {{"A", 0, 4}}, {{"x", 0, 2}, {"y", 2, 4}}, 1, 0, 2, 0, 0, 4, 0.5, {{"x", "A"}}},
        {"two turns with the change one frame late",
         {{"A", 0, 4}, {"B", 4, 6}}, {{"x", 0, 3}, {"y", 3, 6}}, 1, 0, 1, 0, 0, 6, 1.0 / 6,
         {{"x", "A"}, {"y", "B"}}},
        {"swapped labels of a perfect answer",
         {{"A", 0, 3}, {"B", 3, 6}}, {{"B", 0, 3}, {"A", 3, 6}}, 1, 0, 0, 0, 0, 6, 0, {{"B", "A"}, {"A", "B"}}},
        {"no hypothesis", {{"A", 0, 2}}, {}, 1, 0, 0, 0, 2, 2, 1, {}},
        {"no reference", {}, {{"x", 0, 2}}, 1, 0, 0, 2, 0, 0, 0, {}},
        {"nothing at all", {}, {}, 1, 0, 0, 0, 0, 0, 0, {}},
        {"an empty segment marks nothing but its speaker counts",
         {{"A", 0, 2}}, {{"x", 1.5, 1.5}, {"y", 0, 2}}, 1, 0, 0, 0, 0, 2, 0, {{"y", "A"}}},
        {"a start of half a frame rounds down", {{"A", 0.5, 2}}, {{"x", 0, 2}}, 1, 0, 0, 0, 0, 2, 0, {{"x", "A"}}},
        {"a start past half a frame rounds up", {{"A", 0.51, 2}}, {{"x", 0, 2}}, 1, 0, 0, 1, 0, 1, 1, {{"x", "A"}}},
        {"overlapping reference speech counts per speaker",
         {{"A", 0, 4}, {"B", 2, 4}}, {{"x", 0, 4}}, 1, 0, 0, 0, 2, 6, 2.0 / 6, {{"x", "A"}}},
        {"half-second frames", {{"A", 0, 2}}, {{"x", 0, 1}}, 0.5, 0, 0, 0, 1, 2, 0.5, {{"x", "A"}}},
        {"a collar as wide as the segment leaves nothing scored",
         {{"A", 0, 2}}, {{"x", 0, 2}}, 1, 0.5, 0, 0, 0, 0, 0, {{"x", "A"}}},
        {"a collar spares the frames at reference boundaries",
         {{"A", 0, 6}}, {{"x", 0, 3}, {"y", 3, 6}}, 1, 1, 2, 0, 0, 4, 0.5, {{"x", "A"}}},
        {"hypothesis boundaries make no collar",
         {{"A", 0, 6}}, {{"x", 0, 6}, {"y", 2, 3}}, 1, 1, 0, 1, 0, 4, 0.25, {{"x", "A"}}},
        {"a NaN end is skipped but its speaker still counts",
         {{"A", 0, 2}, {"B", 1, nan}}, {{"x", 0, 2}, {"y", nan, 1}}, 1, 0, 0, 0, 0, 2, 0, {{"x", "A"}}},
        {"an infinite end neither stretches the grid nor marks frames",
         {{"A", 0, 2}}, {{"x", 0, inf}, {"y", -inf, 2}}, 1, 0, 0, 0, 2, 2, 1, {}},
    };
    // The mapping holds only paired labels: the loser of a tie and labels with no marked frames
    // are left out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = DiarizationDER::compute(c.ref, c.hyp, c.frameStep, c.collar);
        EXPECT_DOUBLE_EQ(result.confusion, c.confusion);
        EXPECT_DOUBLE_EQ(result.falseAlarm, c.falseAlarm);
        EXPECT_DOUBLE_EQ(result.miss, c.miss);
        EXPECT_DOUBLE_EQ(result.totalRefSpeech, c.total);
        EXPECT_DOUBLE_EQ(result.der, c.der);
        EXPECT_EQ(result.mapping, c.mapping);
    }
}

TEST(DiarizationDERTest, RefusesStepsCollarsAndTimesThatCannotMakeAGrid) {
    const Segments ref = {{"A", 0, 2}};
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Steps must be positive and finite, and collars nonnegative and finite. 1e30 seconds at 1e-10
    // per frame would need 1e40 frames, beyond a 64-bit count.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"zero step", [&] { DiarizationDER::compute(ref, ref, 0, 0); }},
        {"negative step", [&] { DiarizationDER::compute(ref, ref, -0.01, 0); }},
        {"NaN step", [&] { DiarizationDER::compute(ref, ref, nan, 0); }},
        {"infinite step", [&] { DiarizationDER::compute(ref, ref, inf, 0); }},
        {"negative collar", [&] { DiarizationDER::compute(ref, ref, 0.01, -0.1); }},
        {"NaN collar", [&] { DiarizationDER::compute(ref, ref, 0.01, nan); }},
        {"infinite collar", [&] { DiarizationDER::compute(ref, ref, 0.01, inf); }},
        {"frame count past 64 bits", [] { DiarizationDER::compute(Segments{{"A", 0, 1e30}}, {}, 1e-10, 0); }},
    };
    for (const auto& [name, call] : refused)
        EXPECT_THROW(call(), std::invalid_argument) << name;
}

}  // namespace
}  // namespace tessaphone
