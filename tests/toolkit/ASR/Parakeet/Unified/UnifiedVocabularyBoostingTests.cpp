// Vocabulary boosting end to end: the unified tone model set transcribes a sentence with a misspelt
// name, the CTC tone set spots the term in the same audio, and the boosting session corrects the text.

#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

#include "platform/log/LogSink.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "toolkit/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

// The recognizer's pieces and the spotter's share their tone bands position by position: the band
// the recognizer hears as "kubernates" is the one the spotter knows as "kubernetes". The spotter's
// tokenizer can also spell the misspelling ("kuber" + "nates"), whose bands never sound.
const testing::ToneAlphabet& recognizerAlphabet() {
    // Built once on first use and returned by reference, so every test synthesizes and loads
    // against the same three pieces, with ids taken by position.
    static const testing::ToneAlphabet instance =
        testing::ToneAlphabet::ofWords({"deploy", "kubernates", "now"});
    return instance;
}
const testing::ToneAlphabet& spotterAlphabet() {
    // The five pieces take ids 0 to 4 by position, so "kubernetes" is id 1 and the blank follows
    // as id 5, which the session test and the refused-id cases below rely on. The misspelling's
    // pieces come last, so the recognizer's three bands line up with the spotter's first three.
    static const testing::ToneAlphabet instance(
        {"\xE2\x96\x81"
         "deploy",
         "\xE2\x96\x81"
         "kubernetes",
         "\xE2\x96\x81"
         "now",
         "\xE2\x96\x81"
         "kuber",
         "nates"});
    return instance;
}

// Each test gets a fresh temporary data home and a CTC tone model set loaded from it; tests that
// need the recognizer write their own unified model set beside it.
class VocabularyBoostingTest : public ::testing::Test {
protected:
    // The spotter's models must be written before loadDirect reads them. The cache directory is
    // asked for after the members are built, so it is resolved with XDG_DATA_HOME already pointing
    // at the temporary directory.
    void SetUp() override {
        ctcFolder_ = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        testing::writeCtcToneModelSet(ctcFolder_, spotterAlphabet());
        ctcModels_ = CtcModels::loadDirect(ctcFolder_, CtcModelVariant::ctc110m);
    }

    // Only the term list is set; every other vocabulary field keeps its default, so a test sets
    // minSimilarity itself where it matters.
    static CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
        CustomVocabularyContext vocabulary;
        vocabulary.terms = std::move(terms);
        return vocabulary;
    }

    // Declared before dataHome_, so the directory exists when the environment value is set, and
    // the value is restored before the directory is removed on teardown.
    testing::TemporaryDirectory data_;
    platform::sys::ScopedEnvironmentValue dataHome_{"XDG_DATA_HOME", data_.path().string()};
    fs::path ctcFolder_;
    // Shared by every session a test builds, so terms without CTC ids are tokenized with the
    // spotter alphabet above.
    CtcModels ctcModels_;
};

// The recognizer's own bands make it hear the misspelling; only the spotter's rescoring of the
// same samples turns it into the term.
TEST_F(VocabularyBoostingTest, UnifiedRecognizerReturnsTheCorrectedTextWithItsEvidence) {
    const auto unifiedFolder = data_.path() / "unified";
    testing::writeUnifiedToneModelSet(unifiedFolder, recognizerAlphabet());
    UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), UnifiedEncoderPrecision::int8);
    manager.loadModelsFrom(unifiedFolder);
    // Synthesized from the recognizer's alphabet, so the second burst is the band the spotter
    // knows as "kubernetes".
    const auto recording = testing::synthesizeTones(recognizerAlphabet(), "deploy kubernates now");

    // Without a session the recognizer keeps what it heard.
    EXPECT_EQ(manager.transcribe(recording.samples), "deploy kubernates now");

    // The term carries no CTC ids: the session gives it the spotter tokenizer's.
    manager.configureVocabularyBoosting(vocabularyOf({CustomVocabularyTerm("Kubernetes")}), ctcModels_);
    // With a session configured, the detailed result carries the spotter's evidence alongside the
    // corrected text.
    const auto result = manager.transcribeDetailed(recording.samples);
    EXPECT_EQ(result.text, "deploy Kubernetes now");
    // Detected and applied lists both hold the term's own spelling, not the piece the spotter
    // matched.
    EXPECT_EQ(result.ctcDetectedTerms, (std::vector<std::string>{"Kubernetes"}));
    EXPECT_EQ(result.ctcAppliedTerms, (std::vector<std::string>{"Kubernetes"}));
    ASSERT_TRUE(result.ctcReplacements.has_value());
    ASSERT_EQ(result.ctcReplacements->size(), 1U);
    const auto& replacement = result.ctcReplacements->front();
    EXPECT_EQ(replacement.originalWord, "kubernates");
    EXPECT_EQ(replacement.replacementWord, "Kubernetes");
    EXPECT_TRUE(replacement.shouldReplace);
    ASSERT_TRUE(replacement.replacementScore.has_value());
    // Replacement needs the term's score to beat the heard word's; both come from the same CTC
    // pass.
    EXPECT_GT(*replacement.replacementScore, replacement.originalScore);
    // rfind from position 0 returns 0 only when the reason starts with that prefix, so this checks
    // the prefix while allowing any score text after it.
    EXPECT_EQ(replacement.reason.rfind("CTC-vs-CTC: 'Kubernetes'=", 0), 0U) << replacement.reason;
    // The timings still describe what the recognizer heard.
    ASSERT_TRUE(result.tokenTimings.has_value());
    // Index 1 is the second word: timings are not rewritten by the replacement.
    EXPECT_EQ(result.tokenTimings->at(1).token, " kubernates");

    // The session stays configured, so the plain and timed entry points correct the text too.
    EXPECT_EQ(manager.transcribe(recording.samples), "deploy Kubernetes now");
    EXPECT_EQ(manager.transcribeWithTimings(recording.samples).text, "deploy Kubernetes now");
    // No audio: nothing to rescore, the empty text comes back.
    EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");
}

