// The Supertonic3 engine end to end: the designed model set (tests/support/ToneModelGenerator+Supertonic.hpp)
// fetched from the fake hub into an empty cache over real HTTP, run by the real interpreter, and its tone
// speech read back by FFT.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/text/Unicode.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "tests/toolkit/TTS/Supertonic3/Supertonic3TestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "toolkit/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Manager.hpp"

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace tessaphone {
namespace {

using Tones = testing::SupertonicToneModels;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;

// Splits into exactly three chunks at the 70-character limit used for "en", so each synthesis of
// it has two silences between chunks; the first test asserts this before relying on it.
const std::string threeSentences =
    "The quick brown fox jumps over the dog. A second sentence follows right after it here. "
    "And this one is the third and the last one.";

// Forwards to the shared testing::kindOf helper for Supertonic3Error, with configLoadFailed as its
// second argument; callers compare the returned kind and, when message is given, the error text
// written into it.
Supertonic3Error::Kind kindOf(const std::function<void()>& call, std::string* message = nullptr) {
    return testing::kindOf<Supertonic3Error>(call, Supertonic3Error::Kind::configLoadFailed, message);
}

// A half-open range of sample indices, [start, end).
struct Segment {
    size_t start = 0;
    size_t end = 0;
};

/// The stretches of sound between runs of at least 1000 exact zeros, and the lengths of those runs.
std::vector<Segment> segments(const std::vector<float>& samples, std::vector<size_t>& gaps) {
    // A zero run counts as a gap only if it has at least 1000 zeros and sound follows it. For
    // example, 500 loud samples, then 2205 zeros, then 500 loud samples give {0, 500} and {2705,
    // 3205}, with gaps {2205}.
    std::vector<Segment> found;
    size_t i = 0;
    // The first sample of the segment being built; it moves past each counted gap.
    size_t start = 0;
    while (i < samples.size()) {
        // Loud samples belong to the current segment, so scanning simply moves on.
        if (samples[i] != 0.0f) {
            ++i;
            continue;
        }
        // j ends on the first non-zero sample after this run, or at the end of the buffer.
        size_t j = i;
        while (j < samples.size() && samples[j] == 0.0f) ++j;
        // Shorter runs, such as zeros inside a tone, stay inside the segment. A run that reaches
        // the end of the buffer is trailing silence, not a gap between chunks, so it stays in the
        // last segment.
        if (j - i >= 1000 && j < samples.size()) {
            found.push_back({start, i});
            gaps.push_back(j - i);
            start = j;
        }
        // The scan skips the whole run whether or not it was counted, so the zeros are never
        // examined twice.
        i = j;
    }
    // The last segment is always added. An empty buffer therefore gives one segment {0, 0}, and a
    // buffer with no long gap gives one segment spanning all of it.
    found.push_back({start, samples.size()});
    return found;
}

// The enum's underlying value, which the Tones helpers take as the voice's index.
int64_t voiceIndex(Supertonic3Voice voice) { return static_cast<int64_t>(voice); }

// Runs the manager against the fixture's fake hub. Every test here publishes a repository first,
// so initialize has something to download.
class Supertonic3ManagerTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // A fresh folder inside the fixture's temporary directory, so the first initialize finds
        // nothing cached.
        root_ = directory_.path() / "Models";
    }

    void publish(const testing::SupertonicRepositoryOptions& options = {}) {
        // Each call serves the repository, written with these options, for Repo::supertonic3 under
        // a new counter-based name. A later publish therefore serves new content instead of
        // reusing the earlier folder.
        serveWritten(Repo::supertonic3, "published-" + std::to_string(publications_++),
                     [&](const fs::path& folder) { Tones::writeRepository(folder, options); });
    }

    std::unique_ptr<Supertonic3Manager> manager(VE option = VE::defaultOption()) {
        // The seeded uniform source makes the noise the same on every run of the test.
        return std::make_unique<Supertonic3Manager>(root_, MLComputeUnits::cpuOnly, option, testing::seededUniform(9));
    }

    // Lists the file names of hub requests under voice_styles/, in the order they were made. This
    // shows which style files were fetched and how many times.
    std::vector<std::string> voiceRequests() const {
        std::vector<std::string> paths;
        for (const auto& request : fileRequests())
            if (request.path.find("voice_styles/") != std::string::npos) paths.push_back(request.path.substr(request.path.rfind('/') + 1));
        return paths;
    }

    /// Checks that `result` is the chunks of `text` spelled at the voice's tempo and level, joined
    /// by gaps of `gap` zeros.
    void expectSpelled(const Supertonic3Manager::Result& result, const std::string& text, int64_t maxLen,
                       Supertonic3Voice voice, size_t gap) {
        // Re-chunks the text with the same limit the manager used, so the expected pieces match
        // what it spoke.
        const auto chunks = Supertonic3TextChunker::chunk(text, maxLen);
        std::vector<size_t> gaps;
        const auto pieces = segments(result.samples, gaps);
        // One stretch of sound per chunk; the tone helpers below then decode each stretch on its
        // own.
        ASSERT_EQ(pieces.size(), chunks.size());
        // Gaps lie only between chunks: for n chunks there are n - 1 gaps, each exactly `gap`
        // zeros.
        EXPECT_EQ(gaps, std::vector<size_t>(chunks.size() - 1, gap));
        const int64_t k = Tones::framesPerToken(voiceIndex(voice));
        double seconds = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const std::string tagged = "<en>" + chunks[i] + "</en>";
            // Tokens are the Unicode scalars of the tagged chunk, so "<en>" and "</en>" add 9 to
            // the chunk's own scalars.
            const auto tokens = static_cast<int64_t>(platform::text::scalars(tagged).size());
            // The expected length is tokens × frames per token × samples per frame. The check
            // allows one sample of slack.
            const auto length = static_cast<double>(tokens * k * Tones::samplesPerFrame);
            EXPECT_NEAR(static_cast<double>(pieces[i].end - pieces[i].start), length, 1.0) << i;
            float level = 0;
            // Decoding the tones back to the tagged text proves each chunk was spoken whole and in
            // order. It also reports the loudness the voice was spoken at.
            EXPECT_EQ(Tones::readText(result.samples, pieces[i].start, tokens, k, &level), tagged);
            EXPECT_NEAR(level, Tones::voiceLevel(voiceIndex(voice)), 1e-3);
            // 0.05 s of silence is counted before every chunk but the first. Three chunks
            // therefore add 0.1 s, matching gaps of 2205 samples at 44100 Hz.
            seconds += length / 44100.0 + (i > 0 ? 0.05 : 0.0);
        }
        EXPECT_NEAR(result.duration, seconds, 1e-3);
    }

    fs::path root_;
    int publications_ = 0;
};

