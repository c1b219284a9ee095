// The StyleTTS2 engine from an empty cache over real HTTP: the designed model set and the Kokoro G2P
// assets fetched from the fake hub, run by the real interpreter, and the tones read back by FFT.

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <complex>

#include "platform/dsp/RealFFT.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/Shared/PhonemeChunker.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2NoiseSource.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

// The fake hub publishes the tone model set under this repository, in modelFolder.
constexpr const char* styleRepository = "tessaphone/StyleTTS2-coreml";
constexpr const char* modelFolder = "iteration_3/compiled";

/// What one 300-sample frame of the output carries: the strongest bin and its amplitude.
struct FrameTone {
    // This is the index of the strongest bin, from 1 to 149 for a 300-sample frame.
    int64_t bin = 0;
    double amplitude = 0;
    // This is the RMS over the whole frame, used to check that unvoiced frames are silent.
    double rms = 0;
};

std::vector<FrameTone> readFrames(const std::vector<float>& samples) {
    // A 300-point real FFT has 151 bins (N/2 + 1).
    auto fft = platform::dsp::RealFFT::create(300);
    std::vector<std::complex<float>> bins(151);
    std::vector<FrameTone> frames;
    // Only whole frames are read, and a partial tail is dropped.
    for (size_t start = 0; start + 300 <= samples.size(); start += 300) {
        const std::span<const float> frame(samples.data() + start, 300);
        fft->forward(frame, bins);
        FrameTone tone;
        // The DC bin 0 and the Nyquist bin 150 are skipped. Dividing by 150 (N/2) turns a sine of
        // amplitude A in a bin into a magnitude of A. The strict ">" keeps the lower bin on a tie.
        for (int64_t k = 1; k < 150; ++k) {
            const double magnitude = std::abs(bins[static_cast<size_t>(k)]) / 150.0;
            if (magnitude > tone.amplitude) {
                tone.amplitude = magnitude;
                tone.bin = k;
            }
        }
        tone.rms = testing::rms(frame);
        frames.push_back(tone);
    }
    return frames;
}

/// The id each output frame speaks: every id for its designed duration, one frame later.
std::vector<int32_t> expectedFrameIds(const std::vector<int32_t>& ids) {
    std::vector<int32_t> aligned;
    for (const int32_t id : ids)
        for (int64_t f = 0; f < testing::styleTTS2ToneDuration(id); ++f) aligned.push_back(id);
    // Prepending the first id and dropping the last keeps the length and delays the ids by one
    // frame. ids must not be empty, or front() has nothing to return.
    std::vector<int32_t> shifted{aligned.front()};
    shifted.insert(shifted.end(), aligned.begin(), aligned.end() - 1);
    return shifted;
}