// A configured session stays in place when a later configuration is refused, so refusal cannot
// silently turn boosting off.
TEST_F(VocabularyBoostingTest, TermsWithUnusableWeightsOrCtcIdsAreRefusedAndTheSessionStays) {
    const auto unifiedFolder = data_.path() / "unified";
    testing::writeUnifiedToneModelSet(unifiedFolder, recognizerAlphabet());
    UnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), UnifiedEncoderPrecision::int8);
    manager.loadModelsFrom(unifiedFolder);
    const auto recording = testing::synthesizeTones(recognizerAlphabet(), "deploy kubernates now");
    // A valid session first, so each refusal below can be checked against text that is still
    // corrected.
    manager.configureVocabularyBoosting(vocabularyOf({CustomVocabularyTerm("Kubernetes")}), ctcModels_);

    // Wraps ids in the optional that the term's fifth constructor argument takes; the three
    // arguments before it stay empty.
    const auto ctc = [](std::vector<int64_t> ids) { return std::optional<std::vector<int64_t>>(std::move(ids)); };
    // Each row pairs an invalid term with the message suffix expected after the term's name.
    // Weights are checked for finiteness; ids must fall within the spotter's vocabulary, so the
    // blank (5), -2 and 2^40 are all refused.
    const struct {
        CustomVocabularyTerm term;
        std::string message;
    } cases[] = {
        {CustomVocabularyTerm("Helm", std::numeric_limits<float>::quiet_NaN()), "the weight nan is not a finite number"},
        {CustomVocabularyTerm("Helm", -std::numeric_limits<float>::infinity()), "the weight -inf is not a finite number"},
        // The spotter's vocabulary holds ids 0 to 4; 5 is its blank.
        {CustomVocabularyTerm("Helm", std::nullopt, std::nullopt, std::nullopt, ctc({1, 5})),
         "CTC token id 5 is outside the vocabulary"},
        {CustomVocabularyTerm("Helm", std::nullopt, std::nullopt, std::nullopt, ctc({-2})),
         "CTC token id -2 is outside the vocabulary"},
        {CustomVocabularyTerm("Helm", std::nullopt, std::nullopt, std::nullopt, ctc({int64_t{1} << 40})),
         "CTC token id 1099511627776 is outside the vocabulary"},
    };
    // Every row must throw invalid_argument; reaching ADD_FAILURE means the bad term was accepted.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.message);
        try {
            manager.configureVocabularyBoosting(vocabularyOf({row.term}), ctcModels_);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), "Custom vocabulary term \"Helm\": " + row.message);
        }
        // Checked after every refusal, not once at the end, so any single case that cleared the
        // earlier session would show here. The check that follows the loop shows -1 and the top id
        // 4 are accepted, which places the lower bound between -2 and -1.
        EXPECT_EQ(manager.transcribe(recording.samples), "deploy Kubernetes now");
    }
    // The wildcard and the last id are CTC ids like any other.
    EXPECT_NO_THROW(VocabularyBoostingSession(
        vocabularyOf({CustomVocabularyTerm("Helm", 2.0f, std::nullopt, std::nullopt, ctc({4, -1, 0}))}), ctcModels_));
}