TEST_F(Supertonic3ManagerTest, ThreeSentencesForTwoVoicesAndBothEstimatorFormsFromAnEmptyCache) {
    publish();
    ASSERT_EQ(Supertonic3TextChunker::chunk(threeSentences, 70).size(), 3u);
    // The download message is checked only for the first engine, the one that starts from the
    // empty cache.
    bool first = true;
    // A bucketed estimator and a dynamic one, both int4, share the same cache folder in turn.
    for (const auto option : {VE::aneBucketed(Q::int4), VE::dynamic(Q::int4)}) {
        auto engine = manager(option);
        // The engine is unavailable until initialize has loaded its models.
        EXPECT_FALSE(engine->isAvailable());
        engine->initialize();
        EXPECT_TRUE(engine->isAvailable());
        for (const auto voice : {Supertonic3Voice::f2, Supertonic3Voice::m1}) {
            // The style file is fetched on first use. The second engine reads it from the cache,
            // since the request list below still shows one fetch per voice.
            const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(voice, root_);
            EXPECT_EQ(style.name, rawValue(voice));
            // 8 steps at speed 1.0, with 0.05 s of silence, so each gap is 2205 zero samples.
            expectSpelled(engine->synthesize(threeSentences, "en", style, 8, 1.0f, 0.05f), threeSentences, 70, voice, 2205);
        }
        // Each voice fetched only its own style file, once.
        EXPECT_EQ(voiceRequests(), (std::vector<std::string>{"F2.json", "M1.json"}));
        if (first) {
            EXPECT_TRUE(logged("Downloading Supertonic-3 CoreML assets from HuggingFace"));
        }
        first = false;
    }
    // Only the chosen variants are fetched: both int4 estimator bundles, no plain
    // VectorEstimator_v2 bundle, and no style file for voice F1, which no test used.
    EXPECT_TRUE(fs::exists(root_ / "supertonic-3" / "VectorEstimatorVariants" / "VectorEstimator_v2_L512_int4.mlmodelc"));
    EXPECT_TRUE(fs::exists(root_ / "supertonic-3" / "VectorEstimatorVariants" / "VectorEstimator_v2_int4.mlmodelc"));
    EXPECT_FALSE(fs::exists(root_ / "supertonic-3" / "VectorEstimator_v2.mlmodelc"));
    EXPECT_FALSE(fs::exists(root_ / "supertonic-3" / "voice_styles" / "F1.json"));
}