double meanOf(const std::vector<float>& values) {
    double sum = 0;
    for (const float v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

class StyleTTS2EndToEndTest : public testing::HubTest {
protected:
    // Returns a 404 fault that addFault attaches to one hub path.
    static testing::FakeModelHub::Fault notFound() {
        testing::FakeModelHub::Fault fault;
        fault.status = 404;
        fault.times = -1;
        return fault;
    }

    void SetUp() override {
        HubTest::SetUp();
        // Publishes the tone model set with default options before every test.
        publish({});
        serveWritten(Repo::kokoro, "kokoro-published", [&](const fs::path& folder) {
            testing::writeKokoroG2PRepository(folder);
        });
        reference_ = directory_.path() / "reference.wav";
        // The reference is one second of a 440 Hz sine at 16 kHz with amplitude 0.3, stored as
        // 16-bit WAV.
        testing::writeAudioFile(reference_, platform::audio::AudioFile::FileType::wav,
                                platform::audio::AudioFile::SampleFormat::int16, 16000,
                                {testing::sine(440, 16000, 16000, 0.3f)});
    }

    void publish(const testing::StyleTTS2ToneModelOptions& options) {
        const auto published = directory_.path() / "styletts2-published";
        // Removes any earlier published set, so files from other options cannot remain on the hub.
        fs::remove_all(published);
        testing::writeStyleTTS2ToneModelSet(published / modelFolder, options);
        hub_.addFolder(styleRepository, published);
    }

    /// Checks every whole frame against the ids and returns the amplitude of the voiced frames.
    static void expectTones(const std::vector<float>& samples, const std::vector<int32_t>& ids, double amplitude) {
        const auto expected = expectedFrameIds(ids);
        // The output is one 300-sample frame per expected id, less 50 samples.
        ASSERT_EQ(samples.size(), expected.size() * 300 - 50);
        const auto frames = readFrames(samples);
        // Those 50 missing samples leave the last frame partial, so one fewer whole frame is read.
        ASSERT_EQ(frames.size(), expected.size() - 1);
        for (size_t f = 0; f < frames.size(); ++f) {
            const int32_t id = expected[f];
            // Unvoiced ids must be silent, so only their RMS is checked.
            if (!testing::styleTTS2ToneVoiced(id)) {
                EXPECT_LT(frames[f].rms, 1e-6) << "frame " << f << " id " << id;
                continue;
            }
            EXPECT_EQ(frames[f].bin, testing::styleTTS2ToneBin(id)) << "frame " << f << " id " << id;
            // Compares the absolute value, because the expected amplitude may be negative.
            EXPECT_NEAR(frames[f].amplitude, std::abs(amplitude), 1e-3) << "frame " << f;
        }
    }

    fs::path reference_;
};

TEST_F(StyleTTS2EndToEndTest, TextBecomesTheTonesOfItsPhonemes) {
    StyleTTS2Manager manager(root_, platform::ml::MLComputeUnits::cpuOnly);
    // The manager is unavailable until initialize has fetched and loaded everything.
    EXPECT_FALSE(manager.isAvailable());
    manager.initialize();
    ASSERT_TRUE(manager.isAvailable());
    // initialize fetches the models into root_/styletts2 and the lexicon into root_/kokoro. The
    // bert bundle of bucket 64 is not part of the default set.
    EXPECT_TRUE(fs::exists(root_ / "styletts2" / "decoder_upsample_fp16.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(root_ / "kokoro" / "us_lexicon_cache.json"));
    EXPECT_FALSE(fs::exists(root_ / "styletts2" / "bert_fp16_t64.mlmodelc"));
    EXPECT_TRUE(logged("Loaded Misaki lexicon cache: "));
    EXPECT_TRUE(logged("StyleTTS2 ready (compute units: cpuOnly)"));

    // "hello" and "world" come from the fetched lexicon (the neural model would spell their letters).
    const std::string ipa = "h\u0259l\u02C8o\u028A w\u02C8\u025C\u0279ld .";
    const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
    const auto mel = manager.referenceMel(reference_);
    // The expected tone amplitude blends the target style with the reference mel mean, weighted
    // 0.3 and 0.7 here. With a weight of 1, used below, only the 0.5 target remains.
    const double amplitude = 0.3 * testing::styleTTS2TargetStyle0 + 0.7 * meanOf(mel.mel);
    // The last argument is the noise seed.
    const auto samples = manager.synthesize("Hello world.", reference_, 0.3f, 0.7f, 7);
    expectTones(samples, ids, amplitude);
    EXPECT_TRUE(logged("StyleTTS2 alignment: " + std::to_string(ids.size()) + " tokens \u2192 "));

    // The sampler lands on its target whatever the noise: another seed gives the same audio.
    const auto again = manager.synthesize("Hello world.", reference_, 0.3f, 0.7f, 8);
    ASSERT_EQ(again.size(), samples.size());
    // Compares sample by sample within 1e-5, so a shift at any point shows its index.
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(again[i], samples[i], 1e-5) << i;

    // The other forms reach the same chain.
    EXPECT_EQ(manager.synthesizeIPA(ipa, reference_, 0.3f, 0.7f, 7), samples);
    // A mel computed in advance, with its frame count, goes through the same chain.
    EXPECT_EQ(manager.synthesize(ids, mel.mel, mel.frames, 0.3f, 0.7f, 7), samples);
    const auto louder = manager.synthesize(ids, reference_, 1.0f, 0.7f, 7);
    expectTones(louder, ids, 0.5);

    // A second initialize does nothing.
    const size_t requests = hub_.requestCount();
    // A second initialize must not send any request to the hub.
    manager.initialize();
    EXPECT_EQ(hub_.requestCount(), requests);
}

TEST_F(StyleTTS2EndToEndTest, LongTextIsChunkedAndBucketsLoadOnce) {
    StyleTTS2Manager manager(root_);
    manager.initialize();
    // 58 symbols fetch bucket 64, once; 57 use the default models.
    hub_.clearRequests();
    // 57 ids, starting with 0 and followed by 18 to 73, fit the default models, so nothing is
    // fetched.
    std::vector<int32_t> ids(57, 0);
    for (size_t i = 1; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(17 + i);
    const auto short57 = manager.synthesize(ids, reference_);
    EXPECT_EQ(hub_.requestCount(), 0u);
    expectTones(short57, ids, 0.3 * 0.5 + 0.7 * meanOf(manager.referenceMel(reference_).mel));
    // A 58th id needs bucket 64 and a 59th reuses it, so each bucket-64 file is requested exactly
    // once.
    ids.push_back(100);
    manager.synthesize(ids, reference_);
    ids.push_back(101);
    manager.synthesize(ids, reference_);
    EXPECT_EQ(fileRequestsFor("bert_fp16_t64.mlmodelc/model.mil"), 1u);
    EXPECT_EQ(fileRequestsFor("fused_diffusion_sampler_fp16_t64.mlmodelc/model.mil"), 1u);
    EXPECT_EQ(fileRequestsFor("_t128"), 0u);
    // The two bundles are bert and the fused diffusion sampler.
    EXPECT_TRUE(logged("Fetching StyleTTS2 bucket T=64 (2 bundles)"));

    // IPA over 255 characters is cut into two pieces (256 and 64 tokens) whose samples are joined.
    std::string text;
    for (int i = 0; i < 20; ++i) text += "hello world, ";
    const std::string ipa = [&] {
        std::string out;
        // This is the IPA the manager's front end makes of the text: twenty comma-ended pairs
        // joined by spaces.
        for (int i = 0; i < 20; ++i) out += std::string(i ? " " : "") + "h\u0259l\u02C8o\u028A w\u02C8\u025C\u0279ld ,";
        return out;
    }();
    // Splits at 255 characters on the default boundary punctuation, as the test expects text
    // synthesis to do.
    const auto chunks = PhonemeChunker::chunk(ipa, 255, PhonemeChunker::defaultBoundaryPunctuation(), false);
    ASSERT_EQ(chunks.size(), 2u);
    const auto samples = manager.synthesize(text, reference_, 0.3f, 0.7f, 1);
    std::vector<float> joined;
    for (const auto& chunk : chunks) {
        const auto piece = manager.synthesizeIPA(chunk, reference_, 0.3f, 0.7f, 1);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    // Synthesizing the text must equal the per-chunk samples joined end to end.
    EXPECT_EQ(samples, joined);
    // Unchunked, the same IPA is too long for any bucket.
    try {
        manager.synthesizeIPA(ipa, reference_);
        FAIL();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::noBucketAvailable);
    }
    // The 256-token piece fetched bucket 256. Bucket 128 was never needed.
    EXPECT_TRUE(fs::exists(root_ / "styletts2" / "bert_fp16_t256.mlmodelc"));
    EXPECT_FALSE(fs::exists(root_ / "styletts2" / "bert_fp16_t128.mlmodelc"));
}

TEST_F(StyleTTS2EndToEndTest, DamagedBundleIsReportedByNameAndKept) {
    // Replaces one published bundle's program with junk, so loading it fails.
    hub_.addFile(styleRepository, std::string(modelFolder) + "/decoder_pre_fp16.mlmodelc/model.mil", "not a program");
    StyleTTS2Manager manager(root_);
    try {
        manager.initialize();
        FAIL();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::corruptedModel);
        EXPECT_EQ(error.payload(), "decoder_pre_fp16.mlmodelc");
        // The message starts with the fixed prefix followed by the bundle name and an opening
        // parenthesis.
        EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 model appears corrupted: decoder_pre_fp16.mlmodelc (", 0), 0u);
    }
    EXPECT_FALSE(manager.isAvailable());
    // The damaged bundle stays on disk after the failure.
    EXPECT_TRUE(fs::exists(root_ / "styletts2" / "decoder_pre_fp16.mlmodelc" / "model.mil"));
    // A failed initialize leaves synthesis throwing.
    EXPECT_THROW(manager.synthesize(std::vector<int32_t>{0, 20}, reference_), StyleTTS2Error);
}

TEST_F(StyleTTS2EndToEndTest, FrontEndAssetsFailOrDegrade) {
    // Without the G2P assets initialize fails after loading the models, and holds nothing.
    hub_.addFault(testing::FakeModelHub::treePath(remotePath(Repo::kokoro), "main"), notFound());
    StyleTTS2Manager manager(root_);
    try {
        manager.initialize();
        FAIL();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::downloadFailed);
        EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 download failed: kokoro G2P assets: ", 0), 0u) << error.what();
    }
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_THROW(manager.synthesize(std::vector<int32_t>{0, 20}, reference_), StyleTTS2Error);

    // A lexicon that cannot be read leaves the neural model alone: "hello" is spelled by its letters.
    hub_.clearFaults();
    // Publishes a lexicon file that is not valid JSON.
    hub_.addFile(remotePath(Repo::kokoro), "us_lexicon_cache.json", "{ not json");
    // initialize now succeeds: the lexicon failure is logged and synthesis uses the neural G2P.
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(logged("Lexicon cache load failed ("));
    EXPECT_TRUE(logged("); falling back to G2P-only path"));
    // The phonemes the neural G2P gives for "hello", spelled letter by letter.
    const std::string ipa = testing::g2pExpectedPhonemes("hello");
    const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
    const auto samples = manager.synthesize("hello", reference_, 1.0f, 0.7f, 3);
    expectTones(samples, ids, 0.5);
}

TEST_F(StyleTTS2EndToEndTest, StoreCountsAllEightModels) {
    StyleTTS2ModelStore store(root_);
    // repoDir throws until loadIfNeeded has run.
    EXPECT_THROW(store.repoDir(), StyleTTS2Error);
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.repoDir(), root_ / "styletts2");
    // After unload, the model accessors throw.
    store.unload();
    EXPECT_THROW(store.textEncoder(), StyleTTS2Error);

    // A bundle that fails to load after the download check: the six before it stay loaded.
    const auto program = root_ / "styletts2" / "decoder_pre_fp16.mlmodelc" / "model.mil";
    const std::string good = read(program);
    write(program, "not a program");
    try {
        store.loadIfNeeded();
        FAIL();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::corruptedModel);
        EXPECT_EQ(error.payload(), "decoder_pre_fp16.mlmodelc");
    }
    // The text encoder loaded before the failing bundle is still available.
    const auto textEncoder = store.textEncoder();
    EXPECT_NO_THROW(store.fusedF0nHarSource());
    EXPECT_THROW(store.decoderPre(), StyleTTS2Error);
    EXPECT_THROW(store.decoderUpsample(), StyleTTS2Error);
    // A partial set does not count as loaded.
    EXPECT_FALSE(store.isLoaded());

    // The next load completes the set and keeps what was loaded.
    write(program, good);
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    // Reloading keeps the same text encoder handle instead of loading it again.
    EXPECT_EQ(store.textEncoder(), textEncoder);

    fs::remove_all(root_ / "styletts2" / "decoder_upsample_fp16.mlmodelc");
    StyleTTS2ModelStore fresh(root_);
    // With a bundle removed and both tree listings failing, a fresh store cannot fill the gap.
    hub_.addFault(testing::FakeModelHub::treePath(styleRepository, "main"), notFound());
    hub_.addFault(testing::FakeModelHub::treePath(styleRepository, "main", modelFolder), notFound());
    try {
        fresh.loadIfNeeded();
        FAIL();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::downloadFailed);
    }

    // Token counts round up to buckets 64, 128 or 256. Counts up to 57 use the default models, as
    // the two checks after the 257 case show.
    const std::pair<int64_t, int64_t> buckets[] = {{58, 64}, {64, 64}, {65, 128}, {128, 128}, {129, 256}, {256, 256}};
    for (const auto& [count, bucket] : buckets) EXPECT_EQ(store.resolveBucket(count), bucket) << count;
    try {
        store.bertModel(257);
        FAIL();
    } catch (const StyleTTS2Error& error) {
        // The message names the token count and the largest bucket.
        EXPECT_EQ(std::string(error.what()), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    }
    EXPECT_EQ(store.bertModel(0), store.bert());
    EXPECT_EQ(store.samplerModel(57), store.fusedDiffusionSampler());
}

TEST_F(StyleTTS2EndToEndTest, ComputeUnitsPerModel) {
    using platform::ml::MLComputeUnits;
    // Requests cpuAndGPU, then reads back the compute units each model was configured with.
    StyleTTS2ModelStore store(root_, MLComputeUnits::cpuAndGPU);
    store.loadIfNeeded();
    // textEncoder, durationPredictor, fusedF0nHarSource and decoderUpsample use cpuOnly. bert, the
    // sampler and their bucketed versions use all, and decoderPre uses cpuAndNeuralEngine. Only
    // refEncoder takes the requested units.
    const std::pair<StyleTTS2ModelStore::Model, MLComputeUnits> table[] = {
        {store.textEncoder(), MLComputeUnits::cpuOnly},        {store.bert(), MLComputeUnits::all},
        {store.refEncoder(), MLComputeUnits::cpuAndGPU},       {store.fusedDiffusionSampler(), MLComputeUnits::all},
        {store.durationPredictor(), MLComputeUnits::cpuOnly},  {store.fusedF0nHarSource(), MLComputeUnits::cpuOnly},
        {store.decoderPre(), MLComputeUnits::cpuAndNeuralEngine}, {store.decoderUpsample(), MLComputeUnits::cpuOnly},
        {store.bertModel(100), MLComputeUnits::all},           {store.samplerModel(100), MLComputeUnits::all},
    };
    for (const auto& [model, units] : table) EXPECT_EQ(model->configuration().computeUnits, units) << model->bundlePath();

    // A cpuOnly request makes every model cpuOnly, including those that would otherwise use all or
    // the neural engine.
    StyleTTS2ModelStore cpu(root_, MLComputeUnits::cpuOnly);
    cpu.loadIfNeeded();
    for (const auto& model : {cpu.bert(), cpu.refEncoder(), cpu.decoderPre(), cpu.bertModel(100), cpu.samplerModel(200)})
        EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly) << model->bundlePath();
}

TEST_F(StyleTTS2EndToEndTest, DownloaderEdges) {
    // With nothing cached yet, ensureBucket throws without sending any request.
    EXPECT_THROW(StyleTTS2ResourceDownloader::ensureBucket(100, root_ / "styletts2"), StyleTTS2Error);
    EXPECT_EQ(hub_.requestCount(), 0u);

    // Only the sampler of bucket 128 is missing: one bundle, variant t128.
    const auto repo = StyleTTS2ResourceDownloader::ensureDefaultModels(root_);
    EXPECT_EQ(repo, root_ / "styletts2");
    // Copies only bert t128 from a local set into the cache, so the t128 sampler is the only
    // missing bundle.
    testing::writeStyleTTS2ToneModelSet(directory_.path() / "local");
    fs::copy(directory_.path() / "local" / "bert_fp16_t128.mlmodelc", repo / "bert_fp16_t128.mlmodelc",
             fs::copy_options::recursive);
    hub_.clearRequests();
    StyleTTS2ResourceDownloader::ensureBucket(128, repo);
    EXPECT_TRUE(logged("Fetching StyleTTS2 bucket T=128 (1 bundles)"));
    EXPECT_TRUE(fs::exists(repo / "fused_diffusion_sampler_fp16_t128.mlmodelc" / "model.mil"));
    // No other bucket's files are requested.
    EXPECT_EQ(fileRequestsFor("_t64"), 0u);

    // With everything present nothing is asked for.
    hub_.clearRequests();
    StyleTTS2ResourceDownloader::ensureDefaultModels(root_);
    EXPECT_EQ(hub_.requestCount(), 0u);
    // When every default model is present, ensureDefaultModels only logs that it found the cache.
    EXPECT_TRUE(logged("StyleTTS2 default models found in cache at " + repo.string()));

    // The lexicon: the folder is made even when the fetch fails, and the failure names the file.
    const auto other = directory_.path() / "other";
    // Only the lexicon file's download path answers 404.
    hub_.addFault(testing::FakeModelHub::resolvePath(remotePath(Repo::kokoro), "main", "us_lexicon_cache.json"),
                  notFound());
    try {
        StyleTTS2ResourceDownloader::ensureLexiconCache(other);
        FAIL();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::downloadFailed);
        EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0), 0u);
    }
    // The kokoro folder exists even though the download failed.
    EXPECT_TRUE(fs::is_directory(other / "kokoro"));
    hub_.clearFaults();
    // Once the fault is cleared, the call returns the path of the downloaded file.
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(other), other / "kokoro" / "us_lexicon_cache.json");
    EXPECT_TRUE(fs::exists(other / "kokoro" / "us_lexicon_cache.json"));
}

