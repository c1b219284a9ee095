/*
 * Covers ASRResult: the unguarded real time factor, the copy made by withRescoring, and conversion
 * to and from nlohmann JSON in both ordered and unordered form. fullResult fills every optional
 * member so that round trips exercise all of them, while other tests build results from the four
 * required values (text, confidence, duration, processingTime). Reading is strict about required
 * keys and their types but accepts unknown keys, null or missing optionals and integers where
 * floats are stored. Non-finite floats are written as null and read back as zero.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

#include "toolkit/ASR/Parakeet/ASRResult.hpp"

namespace tessaphone {
namespace {

// Every optional member is set, and ctcAppliedTerms is present but empty, so a round trip also
// shows that empty and absent are kept apart.
ASRResult fullResult() {
    ASRResult result{"hello world", 0.93f, 2.5, 0.125};
    result.tokenTimings =
        std::vector<TokenTiming>{{" hello", 42, 0.0, 0.32, 0.95f}, {" world", 77, 0.4, 0.8, 0.9f}};
    ASRPerformanceMetrics metrics;
    metrics.preprocessorTime = 0.01;
    metrics.encoderTime = 0.05;
    metrics.decoderTime = 0.06;
    metrics.totalProcessingTime = 0.125;
    metrics.rtfx = 20.0f;
    metrics.peakMemoryMB = 300.5f;
    result.performanceMetrics = metrics;
    result.ctcDetectedTerms = std::vector<std::string>{"Vesk"};
    result.ctcAppliedTerms = std::vector<std::string>{};
    // The two middle fields of a rescoring result are optional; the hand-written file below leaves
    // both out and reads them as nullopt.
    result.ctcReplacements = std::vector<VocabularyRescorer::RescoringResult>{
        {"vest", 0.4f, "Vesk", 0.8f, true, "term scored higher"}};
    return result;
}

// rtfx divides duration by processingTime with no check: 10 / 0.5 gives 20, 10 / 0 gives +infinity
// and 0 / 0 gives NaN.
TEST(ASRResultTest, RealTimeFactorIsUnguarded) {
    EXPECT_FLOAT_EQ((ASRResult{"", 1, 10.0, 0.5}.rtfx()), 20.0f);
    const float infinite = ASRResult{"", 1, 10.0, 0.0}.rtfx();
    EXPECT_TRUE(std::isinf(infinite) && infinite > 0);
    EXPECT_TRUE(std::isnan((ASRResult{"", 1, 0.0, 0.0}.rtfx())));
}

TEST(ASRResultTest, WithRescoringReplacesTextAndBiasingFieldsOnly) {
    const ASRResult original = fullResult();
    // The ctc fields are replaced wholesale, so passing nullopt clears a field rather than keeping
    // the old value.
    const ASRResult rescored =
        original.withRescoring("hello Vesk", std::nullopt, std::vector<std::string>{"Vesk"}, std::nullopt);
    EXPECT_EQ(rescored.text, "hello Vesk");
    EXPECT_FALSE(rescored.ctcDetectedTerms.has_value());
    EXPECT_EQ(rescored.ctcAppliedTerms, std::vector<std::string>{"Vesk"});
    EXPECT_FALSE(rescored.ctcReplacements.has_value());
    EXPECT_EQ(rescored.confidence, original.confidence);
    EXPECT_EQ(rescored.duration, original.duration);
    EXPECT_EQ(rescored.processingTime, original.processingTime);
    EXPECT_EQ(rescored.tokenTimings, original.tokenTimings);
    EXPECT_EQ(rescored.performanceMetrics, original.performanceMetrics);
}

TEST(ASRResultTest, MinimalJsonHoldsExactlyTheRequiredKeysInOrder) {
    // Absent optionals write no key at all, not a null, so the minimal form holds just the four
    // required keys.
    const nlohmann::ordered_json json = ASRResult{"hi", 0.5f, 1.25, 0.25};
    EXPECT_EQ(json.dump(), R"({"text":"hi","confidence":0.5,"duration":1.25,"processingTime":0.25})");
    const auto decoded = json.get<ASRResult>();
    EXPECT_EQ(decoded, (ASRResult{"hi", 0.5f, 1.25, 0.25}));
}

TEST(ASRResultTest, FullJsonWritesMembersInDeclarationOrderAndRoundTrips) {
    const ASRResult result = fullResult();
    const nlohmann::ordered_json json = result;
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    // With ordered_json the keys come out in member declaration order; the unordered form below
    // sorts them instead.
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "confidence", "duration", "processingTime",
                                              "tokenTimings", "performanceMetrics", "ctcDetectedTerms",
                                              "ctcAppliedTerms", "ctcReplacements"}));
    EXPECT_EQ(json["tokenTimings"][0].dump(),
              R"({"token":" hello","tokenId":42,"startTime":0.0,"endTime":0.32,"confidence":0.95})");
    EXPECT_EQ(json.get<ASRResult>(), result);

    // The unordered form reads and writes the same content, through a text round trip too.
    const nlohmann::json plain = result;
    // Dumping to text and parsing again must give an equal result, so no member depends on key
    // order when read.
    EXPECT_EQ(nlohmann::json::parse(plain.dump()).get<ASRResult>(), result);
}

TEST(ASRResultTest, ReadsAHandWrittenFile) {
    // Written by hand from the key list: unknown keys, null optionals and
    // integer numbers where floats are stored.
    const auto json = nlohmann::json::parse(R"({
        "text": "turn left",
        "confidence": 1,
        "duration": 3,
        "processingTime": 0.5,
        "tokenTimings": [
            {"token": "▁turn", "tokenId": 1201, "startTime": 0.16, "endTime": 0.24, "confidence": 0.75},
            {"token": "▁left", "tokenId": 880, "startTime": 0.4, "endTime": 0.48, "confidence": 1}
        ],
        "performanceMetrics": null,
        "ctcDetectedTerms": ["left"],
        "ctcReplacements": [
            {"originalWord": "lift", "originalScore": -2.5, "shouldReplace": false, "reason": "below threshold"}
        ],
        "model": "ignored"
    })");
    // The unknown "model" key is ignored, a null performanceMetrics reads as nullopt and the
    // missing ctcAppliedTerms stays nullopt.
    const auto result = json.get<ASRResult>();
    EXPECT_EQ(result.text, "turn left");
    EXPECT_EQ(result.confidence, 1.0f);
    EXPECT_EQ(result.duration, 3.0);
    EXPECT_EQ(result.processingTime, 0.5);
    ASSERT_TRUE(result.tokenTimings.has_value());
    EXPECT_EQ(*result.tokenTimings, (std::vector<TokenTiming>{{"▁turn", 1201, 0.16, 0.24, 0.75f},
                                                              {"▁left", 880, 0.4, 0.48, 1.0f}}));
    EXPECT_FALSE(result.performanceMetrics.has_value());
    EXPECT_EQ(result.ctcDetectedTerms, std::vector<std::string>{"left"});
    EXPECT_FALSE(result.ctcAppliedTerms.has_value());
    ASSERT_TRUE(result.ctcReplacements.has_value());
    // A rescoring entry missing its two optional keys still reads, with both left as nullopt.
    EXPECT_EQ(result.ctcReplacements->at(0),
              (VocabularyRescorer::RescoringResult{"lift", -2.5f, std::nullopt, std::nullopt, false,
                                                   "below threshold"}));
}

TEST(ASRResultTest, ReadingFailsOnAMissingOrMistypedRequiredMember) {
    const auto valid =
        nlohmann::json::parse(R"({"text":"a","confidence":0.5,"duration":1,"processingTime":1})");
    struct Case {
        const char* key;
        nlohmann::json replacement;  // null here means: remove the key
    };
    const Case cases[] = {
        {"text", nullptr},     {"text", 5},        {"confidence", nullptr},     {"confidence", "high"},
        {"duration", nullptr}, {"duration", true}, {"processingTime", nullptr},
    };
    // Each case changes one key of a fresh copy of the valid object, so every throw comes from
    // that single fault.
    for (const Case& c : cases) {
        auto json = valid;
        if (c.replacement.is_null()) {
            json.erase(c.key);
        } else {
            json[c.key] = c.replacement;
        }
        // The dumped JSON is printed on failure to show which case did not throw.
        EXPECT_THROW(json.get<ASRResult>(), nlohmann::json::exception) << json.dump();
    }
    // A token timing needs all its keys.
    auto json = valid;
    // The timing lacks its confidence key.
    json["tokenTimings"] = nlohmann::json::parse(R"([{"token":"a","tokenId":1,"startTime":0,"endTime":1}])");
    EXPECT_THROW(json.get<ASRResult>(), nlohmann::json::exception);
}

TEST(ASRResultTest, NonFiniteNumbersAreWrittenAsNullAndReadBackAsZero) {
    // A NaN confidence and a zero processing time, which makes rtfx infinite.
    ASRResult result{"x", std::numeric_limits<float>::quiet_NaN(), 4.0, 0.0};
    result.tokenTimings =
        std::vector<TokenTiming>{{"x", 3, 0.0, 0.08, std::numeric_limits<float>::quiet_NaN()}};
    ASRPerformanceMetrics metrics;
    metrics.rtfx = result.rtfx();  // +infinity
    result.performanceMetrics = metrics;

    const std::string text = nlohmann::ordered_json(result).dump();
    // JSON has no literal for infinity or NaN, so neither may appear in the text.
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("confidence":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("rtfx":null)"), std::string::npos) << text;

    const auto decoded = nlohmann::json::parse(text).get<ASRResult>();
    // Each null written for a non-finite float reads back as 0, while the finite duration of 4
    // comes back unchanged.
    EXPECT_EQ(decoded.confidence, 0.0f);
    EXPECT_EQ(decoded.duration, 4.0);
    EXPECT_EQ(decoded.tokenTimings->at(0).confidence, 0.0f);
    EXPECT_EQ(decoded.performanceMetrics->rtfx, 0.0f);
}

}  // namespace
}  // namespace tessaphone
