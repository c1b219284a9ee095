// The VantryTTS engine from an empty cache over real HTTP against the fake hub, run by the real
// interpreter on the designed model set whose output spells its input (ToneModelGenerator+Vantry).

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsManager.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsSolver.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

using platform::ml::MLComputeUnits;

// Both the generated model set and the tokenizer read this same token list, so token ids and band
// ids come from one source.
const fs::path kTokensFile = fs::path(VANTRYTTS_FIXTURES) / "tokens.txt";

// Each test starts from HubTest's empty cache, with the fake hub serving a generated tone model
// set for Repo::vantrytts. bands_ maps each band token id to the band that the audio read-back
// reports for its frames.
class VantryTtsEngineTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // The model set is written into the served folder and fetched over HTTP on the first load.
        serveWritten(Repo::vantrytts, "published", [&](const fs::path& folder) {
            testing::writeVantryTtsToneModelSet(folder, kTokensFile);
        });
        bands_ = testing::vantryTtsTokenBands(kTokensFile);
    }

    std::shared_ptr<VantryTtsManager> readyManager() {
        // The gpu variant, already initialized; tests that check the states before initialization
        // build their own manager.
        auto manager = std::make_shared<VantryTtsManager>(root_, "gpu");
        manager->initialize();
        return manager;
    }

    /// A prompt clip of exactly `frames` mel frames at 24 kHz.
    fs::path promptOfFrames(int64_t frames, float amplitude = 0.3f, const std::string& name = "prompt.wav") {
        const auto path = directory_.path() / name;
        // 256 samples per mel frame at 24 kHz, so 80 frames make a clip of 20480 samples.
        testing::writeVantryTtsPromptClip(path, frames * 256, 24000, amplitude);
        return path;
    }

    /// Token ids of band tokens only: `words` words of `letters` tokens each, separated by spaces,
    /// no token next to itself.
    std::vector<int64_t> words(int64_t count, int64_t letters = 4) const {
        std::vector<int64_t> bandTokens;
        // std::map iterates in ascending key order, so letters are drawn from the band tokens in
        // id order.
        for (const auto& [id, band] : bands_) bandTokens.push_back(id);
        std::vector<int64_t> ids;
        int64_t k = 0;
        for (int64_t w = 0; w < count; ++w) {
            // k keeps counting across words, so the letters go on cycling through all band tokens
            // instead of restarting with each word. Each word adds letters + 1 ids, so words(60)
            // gives 300. bands_ must not be empty, since its size is the modulus.
            for (int64_t l = 0; l < letters; ++l) ids.push_back(bandTokens[static_cast<std::size_t>(k++ % bandTokens.size())]);
            ids.push_back(space());
        }
        return ids;
    }
    // The id the fixture gives the space token.
    static int64_t space() { return 1; }
    /// The first n tokens of `words`.
    std::vector<int64_t> first(int64_t n) const {
        // n / 5 + 1 five-token words always give at least n ids: for n = 20 that is 5 words, 25
        // ids, cut to 20.
        auto ids = words(n / 5 + 1);
        ids.resize(static_cast<std::size_t>(n));
        return ids;
    }  // " " in the fixture

    // Drops tokens without a band, such as spaces, leaving the band sequence the read-back should
    // reproduce.
    std::vector<int64_t> bandsOf(const std::vector<int64_t>& tokens) const {
        std::vector<int64_t> result;
        for (const auto token : tokens) {
            const auto found = bands_.find(token);
            if (found != bands_.end()) result.push_back(found->second);
        }
        return result;
    }

    static std::string failure(const std::function<void()>& action) {
        // Returns the message of whatever the action throws, or "(no error)" when it returns
        // normally.
        return testing::failureOf(action, "(no error)");
    }

    std::map<int64_t, int64_t> bands_;
};

