// The multilingual cache-aware streaming recognizer on multilingual tone sets, run by the interpreter:
// every decode path, language prompts and tags, forced prefix, vocabulary bias, voice gate, blank-span
// rescue, shared sets, and how a set is loaded and compiled.

#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

#include "tests/toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualTestSupport.hpp"

namespace tessaphone {
namespace {

using namespace nemotron_multilingual_test;


// One row of the path table: the test-name suffix, the Options handed to writeSet, and two
// expectations. speculative says whether the manager must report any speculative windows, and
// stateful must match usesEncoderState() after loading.
struct PathCase {
    const char* name;
    Options options;
    bool speculative = false;
    bool stateful = false;
};

// gtest finds this overload next to the type and uses it when printing a parameter, so a failing
// case shows its name instead of a byte dump of the struct.
void PrintTo(const PathCase& path, std::ostream* out) {
    *out << path.name;
}


// Joins the shared MultilingualTest helpers (writeSet, loadedFrom, recordingOf, logged) with a
// PathCase parameter; each instantiated case writes and loads its own set.
class MultilingualPathTest : public MultilingualTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(MultilingualPathTest, TranscribesTheToneSentenceInEveryFeedingSplit) {
    // Loads once, then decodes the same recording three times with different feeding splits; the
    // warm-up log line must already be there once loading returns.
    const auto manager = loadedFrom(writeSet("set", GetParam().options));
    EXPECT_TRUE(logged("Model warm-up complete"));
    EXPECT_EQ(manager->usesEncoderState(), GetParam().stateful);
    // The callback stays installed across the resets below, so this vector gathers the partials of
    // all three runs in order.
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    const auto recording = recordingOf("<en>", sentence);
    std::vector<TokenTiming> first;
    // Three splits: uneven sizes that do not line up with chunk boundaries, the whole recording in
    // one call, and one list holding only the chunk size.
    for (const std::vector<size_t>& split :
         {std::vector<size_t>{1000, 3333, 17, 8000, 12345}, std::vector<size_t>{recording.samples.size()},
          std::vector<size_t>{static_cast<size_t>(manager->config().chunkSamples())}}) {
        // Each split starts from a fresh stream; without the reset the second run would add its
        // tokens to the first run's text and timings.
        manager->reset();
        feed(*manager, recording.samples, split);
        const auto [text, timings] = manager->finishWithTokenTimings();
        EXPECT_EQ(text, sentence);
        EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "en");
        expectTimings(timings, recording);
        // The first run's timings become the reference, so the later splits must give exactly the
        // same timings and chunk boundaries must not shift them.
        if (first.empty()) first = timings;
        EXPECT_EQ(timings, first);
    }
    // Speculative windows are counted only on the speculative paths, and every window falls in
    // exactly one of the two buckets, all-blank or hit-non-blank.
    EXPECT_EQ(manager->specWindowsTotal() > 0, GetParam().speculative);
    EXPECT_EQ(manager->specWindowsTotal(), manager->specWindowsAllBlank() + manager->specWindowsHitNonBlank());
    // Partials grow as prefixes of the sentence; the final one is the sentence.
    ASSERT_FALSE(partials.empty());
    // Since the partials span three runs, a finished sentence can be followed by the next run's
    // short first partial; the second clause lets that boundary through.
    for (size_t i = 1; i < partials.size(); ++i)
        EXPECT_TRUE(partials[i].starts_with(partials[i - 1]) || partials[i - 1] == sentence) << partials[i - 1];
    EXPECT_EQ(partials.back(), sentence);
}

// Each case changes the default Options through with(); At1120ms changes the chunk length instead.
// The generator turns the name into the test suffix, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Paths, MultilingualPathTest,
    ::testing::Values(PathCase{"Bare", {}},
                      PathCase{"Merged", with([](Options& o) { o.bare = false, o.decoderJoint = true; })},
                      PathCase{"TripleFused", with([](Options& o) { o.bare = false, o.argmax = true; })},
                      PathCase{"NoEncoderProjection", with([](Options& o) { o.bare = false, o.noEncProj = true; })},
                      PathCase{"Speculative", with([](Options& o) { o.batched = true; }), true},
                      PathCase{"SpeculativeWithProjectedDrain",
                               with([](Options& o) { o.batched = true, o.noEncProj = true; }), true},
                      PathCase{"Stateful", with([](Options& o) { o.stateful = true; }), false, true},
                      PathCase{"At1120ms", Options::forChunkMs(1120)}),
    [](const auto& info) { return std::string(info.param.name); });


