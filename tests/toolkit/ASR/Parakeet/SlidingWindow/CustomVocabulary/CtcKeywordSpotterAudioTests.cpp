// The keyword spotter on tone audio, with a generated CTC model set run by the model interpreter.

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext+CtcTokens.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;

// The pieces are built on first use and shared by every test. Their order fixes the ids the tests
// expect: Kubernetes is 0 and Helm is 1, and Postgres splits into 2 and 3.
const ToneAlphabet& alphabet() {
    static const ToneAlphabet instance({"\xE2\x96\x81kubernetes", "\xE2\x96\x81helm", "\xE2\x96\x81post",
                                        "gres", "\xE2\x96\x81istio", "\xE2\x96\x81grafana"});
    return instance;
}

/// One generated set per process (writing it is cheap, loading it less so).
class CtcToneSet {
public:
    // Built on first use and reused by every later test in the process, so the model set is
    // written and loaded only once; its temporary folder lasts until exit.
    static const CtcToneSet& shared() {
        static const CtcToneSet instance;
        return instance;
    }
    const fs::path& folder() const { return folder_.path(); }
    const CtcModels& models() const { return models_; }
    const CtcTokenizer& tokenizer() const { return *tokenizer_; }

private:
    // The files must be written before the models and the tokenizer are loaded from that same
    // folder.
    CtcToneSet() {
        testing::writeCtcToneModelSet(folder_.path(), alphabet());
        models_ = CtcModels::loadDirect(folder_.path(), CtcModelVariant::ctc110m);
        tokenizer_ = CtcTokenizer::load(folder_.path());
    }
    // Declared first, so the folder exists before the constructor body writes into it and is
    // destroyed only after the models and the tokenizer.
    testing::TemporaryDirectory folder_;
    CtcModels models_;
    std::shared_ptr<const CtcTokenizer> tokenizer_;
};

// Loads the lines as a plain-text vocabulary and fills missing CTC ids with the shared tokenizer's
// encoding, keeping only the resulting context; the temporary file is gone once this returns.
CustomVocabularyContext vocabularyOf(const std::string& lines) {
    testing::TemporaryDirectory folder;
    // The unnamed stream is flushed and closed at the end of this statement, before the file is
    // read.
    std::ofstream(folder / "terms.txt") << lines;
    const auto loaded = CustomVocabularyContext::loadVocabularyFile(folder / "terms.txt");
    return loaded
        .tokenizingMissingCtcTokens(
            [](std::string_view text) { return CtcToneSet::shared().tokenizer().encode(text); })
        .context;
}

// Uses the shared models and the blank id for this alphabet; the tests that follow compare times
// against the synthesised bursts.
CtcKeywordSpotter spotter() {
    return CtcKeywordSpotter(CtcToneSet::shared().models(), ctcToneBlankId(alphabet()));
}

/// The detections as (term, start time) pairs.
std::vector<std::pair<std::string, double>> found(const CtcKeywordSpotter::SpotKeywordsResult& result) {
    // Detections keep the spotter's order, which the tests compare index by index.
    std::vector<std::pair<std::string, double>> out;
    for (const auto& detection : result.detections)
        out.emplace_back(detection.term.text, detection.startTime);
    return out;
}

/// Start of the burst of the `n`-th event whose piece is `piece`.
double burstStart(const testing::ToneRecording& recording, std::string_view piece, size_t n = 0) {
    // Post-decrement counts down past matching events: n = 0 takes the first event with that
    // piece, n = 1 the second, and so on.
    for (const auto& event : recording.events)
        if (event.piece == piece && n-- == 0) return event.startSeconds;
    // The failure does not stop the test, and the returned −1 makes the caller's time comparison
    // fail as well.
    ADD_FAILURE() << "no burst " << piece;
    return -1;
}

