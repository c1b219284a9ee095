// The embedding helpers: distance, validation, the assignment rule, blending, averaging and the
// value-level history steps, with their messages.

#include <gtest/gtest.h>

#include <limits>

#include "platform/sys/Uuid.hpp"
#include "tests/toolkit/Speaker/SpeakerTestSupport.hpp"
#include "toolkit/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"

namespace tessaphone {
namespace {

using namespace SpeakerUtilities;
using testing::axisVector;
using testing::rawAlong;
// Inputs for the invalid-value cases.
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

class SpeakerUtilitiesTest : public testing::LoggedTest {};

TEST_F(SpeakerUtilitiesTest, NormalisationAndDistance) {
    // 3-4-5 triangle: dividing by 5 gives 0.6 and 0.8.
    EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_TRUE(VDSPOperations::l2Normalize(std::vector<float>{}).empty());
    // A zero vector comes back unchanged instead of being divided by zero.
    EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));

    struct Case {
        std::vector<float> a, b;
        float distance;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{0.6f, 0.8f}, {0.6f, 0.8f}, 0, ""},
        {{0.6f, 0.8f}, {-0.6f, -0.8f}, 2, ""},
        {{1, 0}, {0, 1}, 1, ""},
        {{2, 0}, {1, 1}, 1 - std::sqrt(0.5f), ""},
        {{1, 2, 3}, {1, 2, 3, 4}, infinity, "Invalid embeddings: a.count=3, b.count=4"},
        {{}, {}, infinity, "Invalid embeddings: a.count=0, b.count=0"},
        {{0, 0}, {1, 0}, infinity, "Zero magnitude embedding detected"},
        {{nan, 0}, {1, 0}, infinity, "Zero magnitude embedding detected"},
    };
    // Failing inputs give an infinite distance and log their reason; NaN is reported under the
    // zero-magnitude message.
    for (const auto& c : cases) {
        const float distance = cosineDistance(c.a, c.b);
        if (std::isinf(c.distance)) {
            EXPECT_TRUE(std::isinf(distance));
        } else {
            EXPECT_NEAR(distance, c.distance, 1e-6f);
        }
        if (!c.message.empty()) {
            EXPECT_TRUE(logged(c.message)) << c.message;
        }
    }
}

TEST_F(SpeakerUtilitiesTest, ValidationNamesTheFirstFailure) {
    struct Case {
        std::vector<float> embedding;
        bool valid;
        std::string message;
    };
    // {1, NaN} fails the magnitude check before the NaN/Inf check, while {1, ∞} passes it and
    // fails the second; √0.02 ≈ 0.0707 is below 0.1, √0.02 doubled is about 0.141 and passes.
    const std::vector<Case> cases = {
        {{0.05f, 0.05f}, false, "Low magnitude embedding: 0.07071068"},
        {{1, infinity}, false, "Embedding contains NaN or Inf"},
        {{1, nan}, false, "Low magnitude embedding: nan"},
        {{}, false, "Empty embedding"},
        {{0.1f, 0.1f}, true, ""},
    };
    for (const auto& c : cases) {
        // Minimum magnitude 0.1.
        EXPECT_EQ(validateEmbedding(c.embedding, 0.1f), c.valid);
        if (!c.message.empty()) {
            EXPECT_TRUE(logged(c.message)) << c.message;
        }
    }
}