// Language: tags, prompts, forced prefix -----------------------------------------------------------------

TEST_F(MultilingualTest, TagsGiveTheLanguageAndPromptsReachTheEncoder) {
    // The default prompt after loading is 101; setLanguage(std::nullopt) returns to it further
    // down.
    const auto manager = loadedFrom(writeSet("set"));
    EXPECT_EQ(manager->promptId(), 101);
    // The words are English but the tag is Japanese, so the detected language and the punctuation
    // below can come only from the tag.
    const auto japanese = recordingOf("<ja>", "the lazy dog");

    // The tag is left out of the text, gives the language, and a full stop that fits it.
    manager->setAppendTerminalPunctuation(true);
    // The partial shows the words as decoded, with no tag; only finish adds the capital letter and
    // the terminal character, because terminal punctuation was switched on.
    manager->process(japanese.samples);
    EXPECT_EQ(manager->getPartialTranscript(), "the lazy dog");
    EXPECT_EQ(manager->detectedLanguage(), "ja");
    EXPECT_EQ(manager->finish(), "The lazy dog\xE3\x80\x82");
    EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "ja");
    // The same three words decoded later without a tag give a count of 3, so the extra token
    // counted here is the tag, although it stays out of the text.
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 4);

    // The silencing prompt, by language and by id, reaches the encoder of the next chunk.
    manager->setAppendTerminalPunctuation(false);
    // Prompt 7 is chosen two ways, through language "xx" and directly by id; either way the next
    // decode of the same audio must come out empty.
    for (const auto& choose : std::vector<std::function<void()>>{[&] { manager->setLanguage("xx"); },
                                                                  [&] { manager->setPromptId(7); }}) {
        manager->reset();
        choose();
        EXPECT_EQ(manager->promptId(), 7);
        manager->process(japanese.samples);
        EXPECT_EQ(manager->finish(), "");
    }
    // An id beyond 32 bits is refused and the prompt stays.
    manager->setPromptId(int64_t{1} << 40);
    EXPECT_EQ(manager->promptId(), 7);
    EXPECT_TRUE(logged("outside 32 bits"));
    // Naming a language selects its prompt (2 for "de"), and no language means auto, which returns
    // to the loaded default of 101.
    manager->setLanguage("de");
    EXPECT_EQ(manager->promptId(), 2);
    manager->setLanguage(std::nullopt);
    EXPECT_EQ(manager->promptId(), 101);
    EXPECT_TRUE(logged("Prompt id set to 101 for language auto"));

    // Loading again brings the model's default prompt back.
    manager->setLanguage("xx");
    manager->loadModels(writeSet("again"));
    EXPECT_EQ(manager->promptId(), 101);
}