TEST_F(VantryTtsEngineTest, StoreVariantsComputeUnitsAndVocoders) {
    VantryTtsModelStore ane(root_, "ane");
    // Before loadIfNeeded, every model accessor throws the not-initialized error.
    EXPECT_EQ(failure([&] { ane.vocoder(282); }), "VantryTTS is not initialized. Call initialize() first.");
    EXPECT_EQ(failure([&] { ane.textEncoder(); }), "VantryTTS is not initialized. Call initialize() first.");
    ane.loadIfNeeded();
    EXPECT_TRUE(logged("Downloading VantryTTS CoreML assets (ane/) from HuggingFace\xE2\x80\xA6"));
    EXPECT_TRUE(logged("Loaded ane/TextEncoder.mlmodelc"));
    EXPECT_TRUE(logged("VantryTTS models loaded in "));
    // In the ane variant the text encoder and decoder run on the neural engine, while vocoders run
    // on cpuAndGPU.
    EXPECT_EQ(ane.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(ane.fmDecoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(ane.vocoder(282)->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(ane.tokenizer()->padId(), 0);
    // Each vocoder bucket is its own model instance.
    EXPECT_NE(ane.vocoder(282), ane.vocoder(555));
    // 400 frames exceed the 282 bucket, so the 555-frame vocoder is chosen, as its mel input shape
    // shows; asking again returns the same cached instance.
    const auto for400 = ane.vocoder(400);
    EXPECT_EQ(for400->modelDescription().inputDescriptionsByName.at("mel").multiArrayConstraint->shape,
              (std::vector<int64_t>{1, 100, 555}));
    EXPECT_EQ(ane.vocoder(400), for400);
    EXPECT_NE(ane.vocoder(555), for400);  // loaded a second time, under its own bucket
    // Unloading drops the text models, so their accessors fail again.
    ane.unload();
    EXPECT_EQ(failure([&] { ane.textEncoder(); }), "VantryTTS is not initialized. Call initialize() first.");
    EXPECT_NE(ane.vocoder(282), nullptr);  // the folder stays known

    // An explicit compute-unit argument replaces the variant's choice for every model, vocoders
    // included.
    VantryTtsModelStore gpu(root_, "gpu", MLComputeUnits::cpuOnly);
    gpu.loadIfNeeded();  // brings the gpu/ models
    EXPECT_EQ(gpu.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(gpu.vocoder(555)->configuration().computeUnits, MLComputeUnits::cpuOnly);
    // File requests are counted before the second store loads, to show that a complete cache
    // triggers no download.
    const auto requestsBefore = fileRequests().size();
    VantryTtsModelStore cached(root_, "gpu");
    cached.loadIfNeeded();
    EXPECT_TRUE(logged("VantryTTS assets found in cache at " + (root_ / "vantrytts").string()));
    EXPECT_EQ(fileRequests().size(), requestsBefore);

    // A folder without "config.json" is downloaded again, although the engine never reads it.
    fs::remove(root_ / "vantrytts" / "config.json");
    VantryTtsModelStore again(root_, "gpu");
    again.loadIfNeeded();
    EXPECT_TRUE(fs::exists(root_ / "vantrytts" / "config.json"));
    // Without an override, the gpu variant runs on cpuAndGPU.
    EXPECT_EQ(again.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);

    // With a model folder removed and offline mode on, the store must download again and cannot,
    // so loading fails with the download error.
    fs::remove_all(root_ / "vantrytts" / "gpu" / "FmDecoder.mlmodelc");
    HFClient::setOfflineMode(true);
    VantryTtsModelStore offline(root_, "gpu");
    EXPECT_EQ(failure([&] { offline.loadIfNeeded(); }).rfind("VantryTTS model download failed: ", 0), 0u);
}

TEST_F(VantryTtsEngineTest, OnePassFromTextReadsBackFrameByFrame) {
    auto manager = std::make_shared<VantryTtsManager>(root_, "gpu");
    // Until initialize() the manager reports unavailable and refuses to synthesize.
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(failure([&] { manager->synthesize("Hi.", directory_.path() / "none.wav", "Hi."); }),
              "VantryTTS is not initialized. Call initialize() first.");
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(logged("VantryTTS ready (variant: gpu)"));
    manager->initialize();  // ready: nothing happens

    const VantryTtsTokenizer tokenizer(kTokensFile);
    const auto g2p = manager->englishG2p();
    const std::string promptText = "This is my voice, recorded for you.";
    const std::string text = "Hello world, the quick brown fox jumps over the lazy dog.";
    const auto promptIds = tokenizer.tokenIds(g2p->phonemize(promptText));
    const auto textIds = tokenizer.tokenIds(g2p->phonemize(text));
    // The prompt gives 5 mel frames per prompt token; the frame count generated for the text
    // follows that rate, 5 per text token, as checked below.
    const auto prompt = promptOfFrames(5 * static_cast<int64_t>(promptIds.size()));

    const auto result = manager->synthesize(text, prompt, promptText, 1.0f, 7, 3);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 5 * static_cast<int64_t>(promptIds.size()));
    EXPECT_EQ(result.generatedFrames, 5 * static_cast<int64_t>(textIds.size()));
    EXPECT_EQ(result.redraws, 0);
    // At 48 kHz the output holds 512 samples per generated frame, one frame fewer than generated;
    // for example, 150 frames give 149 × 512 = 76288 samples.
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>((result.generatedFrames - 1) * 512));

    std::vector<int64_t> tokens = promptIds;
    tokens.insert(tokens.end(), textIds.begin(), textIds.end());
    // tokensIndex maps each feature frame to a position in the prompt + text tokens; audio frame j
    // corresponds to feature frame promptFrames + j.
    const auto index = VantryTtsSolver::tokensIndex(static_cast<int64_t>(tokens.size()), result.featuresLength);
    const auto heard = testing::vantryTtsReadBands(result.samples);
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(result.generatedFrames - 1));
    for (std::size_t j = 0; j < heard.size(); ++j) {
        const auto i = index[static_cast<std::size_t>(result.promptFrames) + j];
        // Frames that map past the tokens, or onto a token without a band such as a space, must
        // read back as -1.
        const auto band = i < static_cast<int64_t>(tokens.size()) && bands_.count(tokens[static_cast<std::size_t>(i)])
                               ? bands_.at(tokens[static_cast<std::size_t>(i)])
                               : -1;
        ASSERT_EQ(heard[j], band) << "frame " << j;
    }

    // Two seeds give the same audio: the designed decoder lands on the text condition.
    const auto other = manager->synthesize(text, prompt, promptText, 1.0f, 12345, 3);
    ASSERT_EQ(other.samples.size(), result.samples.size());
    for (std::size_t i = 0; i < other.samples.size(); ++i) ASSERT_NEAR(other.samples[i], result.samples[i], 1e-4);

    manager->cleanup();
    // cleanup() returns the manager to its uninitialized state.
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(failure([&] { manager->synthesize(text, prompt, promptText); }),
              "VantryTTS is not initialized. Call initialize() first.");
}

TEST_F(VantryTtsEngineTest, SynthesizerLimits) {
    auto store = std::make_shared<VantryTtsModelStore>(root_, "gpu");
    store->loadIfNeeded();
    const VantryTtsSynthesizer synthesizer(AppLogger("VantryTtsSynthesizer"), store);
    const auto sine = [](int64_t samples, float amplitude) {
        std::vector<float> x(static_cast<std::size_t>(samples));
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = amplitude * std::sin(static_cast<float>(i) * 0.1f);
        return x;
    };
    const auto tokens = [&](int64_t n) { return first(n); };
    // Returns only the error's detail text, without the shared message prefix.
    const auto detail = [&](const std::function<void()>& action) {
        try {
            action();
        } catch (const VantryTtsError& error) {
            return error.detail();
        }
        return std::string("(no error)");
    };
    const auto prompt300 = sine(300 * 256, 0.3f);
    // Buckets and sample counts.
    const auto pass = synthesizer.synthesize(tokens(60), tokens(30), prompt300, 1.0f, 1);
    EXPECT_EQ(pass.promptFrames, 300);
    EXPECT_EQ(pass.generatedFrames, 150);
    EXPECT_EQ(pass.featuresLength, 450);
    EXPECT_EQ(pass.samples.size(), 76288u);
    EXPECT_TRUE(logged("VantryTTS synth: prompt 300 frames, generated 150 frames (bucket 282), 76288 samples @48kHz"));
    // Speed 0.5 doubles the rate to 300 frames, which needs the 555 bucket; speed 0.25 would need
    // 600 frames, more than any bucket holds.
    EXPECT_EQ(synthesizer.synthesize(tokens(60), tokens(30), prompt300, 0.5f, 1).generatedFrames, 300);
    EXPECT_TRUE(logged("(bucket 555)"));
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(60), tokens(30), prompt300, 0.25f, 1); }),
              "generated frames 600 exceed the largest vocoder bucket (555)");
    // Token limit: 255 runs (the pad slot is position 255), 256 is refused.
    const auto prompt200 = sine(200 * 256, 0.3f);
    // 200 frames over 100 prompt tokens is 2 per token; 100 + 155 = 255 tokens plus the pad slot
    // fit in 256, generating 155 × 2 = 310 frames. One more text token is refused.
    EXPECT_EQ(synthesizer.synthesize(tokens(100), tokens(155), prompt200, 1.0f, 1).generatedFrames, 310);
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(100), tokens(156), prompt200, 1.0f, 1); }),
              "prompt + text tokens 256 + pad slot > 256");
    // At speed 5, one text token at 5 frames per token estimates a single frame, too few to
    // generate.
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(60), tokens(1), prompt300, 5.0f, 1); }),
              "estimated only 1 generated frames \xE2\x80\x94 text too short");
    // 300 frames over 10 prompt tokens is 30 per token, so 100 text tokens need 3000 frames, and
    // 300 + 3000 = 3300 exceeds 1024.
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(10), tokens(100), prompt300, 1.0f, 1); }),
              "features length 3300 > 1024 frames (shorter text or shorter prompt required)");
    // Prompt checks.
    EXPECT_EQ(detail([&] { synthesizer.synthesize({}, tokens(3), prompt300, 1.0f, 1); }), "prompt produced no tokens");
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(3), {}, prompt300, 1.0f, 1); }), "text produced no tokens");
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(3), tokens(3), {}, 1.0f, 1); }), "no samples");
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(3), tokens(3), prompt300, 0.0f, 1); }),
              "speed must be > 0 (got 0.0)");
    // An infinite speed would estimate no generated frame and blame the text.
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(3), tokens(3), prompt300, INFINITY, 1); }),
              "speed must be finite (got inf)");
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(3), tokens(3), std::vector<float>(9000, 0.0f), 1.0f, 1); }),
              "prompt audio is silent");
    // 100 samples are fewer than the 256 that one mel frame needs.
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(3), tokens(3), sine(100, 0.3f), 1.0f, 1); }),
              "prompt too short for one mel frame");
    auto infinite = prompt300;
    // A single non-finite sample is enough to refuse the prompt.
    infinite[500] = INFINITY;
    EXPECT_EQ(detail([&] { synthesizer.synthesize(tokens(60), tokens(30), infinite, 1.0f, 1); }),
              "prompt audio holds non-finite samples");
    // A quiet prompt (rms 0.05) is doubled for the model and the speech halved after clipping.
    const auto peak = [](const std::vector<float>& x) {
        float p = 0;
        for (const float s : x) p = std::max(p, std::fabs(s));
        return p;
    };
    const auto loud = synthesizer.synthesize(tokens(60), tokens(30), prompt300, 1.0f, 1);
    // A sine of amplitude 0.05 × √2 has an rms of 0.05, the quiet level this check relies on.
    const auto quiet = synthesizer.synthesize(tokens(60), tokens(30), sine(300 * 256, 0.05f * std::sqrt(2.0f)), 1.0f, 1);
    EXPECT_NEAR(peak(loud.samples), 0.5f, 0.01f);
    EXPECT_NEAR(peak(quiet.samples), 0.25f, 0.01f);
    // Non-finite vocoder samples fail instead of passing through the clipping as NaN.
    testing::writeVantryTtsNonFiniteVocoder(root_ / "vantrytts" / "vocoder" / "Vocoder282.mlmodelc", 282);
    auto broken = std::make_shared<VantryTtsModelStore>(root_, "gpu");
    broken->loadIfNeeded();
    const VantryTtsSynthesizer brokenSynthesizer(AppLogger("VantryTtsSynthesizer"), broken);
    EXPECT_STREQ(failure([&] { brokenSynthesizer.synthesize(tokens(60), tokens(30), prompt300, 1.0f, 1); }).c_str(),
                 "VantryTTS inference failed at Vocoder282: non-finite samples");
}