TEST_F(Supertonic3ManagerTest, ChunkLimitsSilencesAndRefusals) {
    publish();
    auto engine = manager(VE::dynamic(Q::int4));
    std::string message;
    // Synthesizing before initialize is refused with a message telling the caller what to do.
    EXPECT_EQ(kindOf([&] { engine->synthesize("Hi", "en", {}); }, &message), Supertonic3Error::Kind::notInitialized);
    EXPECT_EQ(message, "Supertonic3 manager has not been initialized. Call initialize() first.");
    engine->initialize();
    // A second initialize does nothing further: the loading message appears only once.
    engine->initialize();
    int loads = 0;
    for (const auto& line : messages()) loads += line.starts_with("Loading Supertonic-3 CoreML models from ") ? 1 : 0;
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(logged("Supertonic-3 ready (compute units: cpuOnly)"));

    const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f1, root_);
    // One chunk: no silence at all.
    const auto single = engine->synthesize("Just one.", "en", style, 8, 1.0f, 0.05f);
    // With one chunk, expectSpelled expects no gaps at all.
    expectSpelled(single, "Just one.", 70, Supertonic3Voice::f1, 2205);
    // "ja" chunks at 57 characters, other codes at 70.
    const std::string text = "Sixty five characters make one chunk in latin, but two for ja.";
    // Between 57 and 70 bytes of plain ASCII, so "ja" must split the text and "en" must not.
    ASSERT_GT(text.size(), 57u);
    ASSERT_LE(text.size(), 70u);
    // Two runs with the same inputs report the same duration, even though the noise source moves
    // on between them.
    EXPECT_EQ(engine->synthesize(text, "en", style, 2, 1.0f, 0.05f).duration,
              engine->synthesize(text, "en", style, 2, 1.0f, 0.05f).duration);
    std::vector<size_t> gaps;
    EXPECT_EQ(segments(engine->synthesize(text, "ja", style, 2, 1.0f, 0.05f).samples, gaps).size(), 2u);
    EXPECT_EQ(segments(engine->synthesize(text, "en", style, 2, 1.0f, 0.05f).samples, gaps).size(), 1u);
    // Language codes must match case exactly: "JA" is refused even though "ja" is accepted.
    EXPECT_EQ(kindOf([&] { engine->synthesize(text, "JA", style); }), Supertonic3Error::Kind::unsupportedLanguage);

    // Silence 0 or below joins the chunks directly; the duration still counts it per gap.
    for (const float silence : {0.0f, -0.5f}) {
        const auto joined = engine->synthesize(threeSentences, "en", style, 2, 1.0f, silence);
        const auto gapped = engine->synthesize(threeSentences, "en", style, 2, 1.0f, 0.05f);
        // With no silence inserted, the two gaps of 2205 zeros are missing from the samples.
        EXPECT_EQ(joined.samples.size(), gapped.samples.size() - 2 * 2205) << silence;
        // The reported duration adds silence once per gap even when it is zero or negative. For
        // -0.5 the joined duration is the gapped one minus 0.1, minus a further 1.0.
        EXPECT_NEAR(joined.duration, gapped.duration - 0.1f + 2 * silence, 1e-3) << silence;
    }
    for (const float silence : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e9f}) {
        // Silences that are not finite, or absurdly long, are refused as a duration-predictor
        // failure.
        EXPECT_EQ(kindOf([&] { engine->synthesize(threeSentences, "en", style, 2, 1.0f, silence); }, &message),
                  Supertonic3Error::Kind::inferenceFailed);
        EXPECT_TRUE(message.starts_with("Supertonic3 duration_predictor inference failed: silence duration")) << message;
    }
    // Text that is only whitespace leaves nothing to speak.
    EXPECT_EQ(kindOf([&] { engine->synthesize(" \n ", "en", style); }), Supertonic3Error::Kind::emptyText);
    // A lone emoji is also empty once normalised.
    EXPECT_EQ(kindOf([&] { engine->synthesize("\xF0\x9F\x98\x80", "en", style); }), Supertonic3Error::Kind::emptyText);

    engine->cleanup();
    // cleanup unloads the models: synthesis is refused again, and a new initialize brings the
    // engine back.
    EXPECT_FALSE(engine->isAvailable());
    EXPECT_EQ(kindOf([&] { engine->synthesize("Hi", "en", style); }), Supertonic3Error::Kind::notInitialized);
    engine->initialize();
    EXPECT_TRUE(engine->isAvailable());
    EXPECT_FALSE(engine->synthesize("Hi", "en", style, 1, 1.0f, 0.05f).samples.empty());
}