// With a language and the forced prefix, the decoder is seeded with that language's tag token
// before any audio arrives, so detectedLanguage already reads "de".
TEST_F(MultilingualTest, AForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
    const auto manager = loadedFrom(writeSet("set"));
    manager->setLanguage("de");
    manager->setForcedPrefix(true);
    EXPECT_TRUE(manager->forcedPrefixEnabled());
    EXPECT_EQ(manager->detectedLanguage(), "de");
    EXPECT_TRUE(logged("Forced prefix: seeded decoder with lang-tag token id 11 for de"));

    // Audio without a tag is German; a spoken tag repeats the seeded one and is not emitted again.
    manager->process(recordingOf(std::nullopt, "the lazy dog").samples);
    EXPECT_EQ(manager->finish(), "the lazy dog");
    EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "de");
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 3);
    // The seed survives reset, because detectedLanguage is still "de" before the next audio.
    manager->reset();
    EXPECT_EQ(manager->detectedLanguage(), "de");
    // A spoken tag matching the seed is not emitted or counted again, so the count stays at 3, as
    // for untagged audio.
    manager->process(recordingOf("<de>", "the lazy dog").samples);
    EXPECT_EQ(manager->finish(), "the lazy dog");
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 3);

    // Without a tag for the language nothing is seeded; without the bare prediction network neither.
    manager->setLanguage("fr");
    manager->reset();
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
    EXPECT_TRUE(logged("Forced prefix: no lang-tag token for fr; skipping seed"));
    // The merged set lacks the bare prediction network, so the forced prefix cannot seed it even
    // for "de", which does have a tag.
    const auto fused = loadedFrom(writeSet("fused", with([](Options& o) { o.bare = false, o.decoderJoint = true; })));
    fused->setLanguage("de");
    fused->setForcedPrefix(true);
    EXPECT_EQ(fused->detectedLanguage(), std::nullopt);
}

// Vocabulary bias ------------------------------------------------------------------------------------------

struct BiasCase {
    // Used as the test-name suffix by the generator below, so each row's name must be unique.
    const char* name;
    Options options;
    /// Whether the bias can act (a logits path exists or can be loaded).
    bool biased = true;
    /// Writes "decoder_joint.mlmodelc" beside an argmax set (loading leaves it aside).
    bool spareDecoderJoint = false;
};

void PrintTo(const BiasCase& bias, std::ostream* out) {
    *out << bias.name;
}

class MultilingualBiasTest : public MultilingualTest, public ::testing::WithParamInterface<BiasCase> {};

TEST_P(MultilingualBiasTest, ACustomTermDecidesBetweenTwoPiecesOfOneBand) {
    auto options = GetParam().options;
    // twin pairs two pieces in one band: the recording speaks the first, and only a bias towards
    // "Tessa" can make the decoder pick the second.
    options.twin = std::pair{std::string("\xE2\x96\x81" "dog"), std::string("\xE2\x96\x81tessa")};
    const auto folder = writeSet("set", options);
    // The argmax set gets a compiled merged model copied in from a second set, giving the bias a
    // logits path to use; its row expects the bias to act.
    if (GetParam().spareDecoderJoint) {
        auto spare = options;
        spare.argmax = false;
        spare.decoderJoint = true;
        const auto other = writeSet("spare", spare);
        fs::copy(other / "decoder_joint.mlmodelc", folder / "decoder_joint.mlmodelc", fs::copy_options::recursive);
    }
    // Built directly rather than through loadedFrom so that the vocabulary can be set before any
    // model is loaded.
    const auto manager = std::make_unique<Manager>(platform::ml::MLModelConfiguration{});
    // Terms set before loading take effect at the load.
    manager->setCustomVocabulary({CustomVocabularyTerm("Tessa")});
    EXPECT_FALSE(manager->vocabularyBiasActive());
    manager->loadModels(folder);
    EXPECT_EQ(manager->vocabularyBiasActive(), GetParam().biased);
    const auto recording = recordingOf("<en>", "the lazy dog while seven");
    manager->process(recording.samples);
    EXPECT_EQ(manager->finish(), GetParam().biased ? "the lazy tessa while seven" : "the lazy dog while seven");
    // Without terms the louder piece wins.
    manager->setCustomVocabulary({});
    EXPECT_FALSE(manager->vocabularyBiasActive());
    manager->reset();
    manager->process(recording.samples);
    EXPECT_EQ(manager->finish(), "the lazy dog while seven");
}

