// Speaker records: construction, the bounded history and the current embedding, merging, snapshots
// and the JSON form.

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "platform/sys/Uuid.hpp"
#include "tests/toolkit/Speaker/SpeakerTestSupport.hpp"
#include "toolkit/Speaker/SendableSpeaker.hpp"
#include "toolkit/Speaker/Speaker.hpp"

namespace tessaphone {
namespace {

using testing::axisVector;
using testing::rawAlong;

TEST(SpeakerTest, ConstructionFillsMissingIdNameAndDatesAndNormalises) {
    const Speaker anonymous;
    EXPECT_TRUE(platform::sys::isUuidString(anonymous.id()));
    EXPECT_EQ(anonymous.name, anonymous.id());
    EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
    EXPECT_EQ(anonymous.updateCount, 1);

    // The embedding {3, 4} has length 5, so normalising gives 0.6 and 0.8; the missing name falls
    // back to the id "5".
    const Speaker five("5", std::nullopt, {3, 4});
    EXPECT_EQ(five.name, "5");
    EXPECT_NEAR(five.currentEmbedding[0], 0.6f, 1e-6f);
    EXPECT_NEAR(five.currentEmbedding[1], 0.8f, 1e-6f);

    // Identity is the id alone.
    EXPECT_EQ(Speaker("a", "Ann"), Speaker("a", "Bob"));
    // Equality and std::hash both look at the id alone, so two records with one id and different
    // names count as one key in hashed containers.
    EXPECT_EQ(std::hash<Speaker>()(Speaker("a", "Ann")), std::hash<Speaker>()(Speaker("a", "Bob")));
}

TEST(SpeakerTest, TheHistoryKeepsFiftyAndTheCurrentEmbeddingFollowsIt) {
    Speaker speaker("1", "One", axisVector(0));
    for (int i = 0; i < 50; ++i)
        speaker.addRawEmbedding(rawAlong(static_cast<size_t>(i % 2), 100.0 - i));
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    const auto second = speaker.rawEmbeddings[1].segmentId();
    // The 51st entry pushes out the front entry (an e0), leaving 24 × e0, 25 × e1 and one e2, and
    // the former second entry becomes the front.
    speaker.addRawEmbedding(rawAlong(2, 0));
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId(), second);
    // The mean of 24 e0, 25 e1 and one e2, normalised.
    const float norm = std::sqrt(24.0f * 24 + 25 * 25 + 1);
    // The norm is √1202 ≈ 34.67, so axis 0 should be about 0.692 and axis 2 about 0.029.
    EXPECT_NEAR(speaker.currentEmbedding[0], 24 / norm, 1e-5f);
    EXPECT_NEAR(speaker.currentEmbedding[2], 1 / norm, 1e-5f);

    // Entries of another length than the first one's are left out of the mean.
    Speaker mixed("2", "Two");
    // The first entry fixes the length at 4, so the 5-value e1 entry is skipped; e0 + e1
    // normalised gives √0.5 on each axis.
    mixed.rawEmbeddings = {rawAlong(0, 3, 4), rawAlong(1, 2, 5), rawAlong(1, 1, 4)};
    // Assigning rawEmbeddings directly skips addRawEmbedding, so the mean has to be recalculated
    // explicitly.
    mixed.recalculateMainEmbedding();
    EXPECT_EQ(mixed.currentEmbedding.size(), 4u);
    EXPECT_NEAR(mixed.currentEmbedding[0], std::sqrt(0.5f), 1e-6f);
}

TEST(SpeakerTest, QuietEmbeddingsChangeNothing) {
    Speaker speaker("1", "One", axisVector(0), 2.0f);
    const auto before = speaker.toJSON();
    speaker.addRawEmbedding(RawEmbedding("5A0E6C1A-3A2B-4C5D-9E8F-001122334455", std::vector<float>(256, 0.0f),
                                         std::chrono::system_clock::now()));
    // The constant 0.005 vector has norm only 0.005 × √256 = 0.08; like the all-zero entry, it
    // must leave the record untouched.
    speaker.updateMainEmbedding(3.0f, std::vector<float>(256, 0.005f), platform::sys::makeUuidString(), 0.9f);
    // Comparing the whole JSON covers every serialised field, so the history, count, duration and
    // dates must all stay unchanged.
    EXPECT_EQ(speaker.toJSON(), before);
}

TEST(SpeakerTest, UpdatesBlendTheEmbeddingAndCountEvenWhenLengthsDiffer) {
    Speaker speaker("1", "One", axisVector(0));
    speaker.rawEmbeddings = {rawAlong(0, 10)};
    // The new embedding joins the history before the mean is taken, so the mean is (e0 + e1)/√2,
    // then weighted 0.9 against the new vector's 0.1.
    speaker.updateMainEmbedding(1.5f, axisVector(1), "0B1C2D3E-4F50-4162-8374-8596A7B8C9DA", 0.9f);
    // The history's mean (e0 + e1)/√2 blended 0.9 : 0.1 with e1, normalised.
    const float a = 0.9f * std::sqrt(0.5f), b = 0.9f * std::sqrt(0.5f) + 0.1f;
    // a ≈ 0.636 and b ≈ 0.736, so axis 0 should be about 0.654 after normalising.
    EXPECT_NEAR(speaker.currentEmbedding[0], a / std::hypot(a, b), 1e-5f);
    EXPECT_FLOAT_EQ(speaker.duration, 1.5f);
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), "0B1C2D3E-4F50-4162-8374-8596A7B8C9DA");

    Speaker shorter("2", "Two", axisVector(0, 8));
    // History is empty and the current embedding has 8 values, so the result takes the update's
    // 256 values and is exactly e3.
    shorter.updateMainEmbedding(1.0f, axisVector(3), platform::sys::makeUuidString(), 0.9f);
    ASSERT_EQ(shorter.currentEmbedding.size(), 256u);
    EXPECT_NEAR(shorter.currentEmbedding[3], 1.0f, 1e-6f);
    EXPECT_EQ(shorter.updateCount, 2);
    EXPECT_FLOAT_EQ(shorter.duration, 1.0f);
}