TEST_F(StyleTTS2EndToEndTest, ReferenceAudioChecksAndCleanup) {
    StyleTTS2Manager manager(root_);
    manager.initialize();
    const std::vector<int32_t> ids{0, 20, 4, 30};

    // Two minutes of reference are refused from the header, before decoding.
    const auto longFile = directory_.path() / "long.wav";
    // Two minutes of 16-bit audio at 8 kHz, longer than the manager accepts.
    testing::writeAudioFile(longFile, platform::audio::AudioFile::FileType::wav,
                            platform::audio::AudioFile::SampleFormat::int16, 8000,
                            {std::vector<float>(8000 * 120, 0.1f)});
    try {
        manager.synthesize(ids, longFile);
        FAIL();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::unsupportedReferenceAudio);
        // The message names the file and its length with one decimal.
        EXPECT_NE(std::string(error.what()).find("long.wav lasts 120.0 s"), std::string::npos) << error.what();
    }
    // The limit is a setting: half a second refuses the one-second reference.
    StyleTTS2Manager strict(root_, platform::ml::MLComputeUnits::all, 0.5);
    strict.initialize();
    EXPECT_THROW(strict.synthesize(ids, reference_), StyleTTS2Error);
    // The default limit still accepts the one-second reference.
    EXPECT_FALSE(manager.synthesize(ids, reference_).empty());

    // An unreadable file is reported with the converter's words.
    const auto junk = directory_.path() / "junk.wav";
    write(junk, "RIFF nonsense");
    try {
        manager.synthesize(ids, junk);
        FAIL();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::unsupportedReferenceAudio);
    }

    // After cleanup, every entry point throws notInitialized until initialize runs again.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    const std::vector<std::function<void()>> calls = {
        [&] { manager.synthesize("Hello", reference_); },
        [&] { manager.synthesizeIPA("h\u0259", reference_); },
        [&] { manager.synthesize(ids, reference_); },
        [&] { manager.synthesize(ids, std::vector<float>(80, 0), 1); },
        [&] { manager.referenceMel(reference_); },
    };
    for (const auto& call : calls) {
        try {
            call();
            FAIL();
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::notInitialized);
        }
    }
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
}

