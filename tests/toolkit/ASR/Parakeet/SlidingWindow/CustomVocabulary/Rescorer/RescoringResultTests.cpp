/*
 * Checks how RescoringResult maps to and from JSON through nlohmann::json. Writing names the six
 * fields in a fixed order and leaves out an empty optional, and reading the output back gives an
 * equal value. On reading, a null optional becomes empty, while a missing required key or a
 * wrongly typed value throws.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace tessaphone {
namespace {

using RescoringResult = VocabularyRescorer::RescoringResult;

TEST(RescoringResultTest, JsonWritesOptionalsOnlyWhenPresent) {
    const RescoringResult replaced{"vest", 0.25f, "Vesk", 0.75f, true, "closer match"};
    // ordered_json keeps the order the keys are written in, where plain json would sort them. 0.25
    // and 0.75 are exact in binary, so the dump prints them as they are.
    EXPECT_EQ(nlohmann::ordered_json(replaced).dump(),
              R"({"originalWord":"vest","originalScore":0.25,"replacementWord":"Vesk",)"
              R"("replacementScore":0.75,"shouldReplace":true,"reason":"closer match"})");
    EXPECT_EQ(nlohmann::json(replaced).get<RescoringResult>(), replaced);

    const RescoringResult kept{"cat", 0.5f, std::nullopt, std::nullopt, false, "no candidate"};
    EXPECT_EQ(nlohmann::ordered_json(kept).dump(),
              R"({"originalWord":"cat","originalScore":0.5,"shouldReplace":false,"reason":"no candidate"})");
    EXPECT_EQ(nlohmann::json(kept).get<RescoringResult>(), kept);
}

TEST(RescoringResultTest, ReadingNullOptionalsAndRequiredKeys) {
    const auto json = nlohmann::json::parse(
        R"({"originalWord":"a","originalScore":1,"replacementWord":null,"replacementScore":null,)"
        R"("shouldReplace":false,"reason":"r"})");
    const auto result = json.get<RescoringResult>();
    EXPECT_FALSE(result.replacementWord.has_value());
    EXPECT_FALSE(result.replacementScore.has_value());
    // Each pass copies the parsed object and removes one required key, so every key is checked on
    // its own.
    for (const char* key : {"originalWord", "originalScore", "shouldReplace", "reason"}) {
        auto partial = json;
        partial.erase(key);
        EXPECT_THROW(partial.get<RescoringResult>(), nlohmann::json::exception) << key;
    }
    auto mistyped = json;
    mistyped["originalScore"] = true;
    EXPECT_THROW(mistyped.get<RescoringResult>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace tessaphone