TEST(SpeakerTest, MergingKeepsTheFiftyNewestAndLaterUpdatesEvictTheOldest) {
    Speaker a("a", "A"), b("b", "B");
    for (int i = 0; i < 30; ++i) {
        // a's entries are 200, 198, … 142 s old and b's are 199, … 141 s old, so the merged set
        // interleaves them.
        a.rawEmbeddings.push_back(rawAlong(0, 200.0 - 2 * i));  // even seconds
        b.rawEmbeddings.push_back(rawAlong(1, 199.0 - 2 * i));  // odd seconds
    }
    b.updateCount = 4;
    b.duration = 3;
    a.mergeWith(b, std::string("Merged"));
    // Sixty entries shrink to the fifty newest (141–190 s old) and are sorted newest first; the
    // ten from 191–200 s are dropped.
    ASSERT_EQ(a.rawEmbeddings.size(), 50u);
    for (size_t i = 1; i < a.rawEmbeddings.size(); ++i)
        EXPECT_GT(a.rawEmbeddings[i - 1].timestamp(), a.rawEmbeddings[i].timestamp());
    EXPECT_EQ(a.name, "Merged");
    // The merged count is 1 + 4 = 5, and the duration is 0 + 3 = 3.
    EXPECT_EQ(a.updateCount, 5);
    EXPECT_FLOAT_EQ(a.duration, 3.0f);

    // The history is newest first now: a new entry pushes out the oldest, not the newest.
    const auto newest = a.rawEmbeddings.front().segmentId();
    const auto oldest = a.rawEmbeddings.back().segmentId();
    // In a newest-first history, adding an entry must drop the back entry, the oldest, rather than
    // the front.
    a.addRawEmbedding(rawAlong(2, 0));
    ASSERT_EQ(a.rawEmbeddings.size(), 50u);
    EXPECT_EQ(a.rawEmbeddings.front().segmentId(), newest);
    for (const auto& raw : a.rawEmbeddings)
        EXPECT_NE(raw.segmentId(), oldest);

    // With room for all, the receiving record's entries come first, each group in its order.
    Speaker c("c", "C"), d("d", "D");
    for (int i = 0; i < 20; ++i) {
        c.rawEmbeddings.push_back(rawAlong(0, 10.0 + i));
        d.rawEmbeddings.push_back(rawAlong(1, 100.0 - i));
    }
    const auto firstOfD = d.rawEmbeddings.front().segmentId();
    // With 40 entries there is nothing to trim and no reordering: c's 20 come first, then d's 20,
    // and without a new name c keeps "C".
    c.mergeWith(d);
    ASSERT_EQ(c.rawEmbeddings.size(), 40u);
    EXPECT_EQ(c.rawEmbeddings[20].segmentId(), firstOfD);
    EXPECT_EQ(c.name, "C");
}

TEST(SpeakerTest, RemovingAnEntryRecalculatesOnlyWhenOneWasRemoved) {
    Speaker speaker("1", "One", axisVector(5));
    const auto entry = rawAlong(0, 5);
    speaker.rawEmbeddings = {entry};
    const auto updatedAt = speaker.updatedAt;
    // An unknown id returns nullopt and touches neither the embedding nor updatedAt.
    EXPECT_FALSE(speaker.removeRawEmbedding("00000000-0000-0000-0000-000000000000").has_value());
    EXPECT_EQ(speaker.currentEmbedding, axisVector(5));
    EXPECT_EQ(speaker.updatedAt, updatedAt);
    const auto removed = speaker.removeRawEmbedding(entry.segmentId());
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    // Removing the only entry leaves an empty history, and the current embedding stays e5.
    EXPECT_EQ(speaker.currentEmbedding, axisVector(5));
}