TEST(CtcKeywordSpotterAudioTests, TermsEncodeIntoTheModelsPieces) {
    // Postgres carries aliases after its colon, yet its ids are those of the text, split into the
    // post and gres pieces.
    const auto vocabulary = vocabularyOf("Kubernetes\nPostgres: postgres sequel\nHelm\nNomad\n");
    ASSERT_EQ(vocabulary.terms.size(), 4U);
    EXPECT_EQ(vocabulary.terms[0].ctcTokenIds, std::vector<int64_t>{0});
    EXPECT_EQ(vocabulary.terms[1].ctcTokenIds, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(vocabulary.terms[2].ctcTokenIds, std::vector<int64_t>{1});
    const auto& other = vocabulary.terms[3].ctcTokenIds;  // not in the model's vocabulary: unknown pieces
    ASSERT_TRUE(other.has_value());
    // The unknown term still gets ids, more than one, so it is not dropped; it just never matches
    // the audio.
    EXPECT_GT(other->size(), 1U);
}

TEST(CtcKeywordSpotterAudioTests, SpotsKnownTermsAtTheirBursts) {
    const auto recording = testing::synthesizeTones(alphabet(), "helm postgres kubernetes helm");
    const auto vocabulary = vocabularyOf("Kubernetes\nPostgres\nHelm\nIstio\nNomad\n");
    // The threshold of −5 is loose; the check below shows every real match scores far above it.
    const auto result = spotter().spotKeywordsWithLogProbs(recording.samples, vocabulary, -5.0F);

    // Trimmed to the real audio: about 0.08 s per frame.
    EXPECT_EQ(result.totalFrames, static_cast<int64_t>(result.logProbs.size()));
    EXPECT_NEAR(result.frameDuration, 0.08, 0.002);
    // Frames times frame duration match the recording length within 0.01 s, so frames past the
    // real audio were trimmed.
    EXPECT_NEAR(static_cast<double>(result.totalFrames) * result.frameDuration, recording.durationSeconds(),
                0.01);

    // In vocabulary order, then by time; Istio and the unknown Nomad are not in the audio.
    const auto detections = found(result);
    // Kubernetes is spoken third but comes first, because the order follows the vocabulary; the
    // two Helm matches follow in time order.
    const std::vector<std::pair<std::string, double>> expected = {
        {"Kubernetes", burstStart(recording, "\xE2\x96\x81kubernetes")},
        {"Postgres", burstStart(recording, "\xE2\x96\x81post")},
        {"Helm", burstStart(recording, "\xE2\x96\x81helm", 0)},
        {"Helm", burstStart(recording, "\xE2\x96\x81helm", 1)},
    };
    ASSERT_EQ(detections.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(detections[i].first, expected[i].first);
        // The 0.1 s tolerance is a little more than one 0.08 s frame.
        EXPECT_NEAR(detections[i].second, expected[i].second, 0.1) << expected[i].first;
    }
    // A two-piece term spans both bursts; one piece spans one frame.
    const auto& postgres = result.detections[1];
    // The Postgres detection ends one frame after the gres burst starts.
    EXPECT_NEAR(postgres.endTime, burstStart(recording, "gres") + 0.08, 0.1);
    // A one-piece term covers exactly one frame.
    EXPECT_EQ(result.detections[0].endFrame - result.detections[0].startFrame, 1);
    // Real matches score above −1, well clear of the −5 threshold.
    for (const auto& detection : result.detections)
        EXPECT_GT(detection.score, -1.0F) << detection.term.text;
}

TEST(CtcKeywordSpotterAudioTests, LongAudioRunsInOverlappingWindows) {
    // Words 2.5 s apart: about 20 s of audio, two 15 s windows overlapping from 13 s to 15 s.
    testing::ToneTiming timing;
    timing.wordGapSeconds = 2.5;
    const auto recording =
        testing::synthesizeTones(alphabet(), "helm istio grafana kubernetes istio helm grafana helm", timing);
    // 272000 samples is 17 s at the 16 kHz used below, so the audio runs past the overlap into the
    // second window's own part.
    ASSERT_GT(recording.samples.size(), 240000U + 32000U);
    const auto vocabulary = vocabularyOf("Helm\nGrafana\n");
    const auto result = spotter().spotKeywordsWithLogProbs(recording.samples, vocabulary);

    // One window is 240000 samples over 188 rows, or about 1276.6 samples and 0.0798 s per row.
    const double frame = 240000.0 / 188 / 16000;
    EXPECT_DOUBLE_EQ(result.frameDuration, frame);
    // 188 rows of the first window, then the second window's rows after the 25 averaged ones.
    const auto secondRows = static_cast<int64_t>(
        std::ceil(static_cast<double>(recording.samples.size() - 208000) / (240000.0 / 188)));
    EXPECT_EQ(result.totalFrames, 188 + secondRows - 25);
    // Every row, including the averaged overlap rows, still sums to one in probability within
    // 1e-4.
    for (const auto& row : result.logProbs) {
        float sum = 0;
        for (const float value : row)
            sum += std::exp(value);
        ASSERT_NEAR(sum, 1.0F, 1e-4);
    }

    // Expected order: all three Helm matches in time order, then both Grafana matches.
    std::vector<std::pair<std::string, double>> expected;
    for (size_t n = 0; n < 3; ++n)
        expected.emplace_back("Helm", burstStart(recording, "\xE2\x96\x81helm", n));
    for (size_t n = 0; n < 2; ++n)
        expected.emplace_back("Grafana", burstStart(recording, "\xE2\x96\x81grafana", n));
    const auto detections = found(result);
    ASSERT_EQ(detections.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(detections[i].first, expected[i].first);
        // 0.12 s is about one and a half frames.
        EXPECT_NEAR(detections[i].second, expected[i].second, 0.12) << expected[i].first << " " << i;
    }
}

TEST(CtcKeywordSpotterAudioTests, OnePassHoldsAtMostFifteenSeconds) {
    const auto spot = spotter();
    const struct {
        size_t samples;
        int64_t frames;
        double duration;
    } cases[] = {
        {240000, 188, 240000.0 / 188 / 16000},
        {16000, 13, 1.0 / 13},
        {240001, 189, 240000.0 / 188 / 16000},
    };
    const auto recording = testing::synthesizeTones(alphabet(), "istio");
    for (const auto& c : cases) {
        // The audio is zero-padded or cut to the case's length, with the istio tone at the start.
        std::vector<float> samples(c.samples, 0.0F);
        std::copy_n(recording.samples.begin(), std::min(samples.size(), recording.samples.size()),
                    samples.begin());
        const auto result = spot.spotKeywordsWithLogProbs(samples, CustomVocabularyContext{});
        EXPECT_EQ(result.totalFrames, c.frames) << c.samples;
        EXPECT_EQ(static_cast<int64_t>(result.logProbs.size()), c.frames);
        EXPECT_DOUBLE_EQ(result.frameDuration, c.duration) << c.samples;
        // One column per piece plus one for the blank.
        EXPECT_EQ(result.logProbs.front().size(), alphabet().size() + 1);
    }
}

TEST(CtcKeywordSpotterAudioTests, EncoderWithoutTheRawOutputUsesTheOtherOne) {
    testing::TemporaryDirectory folder;
    // This encoder exposes only ctc_head_output, the second name accepted.
    testing::writeCtcToneModelSet(folder.path(), alphabet(), {.outputName = "ctc_head_output"});
    const auto models = CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc06b);
    EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
    EXPECT_EQ(models.vocabulary.size(), alphabet().size());
    const auto recording = testing::synthesizeTones(alphabet(), "grafana helm");
    const auto result = CtcKeywordSpotter(models, ctcToneBlankId(alphabet()))
                            .spotKeywordsWithLogProbs(recording.samples, vocabularyOf("Grafana\n"));
    ASSERT_EQ(result.detections.size(), 1U);
    EXPECT_NEAR(result.detections[0].startTime, burstStart(recording, "\xE2\x96\x81grafana"), 0.1);

    // A model set whose encoder names its output otherwise is refused with the fixed message.
    testing::writeCtcToneModelSet(folder.path(), alphabet(), {.outputName = "logits_out"});
    try {
        CtcKeywordSpotter(CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc06b), 6)
            .spotKeywordsWithLogProbs(recording.samples, CustomVocabularyContext{});
        // Reached only if neither loading nor spotting throws.
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(),
                     "ASR processing failed: Missing CTC head output from encoder model (expected "
                     "ctc_head_raw_output or ctc_head_output)");
    }
}