TEST_F(SpeakerUtilitiesTest, AssignmentRule) {
    struct Case {
        float distance, duration;
        bool assign, update;
        std::string reason;
    };
    // At distance 0.1 assignment is immediate, but an update also needs the longer duration; 0.65
    // is already rejected.
    const std::vector<Case> cases = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.1f, 4.0f, true, true, "Very high confidence match"},
        {0.5f, 0.5f, false, false, "Duration too short"},
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.45f, 4.0f, true, true, "Sufficient confidence and duration"},
        {0.65f, 9.0f, false, false, "Distance too far"},
        {1.5f, 9.0f, false, false, "Distance too far"},
    };
    for (const auto& c : cases) {
        const auto decision = shouldAssignSpeaker(c.distance, c.duration, AssignmentConfig::macOS);
        EXPECT_EQ(decision.shouldAssign, c.assign) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.shouldUpdate, c.update) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.reason, c.reason);
        // Confidence is 1 − distance even past 1, so 1.5 gives −0.5.
        EXPECT_FLOAT_EQ(decision.confidence, 1 - c.distance);
    }
    EXPECT_FLOAT_EQ(AssignmentConfig::iOS.maxDistanceForAssignment, 0.55f);
    EXPECT_FLOAT_EQ(AssignmentConfig::current().maxDistanceForAssignment, 0.65f);
}