// Only TripleFusedAlone expects no bias: an argmax-only set with no bare pair and no merged model
// offers no logits to bias.
INSTANTIATE_TEST_SUITE_P(
    Paths, MultilingualBiasTest,
    ::testing::Values(BiasCase{"Bare", {}},
                      BiasCase{"Merged", with([](Options& o) { o.bare = false, o.decoderJoint = true; })},
                      BiasCase{"NoEncoderProjection", with([](Options& o) { o.bare = false, o.noEncProj = true; })},
                      BiasCase{"Speculative", with([](Options& o) { o.batched = true; })},
                      BiasCase{"TripleFusedBesideTheBarePair", with([](Options& o) { o.argmax = true; })},
                      BiasCase{"TripleFusedAlone", with([](Options& o) { o.bare = false, o.argmax = true; }), false},
                      BiasCase{"TripleFusedWithASpareMergedModel", with([](Options& o) { o.bare = false, o.argmax = true; }),
                               true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// biasLogEnabled is applied through ScopedSettings for this test only; the flip trace goes to
// standard error, which is captured only around the decode.
TEST_F(MultilingualTest, ABiasFlipIsTracedWhenAsked) {
    Manager::ProcessSettings settings;
    settings.biasLogEnabled = true;
    const ScopedSettings scoped(settings);
    const auto manager = loadedFrom(writeSet("set", with([](Options& o) {
        o.twin = std::pair{std::string("\xE2\x96\x81" "dog"), std::string("\xE2\x96\x81tessa")};
    })));
    manager->setCustomVocabulary({CustomVocabularyTerm("tessa")});
    std::string traced;
    {
        const testing::CapturedFileDescriptor standardError(2);
        manager->process(recordingOf(std::nullopt, "the lazy dog").samples);
        EXPECT_EQ(manager->finish(), "the lazy tessa");
        traced = standardError.contents();
    }
    // The text inside the parentheses is not matched, so only the piece names and the arrow
    // between them are checked.
    EXPECT_NE(traced.find("bias-flip: '\xE2\x96\x81" "dog'("), std::string::npos) << traced;
    EXPECT_NE(traced.find(") -> '\xE2\x96\x81tessa'("), std::string::npos) << traced;
}

TEST_F(MultilingualTest, BiasMessagesNameWhatTheModelSetOffers) {
    // An argmax-only set gives the bias nothing to act on: setting terms leaves it inactive and
    // logs that biasing is disabled.
    auto argmaxOnly = with([](Options& o) { o.bare = false, o.argmax = true; });
    const auto manager = loadedFrom(writeSet("argmax", argmaxOnly));
    manager->setCustomVocabulary({CustomVocabularyTerm("tessa", 8.0f), CustomVocabularyTerm("seven", 20.0f),
                                  CustomVocabularyTerm("while")});
    EXPECT_FALSE(manager->vocabularyBiasActive());
    EXPECT_TRUE(logged("Vocabulary biasing is DISABLED"));
    const auto bare = loadedFrom(writeSet("bare"));
    // On the bare set, the weights 8 and 20 are both above 6.0 and are replaced by the 4.5
    // default; the log counts those 2 terms, while "while" has no weight.
    bare->setCustomVocabulary({CustomVocabularyTerm("tessa", 8.0f), CustomVocabularyTerm("seven", 20.0f),
                               CustomVocabularyTerm("while")});
    EXPECT_TRUE(bare->vocabularyBiasActive());
    EXPECT_TRUE(logged("Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead"));
    // A one-letter term fails the length guard; with nothing usable left, the bias turns off
    // instead of keeping the previous terms.
    bare->setCustomVocabulary({CustomVocabularyTerm("x")});
    EXPECT_FALSE(bare->vocabularyBiasActive());
    EXPECT_TRUE(logged("Custom vocabulary: no usable terms after length/weight guards"));
}

TEST_F(MultilingualTest, CustomTermsWithUnusableWeightsOrTokenIdsAreRefused) {
    const auto manager = loadedFrom(writeSet("set", with([](Options& o) {
        o.twin = std::pair{std::string("\xE2\x96\x81" "dog"), std::string("\xE2\x96\x81tessa")};
    })));
    manager->setCustomVocabulary({CustomVocabularyTerm("tessa")});
    const auto recording = recordingOf(std::nullopt, "the lazy dog while seven");
    // Builds a token-id list whose first id is 1 and whose second is the value under test, so each
    // row has exactly one bad id.
    const auto id = [](int64_t value) { return std::optional<std::vector<int64_t>>(std::vector<int64_t>{1, value}); };
    const struct {
        CustomVocabularyTerm term;
        std::string message;
    } cases[] = {
        {CustomVocabularyTerm("seven", std::numeric_limits<float>::quiet_NaN()), "the weight nan is not a finite number"},
        {CustomVocabularyTerm("seven", std::numeric_limits<float>::infinity()), "the weight inf is not a finite number"},
        {CustomVocabularyTerm("seven", -std::numeric_limits<float>::infinity()), "the weight -inf is not a finite number"},
        {CustomVocabularyTerm("seven", std::nullopt, std::nullopt, id(-5)), "token id -5 is outside the vocabulary"},
        {CustomVocabularyTerm("seven", std::nullopt, std::nullopt, id(int64_t{1} << 40)),
         "token id 1099511627776 is outside the vocabulary"},
        {CustomVocabularyTerm("seven", std::nullopt, std::nullopt, id(999999)), "token id 999999 is outside the vocabulary"},
    };
    // Each row must throw std::invalid_argument with a message naming the term; if the call
    // returns, the row is marked as a failure.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.message);
        try {
            manager->setCustomVocabulary({CustomVocabularyTerm("while"), row.term});
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), "Custom vocabulary term \"seven\": " + row.message);
        }
        // The terms before the refused call still steer the decoding.
        EXPECT_TRUE(manager->vocabularyBiasActive());
        manager->reset();
        manager->process(recording.samples);
        EXPECT_EQ(manager->finish(), "the lazy tessa while seven");
    }
    // A weight at or below zero is a finite choice: it drops its term.
    manager->setCustomVocabulary({CustomVocabularyTerm("tessa", -1e30f)});
    EXPECT_FALSE(manager->vocabularyBiasActive());

    // Before a load only negative ids are known to be outside; a term whose ids the loaded vocabulary
    // lacks switches biasing off at the load.
    Manager early(platform::ml::MLModelConfiguration{});
    EXPECT_THROW(early.setCustomVocabulary({CustomVocabularyTerm("tessa", std::nullopt, std::nullopt, id(-5))}),
                 std::invalid_argument);
    early.setCustomVocabulary({CustomVocabularyTerm("tessa", std::nullopt, std::nullopt, id(999999))});
    early.loadModels(writeSet("early", with([](Options& o) {
        o.twin = std::pair{std::string("\xE2\x96\x81" "dog"), std::string("\xE2\x96\x81tessa")};
    })));
    EXPECT_FALSE(early.vocabularyBiasActive());
    EXPECT_TRUE(logged("Custom vocabulary: a term has token ids outside the loaded vocabulary; biasing is off until "
                       "the terms are set again"));
}

