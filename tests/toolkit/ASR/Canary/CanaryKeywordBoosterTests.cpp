// The keyword booster of the attention recognizer, on the spotter's detections and on tone audio.

#include <gtest/gtest.h>

#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Canary/CanaryKeywordBooster.hpp"

namespace tessaphone {
namespace {

CtcKeywordSpotter::KeywordDetection detection(const std::string& text, float score, double start) {
    CtcKeywordSpotter::KeywordDetection d;
    d.term = CustomVocabularyTerm(text);
    d.score = score;
    d.startTime = start;
    return d;
}

CanaryKeywordBooster booster(bool insertOnMiss = false) {
    CanaryKeywordBooster b;
    b.minScore = -10.0F;
    b.minSimilarity = 0.6F;
    b.insertOnMiss = insertOnMiss;
    b.insertScoreFloor = -5.0F;
    return b;
}

constexpr size_t kThreeSeconds = 48000;

std::string describe(const CanaryKeywordBooster::Result& result) {
    std::string text = "[" + result.text + "] detected:";
    for (const auto& term : result.detected)
        text += " " + term;
    text += " applied:";
    for (const auto& term : result.applied)
        text += " " + term;
    return text;
}

TEST(CanaryKeywordBoosterTest, ReplacesResemblingWordsOrInsertsByTime) {
    struct Case {
        std::string transcript;
        std::vector<CtcKeywordSpotter::KeywordDetection> detections;
        bool insertOnMiss;
        CanaryKeywordBooster::Result expected;
    };
    const std::vector<Case> cases = {
        // Nothing at or above the minimum score: the transcript exactly as given.
        {"  call  dr smith ", {detection("Dr. Smith", -12.0F, 1.0)}, false, {"  call  dr smith ", {}, {}}},
        // Kept but nothing applied: spaces collapsed.
        {"  call  me ", {detection("Kubernetes", -1.0F, 1.0)}, false, {"call me", {"Kubernetes"}, {}}},
        {"call Dr Smith now",
         {detection("Dr. Smith", -1.0F, 1.0)},
         false,
         {"call Dr. Smith now", {"Dr. Smith"}, {"Dr. Smith"}}},
        // Already present, in any case or inside a longer word.
        {"use KUBERNETES now",
         {detection("Kubernetes", -1.0F, 1.0)},
         false,
         {"use KUBERNETES now", {"Kubernetes"}, {}}},
        {"use mykubernetesx",
         {detection("Kubernetes", -1.0F, 1.0)},
         false,
         {"use mykubernetesx", {"Kubernetes"}, {}}},
        // At or above the maximum similarity the words stay; with insertion the term goes in by its time:
        // 1.5 s of 3 s in five words is 2.5, so index 3.
        {"a b c d supercalifragilisticexpialidocious",
         {detection("supercalifragilistic-expialidocious", -1.0F, 1.5)},
         true,
         {"a b c supercalifragilistic-expialidocious d supercalifragilisticexpialidocious",
          {"supercalifragilistic-expialidocious"},
          {"supercalifragilistic-expialidocious"}}},
        {"one two three four five",
         {detection("Kubernetes", -1.0F, 1.5)},
         true,
         {"one two three Kubernetes four five", {"Kubernetes"}, {"Kubernetes"}}},
        {"one two",
         {detection("Kubernetes", -1.0F, 9.0)},
         true,
         {"one two Kubernetes", {"Kubernetes"}, {"Kubernetes"}}},
        // Insertion needs the floor.
        {"one two", {detection("Kubernetes", -6.0F, 1.0)}, true, {"one two", {"Kubernetes"}, {}}},
        // The better of two detections decides the position.
        {"one two three four",
         {detection("helm", -4.0F, 0.0), detection("Helm", -2.0F, 3.0)},
         true,
         {"one two three four Helm", {"Helm"}, {"Helm"}}},
        // Two-word terms first; a replacement changes what later candidates see.
        {"new yolk kubernetis",
         {detection("Kubernetes", -0.5F, 2.0), detection("New York", -3.0F, 0.0)},
         false,
         {"New York Kubernetes", {"Kubernetes", "New York"}, {"New York", "Kubernetes"}}},
        // No words: nothing to replace or insert.
        {"", {detection("Kubernetes", -1.0F, 1.0)}, true, {"", {"Kubernetes"}, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(booster(c.insertOnMiss).apply(c.transcript, c.detections, kThreeSeconds)),
                  describe(c.expected));
}

TEST(CanaryKeywordBoosterTest, NormalizeAndTokenize) {
    EXPECT_EQ(CanaryKeywordBooster::normalize("Dr. Smith, \xC2\xABHi\xC2\xBB!"), "dr smith hi");
    const testing::TemporaryDirectory folder;
    const auto alphabet = testing::ToneAlphabet::ofWords({"kubernetes", "helm"});
    testing::writeToneTokenizer(folder.path() / "tokenizer.json", alphabet);
    auto b = booster();
    b.tokenizer = CtcTokenizer::load(folder.path());
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {
        CustomVocabularyTerm("kubernetes"),
        CustomVocabularyTerm("helm", 2.0F, std::nullopt, std::nullopt, std::vector<int64_t>{7})};
    const auto tokenized = b.tokenized(vocabulary);
    EXPECT_EQ(tokenized.terms[0].ctcTokenIds, (std::vector<int64_t>{0}));
    EXPECT_EQ(tokenized.terms[1].ctcTokenIds, (std::vector<int64_t>{7}));
    EXPECT_FALSE(vocabulary.terms[0].ctcTokenIds.has_value());  // the caller's list is untouched
}

TEST(CanaryKeywordBoosterTest, BoostsATranscriptFromToneAudio) {
    const testing::TemporaryDirectory folder;
    const auto alphabet = testing::ToneAlphabet::ofWords({"deploy", "kubernetes", "now"});
    testing::writeCtcToneModelSet(folder.path(), alphabet);
    auto b = booster();
    b.spotter = std::make_shared<const CtcKeywordSpotter>(
        CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc110m), testing::ctcToneBlankId(alphabet));
    b.tokenizer = CtcTokenizer::load(folder.path());
    const auto recording = testing::synthesizeTones(alphabet, "deploy kubernetes now");
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("Kubernetes")};
    const auto result = b.boost("deploy cubernetes now", recording.samples, vocabulary);
    EXPECT_EQ(result.text, "deploy Kubernetes now");
    EXPECT_EQ(result.applied, (std::vector<std::string>{"Kubernetes"}));
}

}  // namespace
}  // namespace tessaphone