// Drives the session directly with spotter-alphabet audio, so the spotter hears the correct
// spelling and nothing needs replacing.
TEST_F(VocabularyBoostingTest, SessionTokenizesTermsAndReportsWhatItHeard) {
    // The spotter's own bands, so the second burst is heard as "kubernetes" itself.
    const auto recording = testing::synthesizeTones(spotterAlphabet(), "deploy kubernetes now");
    // Two spellings differing only in case; the capitalised one is tokenized to the lowercase
    // piece's id 1.
    const VocabularyBoostingSession session(
        vocabularyOf({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("kubernetes")}), ctcModels_,
        VocabularyBoostingSession::itnDefaultConfig());
    // Both terms are kept even though they share ids.
    ASSERT_EQ(session.vocabulary.terms.size(), 2U);
    EXPECT_EQ(session.vocabulary.terms[0].ctcTokenIds, (std::vector<int64_t>{1}));
    // One past the five pieces.
    EXPECT_EQ(session.spotter->blankId, 5);

    // The transcript already says the term: nothing replaced, the term reported once.
    std::vector<TokenTiming> timings;
    // Hand-built timings stand in for a recognizer's, one per burst.
    for (const auto& event : recording.events) {
        TokenTiming timing;
        // substr(3) drops the three-byte prefix each spotter word piece begins with, and the
        // leading space marks the token as a word start.
        timing.token = " " + event.piece.substr(3);
        timing.startTime = event.startSeconds;
        timing.endTime = event.endSeconds;
        timings.push_back(timing);
    }
    // The transcript already holds the term, so a result still comes back but reports detection
    // only.
    const auto output = session.rescore("deploy Kubernetes now", timings, recording.samples);
    ASSERT_TRUE(output.has_value());
    EXPECT_FALSE(output->wasModified);
    EXPECT_EQ(output->text, "deploy Kubernetes now");
    // Both spellings match the same burst, yet the term is reported once.
    EXPECT_EQ(output->detectedTerms, (std::vector<std::string>{"Kubernetes"}));

    // Nothing to work on: no model runs and nothing comes back.
    EXPECT_FALSE(session.rescore("x", {}, recording.samples).has_value());
    EXPECT_FALSE(session.rescore("x", timings, {}).has_value());

    // Silence: nothing replaced, nothing heard.
    const std::vector<float> silence(16000, 0.0F);
    // One second of zeros: no term is spotted, so there is no result to return at all.
    EXPECT_FALSE(session.rescore("deploy now", {timings[0], timings[2]}, silence).has_value());

    // An empty list still builds a session that never rescores.
    const VocabularyBoostingSession empty(vocabularyOf({}), ctcModels_);
    EXPECT_TRUE(empty.vocabulary.terms.empty());
    EXPECT_FALSE(empty.rescore("deploy kubernetes now", timings, recording.samples).has_value());
}

// Lists of more than ten terms raise the similarity floor to at least 0.55; a higher list minimum
// is kept. With 10 terms 0.52 stays 0.52, with 11 it becomes 0.55, and with 11 at 0.7 it stays
// 0.7.
TEST_F(VocabularyBoostingTest, SimilarityFloorFollowsTheListSize) {
    struct Case {
        size_t terms;
        float listMinimum;
        float expected;
    };
    // Each case fills the list with copies of one term that already carries CTC ids, so only the
    // count and the list minimum differ.
    for (const auto& c : std::vector<Case>{{10, 0.52F, 0.52F}, {11, 0.52F, 0.55F}, {11, 0.7F, 0.7F}}) {
        auto vocabulary = vocabularyOf(std::vector<CustomVocabularyTerm>(
            c.terms, CustomVocabularyTerm("Kubernetes", std::nullopt, std::nullopt, std::nullopt,
                                          std::vector<int64_t>{1})));
        vocabulary.minSimilarity = c.listMinimum;
        EXPECT_FLOAT_EQ(VocabularyBoostingSession(vocabulary, ctcModels_).minSimilarity(), c.expected)
            << c.terms;
    }
}