/// The synthesizer over a local model folder (no hub).
class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
    // Writes a tone model set with the given options into directory_/styletts2, loads a cpuOnly
    // store over it and wraps the store in a synthesizer.
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer(const testing::StyleTTS2ToneModelOptions& options) {
        testing::writeStyleTTS2ToneModelSet(directory_.path() / "styletts2", options);
        auto store = std::make_shared<StyleTTS2ModelStore>(directory_.path(), platform::ml::MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return std::make_shared<StyleTTS2Synthesizer>(store);
    }

    // Returns the StyleTTS2Error the call throws. If the call does not throw, it adds a test
    // failure and returns a notInitialized error, so the caller's checks still run.
    static StyleTTS2Error failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const StyleTTS2Error& error) {
            return error;
        }
        ADD_FAILURE() << "no StyleTTS2Error";
        return StyleTTS2Error::notInitialized();
    }

    testing::TemporaryDirectory directory_;
    // Four frames of 80 mel values, all set to -1.
    std::vector<float> mel_ = std::vector<float>(80 * 4, -1.0f);
};

/// The signed amplitude of the tone of id 43 in its first frame (frame 3: pad for two frames, one
/// more through the shift).
double amplitudeOf43(const std::vector<float>& samples) {
    // Frame 3 starts at sample 900, so the output must have at least 1,200 samples.
    const std::span<const float> frame(samples.data() + 3 * 300, 300);
    double dot = 0;
    double norm = 0;
    for (size_t n = 0; n < 300; ++n) {
        // Projects the frame onto a sine at id 43's bin. dot / norm is the least-squares
        // coefficient, which keeps the sign of the tone.
        const double reference = std::sin(2 * M_PI * static_cast<double>(testing::styleTTS2ToneBin(43) * n) / 300);
        dot += frame[n] * reference;
        norm += reference * reference;
    }
    return dot / norm;
}