TEST_F(Supertonic3ManagerTest, AChunkTooLongForTheEncoderIsCutNeverCropped) {
    publish();
    auto engine = manager(VE::dynamic(Q::int4));
    engine->initialize();
    const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f1, root_);
    std::string letters;
    // 300 letters cycling a to z, with no spaces: one word that cannot be split between words.
    for (int i = 0; i < 300; ++i) letters += static_cast<char>('a' + i % 26);
    std::string digits;
    for (int i = 0; i < 300; ++i) digits += static_cast<char>('0' + i % 10);
    std::string accented;  // "a" with two combining accents: one character of three scalars
    // 100 characters of three scalars each: 300 scalars in all.
    for (int i = 0; i < 100; ++i) accented += "a\xCC\x81\xCC\x80";
    std::string words;  // 11 words of 5 "ế", 65 characters: 185 scalars once decomposed
    for (int i = 0; i < 11; ++i) words += std::string(i ? " " : "") + "\xE1\xBA\xBF\xE1\xBA\xBF\xE1\xBA\xBF\xE1\xBA\xBF\xE1\xBA\xBF";
    const struct {
        const char* name;
        std::string text;
        /// Tagged scalars of each piece, in order.
        std::vector<int64_t> tokens;
        /// Whether the tones spell the whole text (accents have no tone).
        bool spelled;
    } cases[] = {
        // 100 letters fit whole, as before: one chunk longer than 70 characters.
        {"word of 100", std::string(100, 'x'), {110}, true},
        // A word cannot be cut between words: pieces as long as the 128 tokens allow (118 + 10).
        {"word of 300", letters, {128, 128, 74}, true},
        {"300 digits", digits, {128, 128, 74}, true},
        // Cut between characters, never inside one: 39 of 3 scalars, 39, then 22 (cutting between
        // scalars would give 128, 128, 74).
        {"accented word", accented, {127, 127, 76}, false},
        // A chunk that normalisation spreads beyond 128 scalars is cut between words (7 and 4).
        {"decomposing words", words, {121, 73}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = engine->synthesize(c.text, "en", style, 2, 1.0f, 0.05f);
        // Voice F1 speaks one latent frame per token; the pieces are joined by 2205 zeros.
        size_t expectedSize = 0;
        // Voice F1 makes one frame per token. For "word of 300" this is (128 + 128 + 74) ×
        // samplesPerFrame, plus 2 × 2205 zeros.
        for (const int64_t tokens : c.tokens) expectedSize += static_cast<size_t>(tokens * Tones::samplesPerFrame);
        expectedSize += 2205 * (c.tokens.size() - 1);
        ASSERT_EQ(result.samples.size(), expectedSize);
        std::string spoken;
        size_t offset = 0;
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            // Pieces are read in turn from a running offset, since they are laid out back to back.
            const std::string tagged = Tones::readText(result.samples, offset, c.tokens[i], 1);
            // Each piece is tagged separately and gets its own full stop before "</en>".
            ASSERT_TRUE(tagged.starts_with("<en>") && tagged.ends_with(".</en>")) << i << " " << tagged;
            // Removes the 4 bytes of "<en>" and the 6 bytes of ".</en>", so the joined pieces can
            // be compared with the input.
            spoken += tagged.substr(4, tagged.size() - 10);
            // Moves past this piece and the gap that follows it.
            offset += static_cast<size_t>(c.tokens[i] * Tones::samplesPerFrame) + 2205;
        }
        if (c.spelled) {
            EXPECT_EQ(spoken, c.text);
        }
    }
    // A single character that alone does not fit is refused before any model runs: "a" and 200
    // combining accents, 211 scalars once tagged.
    std::string heavy = "a";
    // One character of 201 scalars. With "<en>", a full stop and "</en>" it reaches 211, so it
    // cannot fit in 128 however the text is cut.
    for (int i = 0; i < 200; ++i) heavy += "\xCC\x81";
    std::string message;
    EXPECT_EQ(kindOf([&] { engine->synthesize("Before it " + heavy + " after it.", "en", style); }, &message),
              Supertonic3Error::Kind::textTooLong);
    // The message gives the scalar count of the piece holding that character, not of the whole
    // input.
    EXPECT_EQ(message, "Supertonic3 input chunk has 211 chars; max chunk length is 128.");
}