// In streaming, rescoring happens per segment; with under 15 s of audio the only segment is closed
// by finish.
TEST_F(VocabularyBoostingTest, StreamingRecognizerRescoresTheSegmentAtFinish) {
    const auto folder = data_.path() / "streaming";
    testing::writeUnifiedStreamingToneModelSet(folder, recognizerAlphabet());
    StreamingUnifiedAsrManager manager(std::nullopt, testing::unifiedConfig(), UnifiedEncoderPrecision::int8);
    manager.loadModelsFrom(folder);
    // Configured before any audio, and, as the second stream below shows, kept across reset.
    manager.configureVocabularyBoosting(vocabularyOf({CustomVocabularyTerm("Kubernetes")}), ctcModels_);
    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });

    const auto recording = testing::synthesizeTones(recognizerAlphabet(), "deploy kubernates now");
    // One-second chunks at the 16 kHz rate of the test configuration, each processed before the
    // next is appended.
    for (size_t at = 0; at < recording.samples.size(); at += 16000) {
        const size_t end = std::min(recording.samples.size(), at + 16000);
        manager.appendSamples(std::span<const float>(recording.samples).subspan(at, end - at));
        manager.processBufferedAudio();
    }
    // Under 15 s of audio: nothing is rescored before the end of the stream.
    EXPECT_TRUE(manager.consumeVocabularyReplacements().empty());
    EXPECT_EQ(manager.finish(), "deploy Kubernetes now");
    ASSERT_FALSE(partials.empty());
    // The last partial is sent after rescoring, so listeners see the corrected text.
    EXPECT_EQ(partials.back(), "deploy Kubernetes now");
    // consume hands over the pending replacements and empties the queue, so the second call below
    // returns nothing.
    const auto replacements = manager.consumeVocabularyReplacements();
    ASSERT_EQ(replacements.size(), 1U);
    EXPECT_EQ(replacements[0].originalWord, "kubernates");
    EXPECT_TRUE(manager.consumeVocabularyReplacements().empty());

    // A reset keeps the session: the next stream is rescored with the same terms.
    manager.reset();
    // The whole recording at once: the result does not depend on chunking.
    manager.appendSamples(recording.samples);
    manager.processBufferedAudio();
    EXPECT_EQ(manager.finish(), "deploy Kubernetes now");
}

// Without force, a cut falls at the start of the last word, the last token with a leading space,
// since that word may still grow. With only one word that start is index 0, which would give an
// empty segment, so there is no cut. With force, everything is cut.
TEST(StreamingVocabularySegmentTest, SegmentsAreCutAtWordBoundaries) {
    // Token i spans 1.0 + 0.5i to 1.3 + 0.5i, so the tokens start at 1.0, 1.5 and 2.0.
    auto timingsOf = [](const std::vector<std::string>& tokens) {
        std::vector<TokenTiming> timings;
        for (size_t i = 0; i < tokens.size(); ++i) {
            TokenTiming timing;
            timing.token = tokens[i];
            timing.startTime = 1.0 + 0.5 * static_cast<double>(i);
            timing.endTime = timing.startTime + 0.3;
            timings.push_back(timing);
        }
        return timings;
    };
    struct Case {
        std::vector<std::string> tokens;
        bool force;
        std::optional<size_t> cut;
    };
    const std::vector<Case> cases = {
        {{" deploy", " kuber", "nates", " now"}, false, 3},  // the last word may still grow
        {{" deploy", " kuber", "nates"}, false, 1},
        {{" deploy", "ing"}, false, std::nullopt},  // one pending word is never cut early
        {{" deploy"}, false, std::nullopt},
        {{}, false, std::nullopt},
        {{" deploy", "ing"}, true, 2},
        {{}, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timingsOf(c.tokens), c.force), c.cut)
            << c.tokens.size() << " " << c.force;

    // The segment starts at 1.4: " a" at 1.0 is dropped, " b" at 1.5 to 1.8 becomes 0.1 to 0.4,
    // and " c" at 2.0 becomes 0.6.
    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(timingsOf({" a", " b", " c"}), 1.4);
    ASSERT_EQ(local.size(), 2U);  // the first token started before the segment's audio
    EXPECT_EQ(local[0].token, " b");
    EXPECT_NEAR(local[0].startTime, 0.1, 1e-9);
    EXPECT_NEAR(local[0].endTime, 0.4, 1e-9);
    EXPECT_NEAR(local[1].startTime, 0.6, 1e-9);
    auto early = timingsOf({" a"});
    // Start 2.0 and end 0.9 against 1.5 give 0.5 and -0.6; the negative end becomes 0.
    early[0].endTime = 0.9;  // ends before the segment start: clamped to 0
    early[0].startTime = 2.0;
    EXPECT_EQ(StreamingUnifiedAsrManager::segmentLocalTimings(early, 1.5)[0].endTime, 0.0);
}