/// The set on the fake hub, under the 110M repository.
class CtcModelsHubTest : public testing::ToneHubTest {
protected:
    void SetUp() override {
        // The base SetUp must run first so that hub_ exists before the shared folder is registered
        // under the 110M repository.
        ToneHubTest::SetUp();
        hub_.addFolder(remotePath(Repo::parakeetCtc110m), CtcToneSet::shared().folder());
    }
};

TEST_F(CtcModelsHubTest, DownloadReturnsTheFolderItFilled) {
    // A folder named otherwise: the hub fills the repository's folder beside it, which comes back.
    const fs::path other = directory_ / "models" / "my-ctc";
    // The hub fills the repository-named folder next to the given one, and that is the path
    // returned.
    const fs::path filled = CtcModels::download(other, CtcModelVariant::ctc110m);
    EXPECT_EQ(filled, directory_ / "models" / folderName(Repo::parakeetCtc110m));
    EXPECT_TRUE(CtcModels::modelsExist(filled));
    const auto models = CtcModels::load(filled, CtcModelVariant::ctc110m);
    EXPECT_EQ(models.vocabulary.size(), alphabet().size());
    // load, unlike loadDirect, applies the default configuration with CPU and Neural Engine.
    EXPECT_EQ(models.configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);

    // Present now: no hub request; with force the folder is fetched again.
    hub_.clearRequests();
    EXPECT_EQ(CtcModels::download(filled, CtcModelVariant::ctc110m), filled);
    EXPECT_EQ(hub_.requestCount(), 0U);
    // A stray file shows that a forced download replaces the folder's contents.
    std::ofstream(filled / "stale.txt") << "x";
    EXPECT_EQ(CtcModels::download(filled, CtcModelVariant::ctc110m, true), filled);
    EXPECT_FALSE(fs::exists(filled / "stale.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(filled));
    EXPECT_GT(hub_.requestCount(), 0U);
}

TEST_F(CtcModelsHubTest, VocabularyFileLoadsWithTheSetsIds) {
    std::ofstream(directory_ / "terms.json")
        << R"({"minTermLength": 4, "terms": [{"text": "Postgres", "tokenIds": [9], "ctcTokenIds": [99], "weight": 2},
                                             {"text": "Helm", "aliases": ["helm chart"]}]})";
    const auto loaded = CustomVocabularyContext::loadWithCtcTokens((directory_ / "terms.json").string(),
                                                                   CtcModelVariant::ctc110m);
    EXPECT_EQ(loaded.vocab.minTermLength, 4);
    ASSERT_EQ(loaded.vocab.terms.size(), 2U);
    // The stored CTC ids [99] are replaced by a fresh encoding of the text, and the old token ids
    // [9] are cleared.
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds, (std::vector<int64_t>{2, 3}));  // re-encoded
    EXPECT_EQ(loaded.vocab.terms[0].tokenIds, std::nullopt);
    EXPECT_EQ(loaded.vocab.terms[0].weight, 2.0F);
    EXPECT_EQ(loaded.vocab.terms[1].aliases, std::vector<std::string>{"helm chart"});
    EXPECT_EQ(loaded.models.vocabulary.size(), alphabet().size());
    // Loading with CTC tokens fetched the set from the hub into the variant's default cache
    // folder.
    EXPECT_TRUE(CtcModels::modelsExist(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m)));
}

}  // namespace
}  // namespace tessaphone