TEST_F(VantryTtsEngineTest, ManagerPlansAndPromptChecks) {
    auto manager = readyManager();
    // 80 frames over 20 prompt tokens is 4 frames per token.
    const auto prompt = promptOfFrames(80);  // 20 prompt tokens at 4 frames each
    const auto promptIds = first(20);
    const auto text = words(30);
    // 102 text tokens still fit in one pass; 103 switch to continuation with two balanced spans.
    manager->synthesize(std::vector<int64_t>(text.begin(), text.begin() + 102), prompt, promptIds, 1.0f, 1, 0, 0);
    EXPECT_FALSE(logged("VantryTTS continuation synthesis"));
    manager->synthesize(std::vector<int64_t>(text.begin(), text.begin() + 103), prompt, promptIds, 1.0f, 1, 0, 0);
    EXPECT_TRUE(logged("VantryTTS continuation synthesis: 103 target tokens in 2 balanced spans (\xE2\x89\xA4 102 tokens each)"));

    // 20 mel frames per prompt token: a text that needs spans is refused, a short one is spoken.
    const auto slow = promptOfFrames(200, 0.3f, "slow.wav");
    const auto tenTokens = std::vector<int64_t>(promptIds.begin(), promptIds.begin() + 10);
    EXPECT_EQ(failure([&] {
                  manager->synthesize(std::vector<int64_t>(text.begin(), text.begin() + 103), slow, tenTokens, 1.0f,
                                      1, 0, 0);
              }),
              "VantryTTS input exceeds the fixed CoreML shape bucket: prompt yields 20.0 mel frames per token "
              "(plausible \xE2\x89\xA4 12) at speed 1.0, leaving spans of 23 tokens (minimum 8); trim prompt silence or "
              "check that the transcript matches the clip");
    EXPECT_EQ(manager->synthesize(std::vector<int64_t>(text.begin(), text.begin() + 20), slow, tenTokens, 1.0f, 1, 0, 0)
                  .generatedFrames,
              400);

    // A 6 s clip is warned about and conditions with its first 5 s.
    const auto six = directory_.path() / "six.wav";
    // 6 s at 24 kHz; only the first 5 s, 120000 samples, are used, and 120000 / 256 = 468.75 is
    // reported as 469 prompt frames.
    testing::writeVantryTtsPromptClip(six, 6 * 24000);
    const auto eighty = words(16);
    const auto sixResult = manager->synthesize(std::vector<int64_t>(text.begin(), text.begin() + 20), six,
                                               std::vector<int64_t>(eighty.begin(), eighty.begin() + 80), 1.0f, 1, 0, 0);
    EXPECT_EQ(sixResult.promptFrames, 469);
    EXPECT_TRUE(logged("VantryTTS prompt is 6.0 s; only the first 5.0 s condition the model while the whole transcript "
                       "sets the duration ratio \xE2\x80\x94 trim the clip and transcript to match"));

    // Clips that cannot be read, and clips too long to be worth decoding.
    const auto missing = directory_.path() / "missing.wav";
    EXPECT_EQ(failure([&] { manager->synthesize(text, missing, promptIds, 1.0f, 1, 0, 0); })
                  .rfind("VantryTTS prompt audio invalid: cannot load " + missing.string() + ": ", 0),
              0u);
    const auto tenMinutes = directory_.path() / "ten-minutes.wav";
    // 600 s at a 1000 Hz rate, well past the 60 s limit in the error.
    testing::writeVantryTtsPromptClip(tenMinutes, 600 * 1000, 1000);
    EXPECT_EQ(failure([&] { manager->synthesize(text, tenMinutes, promptIds, 1.0f, 1, 0, 0); }),
              "VantryTTS prompt audio invalid: prompt clip lasts 600.0 s; clips longer than 60.0 s are refused (only "
              "the first 5.0 s condition the model)");
    // n pauses are spread evenly at (k + 0.5) / n: 2 gives 0.25 and 0.75; zero and negative counts
    // give none.
    EXPECT_EQ(VantryTtsManager::evenPausePositions(2), (std::vector<double>{0.25, 0.75}));
    EXPECT_TRUE(VantryTtsManager::evenPausePositions(0).empty());
    EXPECT_TRUE(VantryTtsManager::evenPausePositions(-1).empty());
    // More extra pauses than the text has tokens cannot be placed: refused before a position is made
    // (an allowance this large would otherwise fill memory with positions).
    const auto twenty = std::vector<int64_t>(text.begin(), text.begin() + 20);
    // The allowance is checked against the text's token count before any position is made; 21 is
    // refused, and 20, equal to the count, is accepted.
    EXPECT_EQ(failure([&] {
                  manager->synthesize(twenty, prompt, promptIds, 1.0f, 1, 0, std::numeric_limits<int64_t>::max());
              }),
              "VantryTTS prompt audio invalid: extra pause allowance 9223372036854775807 exceeds the text's 20 tokens");
    EXPECT_EQ(failure([&] { manager->synthesize(twenty, prompt, promptIds, 1.0f, 1, 0, 21); }),
              "VantryTTS prompt audio invalid: extra pause allowance 21 exceeds the text's 20 tokens");
    EXPECT_FALSE(manager->synthesize(twenty, prompt, promptIds, 1.0f, 1, 0, 20).samples.empty());
}