// Detections are sorted by start time and each text is kept only at its first occurrence, with
// case ignored. In order, helm at 0.1, kubernetes at 0.5, Kubernetes at 1.0 and helm at 2.0 give
// "helm" and "kubernetes"; the capitalised one is left out because it came later.
TEST(VocabularyBoostingSessionTest, DetectedTermsByStartTimeOncePerSpelling) {
    auto detection = [](const std::string& text, double start) {
        CtcKeywordSpotter::KeywordDetection d;
        d.term = CustomVocabularyTerm(text);
        d.startTime = start;
        return d;
    };
    EXPECT_EQ(
        VocabularyBoostingSession::detectedTermTexts({detection("helm", 2.0), detection("Kubernetes", 1.0),
                                                      detection("kubernetes", 0.5), detection("helm", 0.1)}),
        (std::vector<std::string>{"helm", "kubernetes"}));
    EXPECT_TRUE(VocabularyBoostingSession::detectedTermTexts({}).empty());
    // The rescue thresholds of the default config, single-word and multi-word.
    EXPECT_FLOAT_EQ(VocabularyBoostingSession::itnDefaultConfig().spotterRescueMinSimilarity, 0.3F);
    EXPECT_FLOAT_EQ(VocabularyBoostingSession::itnDefaultConfig().spotterRescueMultiWordMinSimilarity, 0.5F);
}

// Terms the tokenizer turns into nothing are dropped. Each one is named only at debug level, one
// warning gives the count, and one info line gives the kept count even when none were dropped.
TEST(VocabularyBoostingSessionTest, DroppedTermsReachOnlyTheDebugLogAndTheWarningCountsThem) {
    using Strings = std::vector<std::string>;
    struct Case {
        const char* name;
        Strings unspellable;  // terms the tokenizer turns into nothing
        Strings kept;
        Strings debug;
        Strings warnings;
    };
    const Case cases[] = {
        {"one dropped",
         {"Zoë Quartz"},
         {"Kubernetes", "Ansible"},
         {"Vocabulary term 'Zoë Quartz' produced no CTC tokens; dropped"},
         {"1 custom vocabulary term produced no CTC tokens; dropped"}},
        {"two dropped",
         {"Zoë Quartz", "Ansible"},
         {"Kubernetes"},
         {"Vocabulary term 'Zoë Quartz' produced no CTC tokens; dropped",
          "Vocabulary term 'Ansible' produced no CTC tokens; dropped"},
         {"2 custom vocabulary terms produced no CTC tokens; dropped"}},
        {"none dropped", {}, {"Kubernetes", "Zoë Quartz", "Ansible"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording sink receives log entries only while installed, which lasts to the end of
        // each row.
        testing::RecordingLogSink sink;
        platform::log::ScopedLogSink installed(sink);
        CustomVocabularyContext vocabulary;
        for (const char* text : {"Kubernetes", "Zoë Quartz", "Ansible"})
            vocabulary.terms.emplace_back(text);
        // A fake tokenizer: unspellable terms get no ids and every other term gets {1, 2}. The
        // kept terms keep their input order.
        const auto usable =
            VocabularyBoostingSession::tokenizingMissingTerms(vocabulary, [&](std::string_view text) {
                const bool unspellable =
                    std::find(c.unspellable.begin(), c.unspellable.end(), text) != c.unspellable.end();
                return unspellable ? std::vector<int64_t>{} : std::vector<int64_t>{1, 2};
            });
        Strings kept;
        for (const auto& term : usable.terms)
            kept.push_back(term.text);
        EXPECT_EQ(kept, c.kept);

        Strings debug, warnings, info;
        // Only the "VocabBoosting" category counts; any type other than debug or info is treated
        // as a warning.
        for (const auto& entry : sink.entries()) {
            if (entry.category != "VocabBoosting") continue;
            if (entry.type == platform::log::LogType::debug)
                debug.push_back(entry.message);
            else if (entry.type == platform::log::LogType::info)
                info.push_back(entry.message);
            else
                warnings.push_back(entry.message);
        }
        EXPECT_EQ(debug, c.debug);
        EXPECT_EQ(warnings, c.warnings);
        // Reports the kept count, 2, 1 and 3 across the rows.
        EXPECT_EQ(info, Strings{"Tokenized " + std::to_string(c.kept.size()) +
                                " vocabulary term(s) with the CTC tokenizer"});
    }
}

}  // namespace
}  // namespace tessaphone