TEST_F(StyleTTS2SynthesizerTest, SamplerNoiseIsTheSeededSource) {
    // With alpha 1 the amplitude is s_pred[0]: the first noise value, or the 257th for the first
    // auxiliary block.
    testing::StyleTTS2ToneModelOptions initial;
    initial.probeSampler = true;
    testing::StyleTTS2ToneModelOptions auxiliary;
    auxiliary.probeAuxiliaryNoise = true;
    // The auxiliary case skips the first 256 Gaussians of the same seed, so it compares the 257th.
    for (const bool first : {true, false}) {
        const auto engine = synthesizer(first ? initial : auxiliary);
        for (const uint64_t seed : {0ULL, 1ULL, 99ULL}) {
            // An alpha of 1 makes the amplitude depend only on the sampler's output, not on the
            // reference mel.
            const auto samples = engine->synthesize({0, 43}, mel_, 4, 1.0f, 0.7f, seed);
            StyleTTS2NoiseSource noise(seed);
            if (!first) noise.nextGaussianArray(256);
            EXPECT_NEAR(amplitudeOf43(samples), noise.nextGaussian(), 1e-4) << seed;
        }
    }
}

TEST_F(StyleTTS2SynthesizerTest, StyleWeightsOutsideZeroToOneAreRefused) {
    const auto engine = synthesizer({});
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each message shows how the rejected value is formatted, including nan and ±inf.
    const struct {
        float alpha, beta;
        const char* message;
    } weights[] = {
        {1e30f, 0.7f, "alpha must be within 0...1, got 1e+30"},
        {-1.0f, 0.7f, "alpha must be within 0...1, got -1.0"},
        {nan, 0.7f, "alpha must be within 0...1, got nan"},
        {0.3f, inf, "beta must be within 0...1, got inf"},
        {0.3f, -inf, "beta must be within 0...1, got -inf"},
        {0.3f, 1.01f, "beta must be within 0...1, got 1.01"},
    };
    for (const auto& w : weights) {
        const auto error = failure([&] { engine->synthesize({0, 43}, mel_, 4, w.alpha, w.beta, 1); });
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::inferenceFailed) << w.message;
        EXPECT_EQ(std::string(error.what()), std::string("StyleTTS2 style_blend inference failed: ") + w.message);
    }
    // The ends of the range blend as before.
    for (const float weight : {0.0f, 1.0f}) EXPECT_FALSE(engine->synthesize({0, 43}, mel_, 4, weight, weight, 1).empty());
}