// Voice gate ------------------------------------------------------------------------------------------------

TEST_F(MultilingualTest, TheVoiceGateSkipsQuietChunksAfterTheHangover) {
    // A chunk counts as quiet below RMS 0.01, two quiet chunks after speech are still decoded, and
    // a rescue threshold of 0 keeps the blank-span rescue out of the counts.
    Manager::ProcessSettings settings;
    settings.vadRmsThreshold = 0.01f;
    settings.vadHangoverChunks = 2;
    settings.rescueRmsThreshold = 0;
    const ScopedSettings scoped(settings);
    const auto manager = loadedFrom(writeSet("set"));
    const auto chunk = static_cast<size_t>(manager->config().chunkSamples());
    // Five quiet chunks, then the sentence.
    auto timing = quietTiming();
    // Five chunks of quiet plus half a second; chunkSamples()/16000 is one chunk in seconds, so a
    // 16000-sample chunk would give 5 × 1 + 0.5 = 5.5 s of lead.
    timing.leadSeconds = 5 * static_cast<double>(chunk) / 16000 + 0.5;
    const auto recording = recordingOf("<en>", sentence, timing);
    manager->process(recording.samples);
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, sentence);
    expectTimings(timings, recording);
    // The first quiet chunk is decoded, the next four (and the quiet tail beyond the hangover) skipped.
    EXPECT_GE(manager->vadSkipCount(), 4);
    // Ceiling division counts a trailing partial chunk: 100000 samples with 16000-sample chunks
    // give (100000 + 15999) / 16000 = 7.
    EXPECT_EQ(manager->chunkCount(), static_cast<int64_t>((recording.samples.size() + chunk - 1) / chunk));
    // Every chunk is either decoded or skipped by the gate, never both or neither.
    EXPECT_EQ(manager->processedChunks() + manager->vadSkipCount(), manager->chunkCount());
}