TEST_F(SpeakerUtilitiesTest, CreationAndClosestSpeaker) {
    const auto tooShort = validateSpeakerCreation("3", std::nullopt, 2, {}, AssignmentConfig::macOS);
    ASSERT_FALSE(tooShort.isSuccess());
    EXPECT_EQ(tooShort.reason(), "Duration 2.0 < minimum 4.0");
    // The duration check fails first, so the empty embedding is never checked.
    EXPECT_FALSE(logged("Empty embedding"));
    const auto created = validateSpeakerCreation("3", std::nullopt, 5, std::vector<float>{3, 4}, AssignmentConfig::macOS);
    ASSERT_TRUE(created.isSuccess());
    EXPECT_EQ(created.params().name, "Speaker 3");
    // The stored embedding is the normalised input, and the name gains a "Speaker " prefix.
    EXPECT_EQ(created.params().embedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_FALSE(createSpeaker("4", "Dee", 5, std::vector<float>{0.01f}, AssignmentConfig::macOS).has_value());
    EXPECT_TRUE(logged("Failed to create speaker: Invalid embedding: failed quality checks"));

    const std::vector<Speaker> candidates = {Speaker("far", "F", axisVector(3)), Speaker("x", "X", axisVector(0)),
                                             Speaker("y", "Y", axisVector(0))};
    // x and y are both at distance 0; the earlier candidate wins.
    const auto [closest, distance] = findClosestSpeaker(axisVector(0), candidates);
    EXPECT_EQ(closest->id(), "x");
    EXPECT_FLOAT_EQ(distance, 0);
    EXPECT_FALSE(findClosestSpeaker(axisVector(0), {}).first.has_value());
}

TEST_F(SpeakerUtilitiesTest, BlendingAndAveraging) {
    const std::vector<float> current{2, 0}, fresh{0, 3};
    // Weight 1 keeps only the current vector and weight 0 only the fresh one, each normalised: {2,
    // 0} → {1, 0}, {0, 3} → {0, 1}.
    EXPECT_EQ(*updateEmbedding(current, fresh, 1), (std::vector<float>{1, 0}));
    EXPECT_EQ(*updateEmbedding(current, fresh, 0), (std::vector<float>{0, 1}));
    EXPECT_FALSE(updateEmbedding({}, fresh, 0.5f).has_value());
    EXPECT_TRUE(logged("Invalid embeddings for update"));
    // Only {1, 0} and {0, 1} enter the mean, giving {0.5, 0.5}, which normalises to about 0.7071
    // each.
    const auto mean = averageEmbeddings({{1, 0}, {0, 1, 0}, {0, 1}});
    EXPECT_NEAR((*mean)[0], 0.7071f, 1e-4f);
    EXPECT_NEAR((*mean)[1], 0.7071f, 1e-4f);
    EXPECT_FALSE(averageEmbeddings({}).has_value());
}

TEST_F(SpeakerUtilitiesTest, HistorySteps) {
    const auto now = std::chrono::system_clock::now();
    auto one = addRawEmbedding({}, "A", axisVector(0, 4), now, 3);
    ASSERT_EQ(one->updated.size(), 1u);
    EXPECT_FALSE(one->shouldRecalculate);
    const std::vector<RawEmbedding> two = {rawAlong(0, 2, 4), rawAlong(1, 1, 4)};
    // Adding to two entries sets shouldRecalculate; adding the first entry to an empty history did
    // not.
    EXPECT_TRUE(addRawEmbedding(two, "B", axisVector(2, 4), now, 3)->shouldRecalculate);
    const std::vector<RawEmbedding> full = {rawAlong(0, 3, 4), rawAlong(1, 2, 4), rawAlong(2, 1, 4)};
    // At the limit of 3 the oldest entry is dropped, so full[1] moves to the front.
    const auto added = addRawEmbedding(full, "C", axisVector(3, 4), now, 3);
    ASSERT_EQ(added->updated.size(), 3u);
    EXPECT_EQ(added->updated.front().segmentId(), full[1].segmentId());
    EXPECT_FALSE(addRawEmbedding(full, "D", std::vector<float>(4, 0.0f), now, 3).has_value());
    EXPECT_TRUE(logged("Invalid embedding for segment D"));

    const auto removal = removeRawEmbedding({full[0]}, full[0].segmentId());
    EXPECT_TRUE(removal.updated.empty());
    EXPECT_EQ(removal.removed->segmentId(), full[0].segmentId());
    // Nothing is left to recalculate from.
    EXPECT_FALSE(removal.shouldRecalculate);

    std::vector<RawEmbedding> fifty;
    for (int i = 0; i < 50; ++i)
        fifty.push_back(rawAlong(0, 100.0 - i, 4));
    const auto updated = updateSpeakerWithSegment(axisVector(0, 4), fifty, 10, 2, axisVector(1, 4), "S", 0.5f, 1);
    ASSERT_EQ(updated->updatedRawEmbeddings.size(), 50u);
    // The 50-entry history keeps its size by dropping the first entry.
    EXPECT_EQ(updated->updatedRawEmbeddings.front().segmentId(), fifty[1].segmentId());
    // 10 + 2 seconds.
    EXPECT_FLOAT_EQ(updated->updatedDuration, 12);
    // Blending axis 0 and axis 1 at weight 0.5 and normalising gives √0.5 on axis 1.
    EXPECT_NEAR((*updated->updatedMainEmbedding)[1], std::sqrt(0.5f), 1e-6f);
    const auto before = messages().size();
    // With a segment duration of 0.5 instead of 2, nothing is returned and nothing is logged.
    EXPECT_FALSE(updateSpeakerWithSegment(axisVector(0, 4), fifty, 10, 0.5f, axisVector(1, 4), "S", 0.5f, 1));
    EXPECT_EQ(messages().size(), before);

    std::vector<RawEmbedding> a, b;
    for (int i = 0; i < 30; ++i) {
        a.push_back(rawAlong(0, 100.0 - 2 * i, 4));
        b.push_back(rawAlong(1, 99.0 - 2 * i, 4));
    }
    const auto merged = mergeSpeakers(a, 1, b, 2, 50);
    // 30 + 30 entries are cut to the limit of 50.
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front().segmentId(), b.back().segmentId());
    // 1 + 2 seconds.
    EXPECT_FLOAT_EQ(merged.mergedDuration, 3);
    const auto small = mergeSpeakers({a.begin(), a.begin() + 10}, 1, {b.begin(), b.begin() + 10}, 2, 50);
    ASSERT_EQ(small.mergedRaw.size(), 20u);
    // Under the limit, a's 10 entries come first and b's follow.
    EXPECT_EQ(small.mergedRaw[10].segmentId(), b[0].segmentId());
    // The merged main embedding of an axis-0 and an axis-1 history has √0.5 on axis 0.
    EXPECT_NEAR((*small.newMainEmbedding)[0], std::sqrt(0.5f), 1e-6f);
}

}  // namespace
}  // namespace tessaphone