TEST_F(StyleTTS2SynthesizerTest, BrokenOutputsAreRefusedWithTheirStage) {
    testing::StyleTTS2ToneModelOptions options;
    // A decoder_pre output with 256 channels has the wrong shape, and the error names that stage.
    options.xPreChannels = 256;
    const auto narrow = synthesizer(options);
    auto error = failure([&] { narrow->synthesize({0, 43}, mel_, 4, 0.3f, 0.7f, 1); });
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
    EXPECT_EQ(error.payload(), "decoder_pre");

    const auto engine = synthesizer({});
    // An empty id list is refused as a tensor shape error.
    error = failure([&] { engine->synthesize({}, mel_, 4, 0.3f, 0.7f, 1); });
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
    // A mel that is not a number spreads into the duration logits.
    auto broken = mel_;
    broken[3] = std::numeric_limits<float>::quiet_NaN();
    error = failure([&] { engine->synthesize({0, 43}, broken, 4, 0.3f, 0.7f, 1); });
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::inferenceFailed);
    EXPECT_EQ(error.payload(), "duration_predictor");
    // An infinite style weight is refused before any model runs.
    error = failure([&] { engine->synthesize({0, 43}, mel_, 4, std::numeric_limits<float>::infinity(), 0.7f, 1); });
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::inferenceFailed);
    EXPECT_EQ(error.payload(), "style_blend");
    // 257 tokens exceed the largest bucket, 256.
    error = failure([&] { engine->synthesize(std::vector<int32_t>(257, 20), mel_, 4, 0.3f, 0.7f, 1); });
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::noBucketAvailable);
    // A short waveform loses its last 50 samples: one token of two frames gives 550 samples.
    EXPECT_EQ(engine->synthesize({21}, mel_, 4, 0.3f, 0.7f, 1).size(), 550u);
}

}  // namespace
}  // namespace tessaphone