// Blank-span rescue -----------------------------------------------------------------------------------------

TEST_F(MultilingualTest, AWordRepeatedAfterAPauseIsRecoveredByTheRescue) {
    // Repeats are allowed and a one-second pause separates the words, so the second "dog" sits in
    // a span that first decodes as blank.
    auto timing = quietTiming();
    timing.allowRepeats = true;
    timing.wordGapSeconds = 1.0;
    const auto recording = recordingOf("<en>", "the lazy dog dog while", timing);
    {
        // A rescue threshold of 0 leaves the span unrescued, and the repeated word is lost.
        Manager::ProcessSettings off;
        off.rescueRmsThreshold = 0;
        const ScopedSettings scoped(off);
        const auto manager = loadedFrom(writeSet("off"));
        manager->process(recording.samples);
        EXPECT_EQ(manager->finish(), "the lazy dog while");
    }
    // Default settings here, so the rescue runs and restores the second "dog".
    const auto manager = loadedFrom(writeSet("on"));
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    manager->process(recording.samples);
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, "the lazy dog dog while");
    expectTimings(timings, recording);
    // The language tag's burst is a span without a word too: decoded again, it gives only the tag.
    EXPECT_EQ(manager->detectedBlankSpanCount(), 2);
    EXPECT_EQ(manager->blankRescueCount(), 1);
    EXPECT_TRUE(logged("Blank-span rescue recovered 1 token(s) from a "));
    EXPECT_TRUE(logged("Blank-span rescue found no lexical content in a "));
    // Publication never showed text that a rescue then changed, and never the same text twice in a row.
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), "the lazy dog dog while");
    // Each published partial differs from the one before and extends it, so no text is withdrawn
    // after a rescue.
    for (size_t i = 1; i < partials.size(); ++i) {
        EXPECT_NE(partials[i], partials[i - 1]);
        EXPECT_TRUE(partials[i].starts_with(partials[i - 1])) << partials[i - 1] << " | " << partials[i];
    }
}


// Shared sets ------------------------------------------------------------------------------------------------