TEST_F(Supertonic3ManagerTest, MissingVocoderFailsAndARetryStartsAfresh) {
    testing::SupertonicRepositoryOptions options;
    // The hub lacks Vocoder.mlmodelc, so the download cannot complete.
    options.withoutVocoder = true;
    publish(options);
    auto engine = manager();
    std::string message;
    // The failure is reported as a download error naming the missing bundle, and the engine stays
    // unavailable.
    EXPECT_EQ(kindOf([&] { engine->initialize(); }, &message), Supertonic3Error::Kind::downloadFailed);
    EXPECT_NE(message.find("Vocoder.mlmodelc"), std::string::npos) << message;
    EXPECT_FALSE(engine->isAvailable());

    publish();
    // The same engine succeeds once the full repository is served, so the failed attempt leaves
    // nothing behind that blocks a retry.
    engine->initialize();
    EXPECT_TRUE(engine->isAvailable());
}

TEST_F(Supertonic3ManagerTest, VoiceDownloads) {
    publish();
    EXPECT_EQ(Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f3, root_),
              root_ / "supertonic-3" / "voice_styles" / "F3.json");
    EXPECT_EQ(voiceRequests(), (std::vector<std::string>{"F3.json"}));
    EXPECT_TRUE(logged("Downloading Supertonic-3 voice F3 from HuggingFace"));
    // The second request for the same voice is served from the cache: the hub sees no new request.
    Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f3, root_);
    EXPECT_EQ(voiceRequests().size(), 1u);
    EXPECT_TRUE(logged("Supertonic-3 voice F3 found in cache"));

    // A hub without the voice's file.
    fs::remove(root_ / "supertonic-3" / "voice_styles" / "F3.json");
    const auto bare = directory_.path() / "bare";
    testing::SupertonicToneModels::writeVoiceStyle(bare / "voice_styles" / "M2.json", 6);
    hub_.addFolder("other/voices", bare);
    // The repository now resolves to a hub folder holding only M2's style, so F3's file never
    // arrives.
    ModelRegistry::setRepoOverrides({{remotePath(Repo::supertonic3), "other/voices"}});
    std::string message;
    EXPECT_EQ(kindOf([&] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f3, root_); }, &message),
              Supertonic3Error::Kind::downloadFailed);
    // The download itself ends without error, and the missing file is reported afterwards.
    EXPECT_EQ(message, "Supertonic3 download failed: voice F3 missing after download");
    // Offline, the download fails before any file arrives, and the message carries the underlying
    // cause after "voice F3: ".
    HFClient::setOfflineMode(true);
    EXPECT_EQ(kindOf([&] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f3, root_); }, &message),
              Supertonic3Error::Kind::downloadFailed);
    EXPECT_TRUE(message.starts_with("Supertonic3 download failed: voice F3: ")) << message;
}