TEST(SendableSpeakerTest, IdsAreTheDecimalValueOrANonNegativeHash) {
    struct Case {
        std::string id;
        std::optional<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"7", 7},
        {"+7", 7},
        {"-3", -3},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"", std::nullopt},
        {"Alice", std::nullopt},
        {"7a", std::nullopt},
        {"+", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) {
        // Only a whole, optionally signed decimal within int64 range is used as the value; empty
        // text, letters, trailing characters, a lone sign and max + 1 all fall back to a hash that
        // is never negative.
        const auto snapshot = toSendable(Speaker(c.id, "n"));
        if (c.expected) {
            EXPECT_EQ(snapshot.id, *c.expected) << c.id;
        } else {
            EXPECT_GE(snapshot.id, 0) << c.id;
        }
    }
    // The hash is stable within a run.
    EXPECT_EQ(toSendable(Speaker("Alice")).id, toSendable(Speaker("Alice")).id);

    // An empty name gives the label "Speaker #<id>"; equality also compares the name, while the
    // hash depends on the id alone.
    const SendableSpeaker seven(7, "", 0, {}, {}, {});
    EXPECT_EQ(seven.label(), "Speaker #7");
    EXPECT_EQ(SendableSpeaker(7, "Eve", 0, {}, {}, {}).label(), "Eve");
    EXPECT_FALSE(seven == SendableSpeaker(7, "Eve", 0, {}, {}, {}));
    EXPECT_EQ(std::hash<SendableSpeaker>()(seven), std::hash<SendableSpeaker>()(SendableSpeaker(7, "Eve", 0, {}, {}, {})));
}

TEST(SpeakerJSONTest, RoundTripsWithTheNineKeysInOrder) {
    Speaker speaker("4", "Four", axisVector(1, 4), 2.5f);
    speaker.createdAt = dateFromReferenceSeconds(0.0);
    speaker.updatedAt = dateFromReferenceSeconds(86400.5);
    // The raw vector {0, 2, 0, 0} is serialised as [0, 1, 0, 0], so it is normalised, and the
    // lower-case segmentId comes out upper-case.
    speaker.rawEmbeddings = {RawEmbedding("5a0e6c1a-3a2b-4c5d-9e8f-001122334455", {0, 2, 0, 0}, speaker.createdAt)};
    speaker.isPermanent = true;
    const auto json = speaker.toJSON();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                              "updateCount", "rawEmbeddings", "isPermanent"}));
    // Dates are written as seconds from the reference date, so one day plus half a second reads
    // 86400.5.
    EXPECT_EQ(json["updatedAt"], 86400.5);
    EXPECT_EQ(json["rawEmbeddings"][0]["segmentId"], "5A0E6C1A-3A2B-4C5D-9E8F-001122334455");
    EXPECT_EQ(json["rawEmbeddings"][0]["embedding"], nlohmann::ordered_json::parse("[0.0, 1.0, 0.0, 0.0]"));

    // Parsing into plain nlohmann::json loses the key order, so fromJSON has to read by key;
    // toJSON then restores the order.
    const auto back = Speaker::fromJSON(nlohmann::json::parse(json.dump()));
    EXPECT_EQ(back.toJSON(), json);
}

TEST(SpeakerJSONTest, ReadsValuesUnchangedAndRequiresEveryKey) {
    Speaker speaker("1", "One", axisVector(0, 2));
    for (int i = 0; i < 80; ++i)
        speaker.rawEmbeddings.push_back(rawAlong(0, i, 2));
    auto json = nlohmann::json::parse(speaker.toJSON().dump());
    json["currentEmbedding"] = {3.0, 4.0};
    // Reading keeps all 80 entries, with no trim to fifty, and the current embedding stays {3, 4},
    // not normalised.
    const auto read = Speaker::fromJSON(json);
    EXPECT_EQ(read.rawEmbeddings.size(), 80u);
    EXPECT_EQ(read.currentEmbedding, (std::vector<float>{3, 4}));
    for (const auto& key : json.items()) {
        auto missing = json;
        missing.erase(key.key());
        EXPECT_THROW(Speaker::fromJSON(missing), std::exception) << key.key();
    }
    auto badUuid = json;
    badUuid["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
    // A malformed segment id is rejected with std::invalid_argument in particular, not merely some
    // exception.
    EXPECT_THROW(Speaker::fromJSON(badUuid), std::invalid_argument);
}

}  // namespace
}  // namespace tessaphone