TEST_F(MultilingualTest, TwoRecognizersShareOneSetAndStreamAtOnce) {
    // The batched set is preloaded once; both recognizers then load from that single set and share
    // one encoder model object.
    const auto folder = writeSet("set", with([](Options& o) { o.batched = true; }));
    const auto shared = Manager::preloadShared(folder);
    EXPECT_TRUE(logged("Shared models preload complete"));
    Manager english, silenced;
    english.loadFromShared(shared);
    silenced.loadFromShared(shared);
    EXPECT_EQ(english.encoderModel(), silenced.encoderModel());
    EXPECT_EQ(english.jointNoEncProjBatchedK(), 4);
    silenced.setLanguage("xx");
    const auto recording = recordingOf("<en>", sentence);
    std::string englishText, silencedText;
    // Two rounds with different splits per thread, and a reset in between, show that the shared
    // set keeps working after streams restart.
    for (int round = 0; round < 2; ++round) {
        std::thread first([&] {
            feed(english, recording.samples, {5000, 7000});
            englishText = english.finish();
        });
        std::thread second([&] {
            feed(silenced, recording.samples, {3000});
            silencedText = silenced.finish();
        });
        first.join();
        second.join();
        EXPECT_EQ(englishText, sentence);
        // The "xx" prompt silences only this recognizer; the other, sharing the same models, still
        // gives the sentence.
        EXPECT_EQ(silencedText, "");
        english.reset();
        silenced.reset();
    }
    // Each recognizer keeps its own stream: one streaming further leaves the other's tokens alone.
    english.process(recordingOf("<en>", "the lazy dog").samples);
    EXPECT_EQ(silenced.getPartialTranscript(), "");
}

TEST_F(MultilingualTest, APreloadRefusesSetsWithoutADecodePathAndCompilesPackagesIntoTheTemporaryFolder) {
    // A merged model without the bare pair is accepted: the fused path alone is used and logged.
    const auto lean = writeSet("lean", with([](Options& o) { o.bare = false, o.decoderJoint = true; }));
    EXPECT_NO_THROW(Manager::preloadShared(lean));
    EXPECT_TRUE(logged("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));

    // A batched joint also needs the bare pair; without it the preload throws ASRError naming that
    // asset.
    const auto smart = writeSet("smart", with([](Options& o) { o.bare = false, o.decoderJoint = true, o.batched = true; }));
    try {
        Manager::preloadShared(smart);
        ADD_FAILURE() << "preloaded a batched joint without the bare pair";
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("Smart-spec asset joint_noencproj_batched present"), std::string::npos);
    }
    // With joint.mlmodelc removed the set has no decode path, and the error names the folder.
    const auto none = writeSet("none");
    fs::remove_all(none / "joint.mlmodelc");
    try {
        Manager::preloadShared(none);
        ADD_FAILURE() << "preloaded without a decode path";
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("No decode path in "), std::string::npos);
    }
    const auto empty = directory_.path() / "empty";
    fs::create_directories(empty);
    EXPECT_THROW(Manager::preloadShared(empty), ASRError);

    // Packages only: compiled into $TMPDIR and removed after loading; the folder gains no bundle.
    const auto packages = directory_.path() / "packages";
    fs::create_directories(packages);
    fs::copy_file(lean / "metadata.json", packages / "metadata.json");
    fs::copy_file(lean / "tokenizer.json", packages / "tokenizer.json");
    testing::writeTrivialPackage(packages / "encoder.mlpackage");
    testing::writeTrivialPackage(packages / "decoder_joint.mlpackage");
    const auto temporary = directory_.path() / "tmp";
    fs::create_directories(temporary);
    {
        // TMPDIR points at a folder of the test's own for this block, so the check below can see
        // that the preload leaves nothing in it.
        const platform::sys::ScopedEnvironmentValue tmp("TMPDIR", temporary.string());
        const auto set = Manager::preloadShared(packages);
        EXPECT_TRUE(set.decoderJoint);
    }
    EXPECT_TRUE(logged("Compiled + loaded shared decoder_joint.mlpackage"));
    // The compilations land in the temporary folder and are removed after loading, so it ends up
    // empty and the packages folder gains no compiled bundle.
    EXPECT_TRUE(fs::is_empty(temporary));
    EXPECT_FALSE(fs::exists(packages / "encoder.mlmodelc"));
}

// Bundles, compute units, prediction options -----------------------------------------------------------------