/// Store and manager failures on a cache folder filled in place (no hub).
class Supertonic3CacheTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // Offline mode makes any attempt to reach the hub fail, so every file must come from the
        // folder written below.
        HFClient::setOfflineMode(true);
        root_ = directory_.path() / "Models";
        Tones::writeRepository(root_ / "supertonic-3");
    }
    fs::path repo() const { return root_ / "supertonic-3"; }
    fs::path root_;
};

TEST_F(Supertonic3CacheTest, ConfigurationFileCases) {
    struct Case {
        const char* json;
        int64_t sampleRate;
        bool warned;
    };
    // Only the first entry is complete. A missing "ttl" section, a base_chunk_size of 0, or text
    // that is not JSON each discard the whole file for the defaults, which are 44100 Hz with
    // chunks of 512.
    const std::vector<Case> cases = {
        {R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})", 24000, false},
        {R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}})", 44100, true},
        {R"({"ae": {"sample_rate": 24000, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})", 44100, true},
        {"not json", 44100, true},
    };
    for (const auto& c : cases) {
        write(repo() / "tts.json", c.json);
        // A new store for each case, so each one reads the file just written.
        Supertonic3ModelStore store(root_, MLComputeUnits::cpuOnly, VE::aneBucketed(Q::int4));
        store.loadIfNeeded();
        EXPECT_EQ(store.config().ae.sampleRate, c.sampleRate) << c.json;
        EXPECT_EQ(store.config().ae.baseChunkSize, 512) << c.json;
        EXPECT_EQ(logged("using compile-time defaults"), c.warned) << c.json;
        if (c.warned) {
            EXPECT_TRUE(logged("Failed to decode tts.json (")) << c.json;
        }
    }
}

TEST_F(Supertonic3CacheTest, EveryModelOfTheOptionIsLoadedBeforeTheStoreCountsAsLoaded) {
    const auto bundle = repo() / "VectorEstimatorVariants" / "VectorEstimator_v2_int4.mlmodelc";
    const std::string program = read(bundle / "model.mil");
    // Corrupts the dynamic int4 estimator, which is the only estimator this option loads.
    write(bundle / "model.mil", "program(1.3) { broken");
    Supertonic3ModelStore store(root_, MLComputeUnits::cpuOnly, VE::dynamic(Q::int4));
    std::string message;
    // Run twice: a failed load leaves the store unloaded, so a retry fails the same way instead of
    // counting as loaded.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(kindOf([&] { store.loadIfNeeded(); }, &message), Supertonic3Error::Kind::corruptedModel) << attempt;
        EXPECT_TRUE(message.starts_with(
            "Supertonic3 model appears corrupted: VectorEstimatorVariants/VectorEstimator_v2_int4.mlmodelc ("))
            << message;
        EXPECT_EQ(kindOf([&] { store.vectorEstimator(10); }), Supertonic3Error::Kind::notInitialized);
    }
    write(bundle / "model.mil", program);
    store.loadIfNeeded();
    // A dynamic estimator pads to exactly the length asked for.
    EXPECT_EQ(store.vectorEstimator(10).padded, 10);
}

TEST_F(Supertonic3CacheTest, EstimatorOutputOfTheWrongSize) {
    // The 128-frame bucket answers with one channel too few.
    const auto bundle = repo() / "VectorEstimatorVariants" / "VectorEstimator_v2_L128_int4.mlmodelc";
    // Removes metadata.json from the bucket bundle before its program is replaced below.
    fs::remove(bundle / "metadata.json");
    const std::string parameters =
        "tensor<fp32, [1, 144, 128]> noisy_latent, tensor<fp32, [1, 256, 128]> text_emb, tensor<fp32, [1, 50, 256]> "
        "style_ttl, tensor<fp32, [1, 1, 128]> latent_mask, tensor<fp32, [1, 1, 128]> text_mask, tensor<fp32, [1]> "
        "current_step, tensor<fp32, [1]> total_step";
    // Returns 143 of the 144 channels, so the output holds 143 × 128 = 18304 values, not the 18432
    // expected.
    const std::string statements =
        "        tensor<fp32, [1, 143, 128]> denoised_latent = slice_by_size(begin = tensor<int32, [3]>([0, 0, 0]), "
        "size = tensor<int32, [3]>([1, 143, 128]), x = noisy_latent)[name = string(\"denoised_latent\")];\n";
    write(bundle / "model.mil", testing::toneProgram(parameters, statements, "denoised_latent"));
    Supertonic3Manager engine(root_, MLComputeUnits::cpuOnly, VE::aneBucketed(Q::int4));
    engine.initialize();
    const auto style = Supertonic3VoiceStyle::load(repo() / "voice_styles" / "F1.json");
    std::string message;
    EXPECT_EQ(kindOf([&] { engine.synthesize("Short.", "en", style, 2, 1.0f, 0.05f); }, &message),
              Supertonic3Error::Kind::invalidTensorShape);
    EXPECT_EQ(message, "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 128], got count=18304");
    // No step would hand the noise itself to the vocoder: refused before any model runs.
    EXPECT_EQ(kindOf([&] { engine.synthesize("Short.", "en", style, 0, 1.0f, 0.05f); }, &message),
              Supertonic3Error::Kind::inferenceFailed);
    EXPECT_EQ(message, "Supertonic3 vector_estimator inference failed: step count 0 is outside 1...1000");
}