TEST_F(VantryTtsEngineTest, LongTextReadsBackOncePerTokenAcrossSpans) {
    auto manager = readyManager();
    const auto promptIds = first(20);
    const auto prompt = promptOfFrames(6 * 20);
    const auto text = words(60);  // 300 tokens
    ASSERT_EQ(text.size(), 300u);
    // 120 frames over 20 prompt tokens is 6 per token, so 300 text tokens give 1800 frames across
    // 4 spans.
    const auto result = manager->synthesize(text, prompt, promptIds, 1.0f, 3, 3, 0);
    EXPECT_TRUE(logged("VantryTTS continuation synthesis: 300 target tokens in 4 balanced spans (\xE2\x89\xA4 78 tokens each)"));
    EXPECT_EQ(result.promptFrames, 120);
    EXPECT_EQ(result.generatedFrames, 6 * 300);
    EXPECT_EQ(result.featuresLength, 120 + 1800);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 0);
    // Reading the band runs back gives each band token once and in text order, with no token lost
    // or repeated at a span join.
    EXPECT_EQ(testing::vantryTtsBandRuns(testing::vantryTtsReadBands(result.samples)), bandsOf(text));
}

TEST_F(VantryTtsEngineTest, UnexplainedPausesAreRedrawn) {
    auto manager = readyManager();
    const auto promptIds = first(20);
    const auto pausing = promptOfFrames(12 * 20);  // 12 frames per token: each space is a 128 ms pause
    const auto text = words(6);
    // Six words leave five gaps between them, each heard as a pause the text does not explain; all
    // 3 redraws fail, so 5 pauses remain.
    const auto result = manager->synthesize(text, pausing, promptIds, 1.0f, 5, 3, 0);
    EXPECT_EQ(result.redraws, 3);
    EXPECT_EQ(result.residualPauses, 5);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_TRUE(logged("VantryTTS span 1/1: 5 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt " +
                           std::to_string(attempt) + ")"));
    }
    EXPECT_TRUE(logged("VantryTTS span 1/1: 5 spurious pause(s) remain after 3 re-draws; keeping the cleanest pass"));
    EXPECT_EQ(testing::vantryTtsBandRuns(testing::vantryTtsReadBands(result.samples)), bandsOf(text));

    // Allowed pauses are not re-drawn; without re-draws the pauses stay counted.
    const auto allowed = manager->synthesize(text, pausing, promptIds, 1.0f, 5, 3, 5);
    EXPECT_EQ(allowed.redraws, 0);
    EXPECT_EQ(allowed.residualPauses, 0);
    // With no redraws allowed, the five pauses are still counted as residual.
    const auto kept = manager->synthesize(text, pausing, promptIds, 1.0f, 5, 0, 0);
    EXPECT_EQ(kept.redraws, 0);
    EXPECT_EQ(kept.residualPauses, 5);
}

TEST_F(VantryTtsEngineTest, CancellationStopsBeforeAPass) {
    auto manager = readyManager();
    platform::concurrency::CancellationSource source;
    // The token is cancelled before the call, so synthesize throws CancellationError before any
    // pass runs.
    source.cancel();
    const auto promptIds = first(20);
    EXPECT_THROW(manager->synthesize(words(6), promptOfFrames(80), promptIds, 1.0f, 1, 0, 0, source.token()),
                 platform::concurrency::CancellationError);
}

}  // namespace
}  // namespace tessaphone