TEST_F(MultilingualTest, APackageIsCompiledOnceBesideItAndAnExistingBundleIsReused) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const auto folder = directory_.path() / "bundles";
    fs::create_directories(folder);
    // With neither the bundle nor the package present, the lookup throws ASRError, and the message
    // names both file names and the folder.
    try {
        Manager::locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage", logger);
        ADD_FAILURE() << "found a missing model";
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " +
                                                 folder.string());
    }
    testing::writeTrivialPackage(folder / "encoder.mlpackage");
    // Two loads at once: both get the one cached bundle, and it stays loadable.
    std::vector<fs::path> found(2);
    // Two lookups run at once; both must return the bundle beside the package, and that bundle
    // must still load afterwards.
    std::thread other([&] { found[1] = Manager::locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage", logger); });
    found[0] = Manager::locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage", logger);
    other.join();
    EXPECT_EQ(found[0], folder / "encoder.mlmodelc");
    EXPECT_EQ(found[1], folder / "encoder.mlmodelc");
    EXPECT_NO_THROW(platform::ml::MLModel::load(found[0]));
    const auto lines = messages();
    const auto compiled = std::count_if(lines.begin(), lines.end(), [](const std::string& m) {
        return m.find("Compiling encoder.mlpackage to .mlmodelc (first run only)...") != std::string::npos;
    });
    // One or two compile messages are allowed, since both threads may compile before either sees
    // the bundle.
    EXPECT_GE(compiled, 1);
    EXPECT_LE(compiled, 2);
    const auto before = messages().size();
    // A third lookup finds the bundle already there, so it returns it without logging anything.
    EXPECT_EQ(Manager::locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage", logger), folder / "encoder.mlmodelc");
    EXPECT_EQ(messages().size(), before);
    // Nothing of the compilations is left beside the package.
    size_t entries = 0;
    // The folder holds exactly two entries, the package and its compiled bundle, so no other entry
    // is left there.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(MultilingualTest, ComputeUnitOverridesAndOutputBackings) {
    const AppLogger logger("NemotronMultilingualStreaming");
    platform::ml::MLModelConfiguration base;
    base.allowLowPrecisionAccumulationOnGPU = true;
    {
        // A lower-case value is accepted and logged in upper case; it selects CPU and Neural
        // Engine and clears the low-precision GPU flag that was set on base.
        const platform::sys::ScopedEnvironmentValue value("TESSAPHONE_ENCODER_CU", "cpu_and_ne");
        const auto configuration = Manager::computeUnitOverride("TESSAPHONE_ENCODER_CU", base, logger);
        EXPECT_EQ(configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
        EXPECT_TRUE(logged("TESSAPHONE_ENCODER_CU=CPU_AND_NE \xE2\x86\x92 MLComputeUnits.3"));
    }
    {
        // An unknown value and an unset variable both return the base configuration unchanged; the
        // unknown one is also logged.
        const platform::sys::ScopedEnvironmentValue value("TESSAPHONE_JOINT_CU", "gpu");
        EXPECT_EQ(Manager::computeUnitOverride("TESSAPHONE_JOINT_CU", base, logger), base);
        EXPECT_TRUE(logged("Unknown value for TESSAPHONE_JOINT_CU: GPU; ignoring"));
    }
    const platform::sys::ScopedEnvironmentValue unset("TESSAPHONE_DECODER_CU", std::nullopt);
    EXPECT_EQ(Manager::computeUnitOverride("TESSAPHONE_DECODER_CU", base, logger), base);

    const auto folder = writeSet("set");
    const auto decoder = platform::ml::MLModel::load(folder / "decoder.mlmodelc");
    // Built from the set's decoder, the options carry one output backing, keyed "decoder_out".
    const auto options = Manager::makePredictionOptions(decoder.get());
    ASSERT_TRUE(options);
    EXPECT_EQ(options->outputBackings.size(), 1u);
    EXPECT_TRUE(options->outputBackings.contains("decoder_out"));
    // A null model gives an empty result rather than options.
    EXPECT_FALSE(Manager::makePredictionOptions(nullptr));
}

// Downloads -------------------------------------------------------------------------------------------------

}  // namespace
}  // namespace tessaphone