TEST_F(Supertonic3CacheTest, CleanupDuringARequestFailsItsNextModelAccess) {
    // The noise source runs between the text encoder and the estimator: a cleanup there unloads
    // the models the request still needs.
    Supertonic3Manager* engine = nullptr;
    // Cleans up only once, so the retry below runs with the same noise source undisturbed.
    bool cleaned = false;
    auto noise = testing::seededUniform(2);
    Supertonic3Manager manager(root_, MLComputeUnits::cpuOnly, VE::dynamic(Q::int4), [&] {
        if (!cleaned) {
            cleaned = true;
            // Runs inside synthesize after the text encoder, so the next model access finds the
            // store unloaded.
            engine->cleanup();
        }
        return noise();
    });
    // Set before any synthesis, since the noise source dereferences it on its first call.
    engine = &manager;
    manager.initialize();
    const auto style = Supertonic3VoiceStyle::load(repo() / "voice_styles" / "F1.json");
    EXPECT_EQ(kindOf([&] { manager.synthesize("Interrupted.", "en", style, 2, 1.0f, 0.05f); }),
              Supertonic3Error::Kind::notInitialized);
    EXPECT_FALSE(manager.isAvailable());
    manager.initialize();
    // A new initialize is enough; the interrupted request leaves nothing in the way.
    EXPECT_FALSE(manager.synthesize("Resumed.", "en", style, 2, 1.0f, 0.05f).samples.empty());
}

TEST_F(Supertonic3CacheTest, UnreadableCharacterTable) {
    // A non-integer element, an object instead of an array, and truncated JSON are each refused
    // when initialize loads the table.
    for (const char* table : {"[1, 2.5]", "{\"a\": 1}", "[1, 2"}) {
        write(repo() / "unicode_indexer.json", table);
        Supertonic3Manager engine(root_, MLComputeUnits::cpuOnly, VE::aneBucketed(Q::int4));
        std::string message;
        EXPECT_EQ(kindOf([&] { engine.initialize(); }, &message), Supertonic3Error::Kind::unicodeIndexerLoadFailed) << table;
        EXPECT_TRUE(message.starts_with("Supertonic3 unicode_indexer.json load failed: ")) << message;
        EXPECT_FALSE(engine.isAvailable());
    }
    fs::remove(repo() / "unicode_indexer.json");
    Supertonic3Manager engine(root_, MLComputeUnits::cpuOnly, VE::aneBucketed(Q::int4));
    // The file is one the folder must hold: its absence sends the store to the hub (offline here).
    EXPECT_EQ(kindOf([&] { engine.initialize(); }), Supertonic3Error::Kind::downloadFailed);
}

TEST_F(Supertonic3CacheTest, ACachedFolderNeedsNoNetwork) {
    auto engine = Supertonic3Manager::downloadAndCreate(root_, MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    EXPECT_TRUE(engine->isAvailable());
    EXPECT_TRUE(logged("Supertonic-3 assets found in cache at " + repo().string()));
    // With every file already cached, nothing is asked of the hub.
    EXPECT_EQ(hub_.requestCount(), 0u);
}

}  // namespace
}  // namespace tessaphone
