// The Sortformer model wrappers: metadata, compute units, input buffers and output names, and loading
// from the fake hub (empty cache, a damaged bundle purged once, a cancelled load keeping the cache).

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/toolkit/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Diarizer/Sortformer/OfflineSortformerModels.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerModels.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using sortformer_test::ToneBundles;

// Tests SortformerModels and its helpers. It covers reading chunk and cache geometry from a
// bundle's metadata, picking compute units from config and device memory, copying inputs into
// model buffers, and reading outputs under both naming schemes. It also covers naming missing
// outputs and loading through a fake hub cache. setMetadata reads a bundle's metadata.json,
// replaces the userDefinedMetadata of its first element with user, and writes the file back
// indented, so each reload sees one altered key. SortformerHubTest publishes a tone model set on
// the fake hub and points folder_ at the local cache directory for that repository.
void setMetadata(const fs::path& bundle, const nlohmann::ordered_json& user) {
    nlohmann::ordered_json metadata;
    // The ifstream temporary is destroyed at the end of this statement, so the file is closed
    // before the ofstream below truncates it.
    std::ifstream(bundle / "metadata.json") >> metadata;
    metadata[0]["userDefinedMetadata"] = user;
    std::ofstream(bundle / "metadata.json") << metadata.dump(2);
}

TEST(SortformerModelsTest, EmbeddedGeometryIsReadFromTheMetadata) {
    testing::TemporaryDirectory folder;
    const auto bundle = folder / "model.mlmodelc";
    testing::writeSortformerToneModel(bundle);
    using Geometry = SortformerModels::EmbeddedConfig;
    // Values are strings, in the same order as Geometry's fields in the rows below: chunk_len,
    // chunk_left_context, chunk_right_context, fifo_len, spkcache_len.
    const nlohmann::ordered_json full = {{"chunk_len", "6"},
                                         {"chunk_left_context", "1"},
                                         {"chunk_right_context", "7"},
                                         {"fifo_len", "40"},
                                         {"spkcache_len", "188"}};
    struct Row {
        const char* key;
        const char* value;
        std::optional<Geometry> expected;
    };
    // A leading '+' or '-' is accepted, so a negative left context parses. Each of these leaves
    // the whole embeddedConfig empty, not just that field: an empty value, trailing letters, a
    // lone sign, a leading space, a number beyond any 64-bit integer, or a missing key.
    const Row rows[] = {
        {"chunk_len", "6", Geometry{6, 1, 7, 40, 188}},
        {"chunk_len", "+6", Geometry{6, 1, 7, 40, 188}},
        {"chunk_left_context", "-1", Geometry{6, -1, 7, 40, 188}},
        {"chunk_len", "", std::nullopt},
        {"chunk_len", "6a", std::nullopt},
        {"chunk_len", "+", std::nullopt},
        {"chunk_len", " 6", std::nullopt},
        {"fifo_len", "99999999999999999999", std::nullopt},
        {"spkcache_len", nullptr, std::nullopt},
    };
    for (const auto& row : rows) {
        // Each row starts from the full set, so only its own key differs. A null value removes the
        // key instead.
        auto user = full;
        if (row.value) {
            user[row.key] = row.value;
        } else {
            user.erase(row.key);
        }
        setMetadata(bundle, user);
        // The bundle is reloaded after each rewrite, so every row is checked against the file as
        // just written.
        const SortformerModels models(SortformerConfig::fastV2_1(), sortformer_test::loadBundle(bundle), 0);
        EXPECT_EQ(models.embeddedConfig(), row.expected)
            << row.key << " = " << (row.value ? row.value : "(none)");
    }
}

TEST(SortformerModelsTest, ComputeUnitsForTheLargeHeadsOnSmallMachines) {
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink scoped(sink);
    // Converts GiB to bytes: 7.9 becomes 7.9 × 2^30.
    const auto gib = [](double value) { return static_cast<uint64_t>(value * 1073741824.0); };
    // The same high-context head as a palettized build, and below it a copy with no model variant.
    auto palettized = SortformerConfig::highContextV2_1();
    palettized.precision = ModelNames::Sortformer::ModelPrecision::palettized;
    auto custom = SortformerConfig::highContextV2_1();
    custom.modelVariant = std::nullopt;
    struct Row {
        SortformerConfig config;
        double memory;
        MLComputeUnits expected;
    };
    // Only the two high-context rows with default precision and a variant, at 7.9 and 4.0 GiB, get
    // cpuOnly. Exactly 8.0 GiB, palettized, no variant, or the fast head each get all.
    const Row rows[] = {
        {SortformerConfig::highContextV2_1(), 7.9, MLComputeUnits::cpuOnly},
        {SortformerConfig::highContextV2(), 4.0, MLComputeUnits::cpuOnly},
        {SortformerConfig::highContextV2_1(), 8.0, MLComputeUnits::all},
        {palettized, 7.9, MLComputeUnits::all},
        {custom, 7.9, MLComputeUnits::all},
        {SortformerConfig::fastV2_1(), 2.0, MLComputeUnits::all},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(row.config, gib(row.memory)), row.expected)
            << row.memory;
    // One warning per cpuOnly row, hence two entries. This is counted before the call on this
    // machine's memory below can log anything.
    ASSERT_EQ(sink.entries().size(), 2u);
    EXPECT_EQ(sink.entries()[0].message,
              "Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to avoid the "
              "multi-minute ANE "
              "compile hang. Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, "
              "or pass "
              "computeUnits explicitly to override.");
    // This machine's own memory is read without failing.
    SortformerModels::recommendedComputeUnits(SortformerConfig::fastV2_1());

    {
        // With CI set to true, the default becomes cpuAndNeuralEngine with low-precision GPU
        // accumulation allowed. The braces end ci before CI is unset below.
        platform::sys::ScopedEnvironmentValue ci("CI", "true");
        EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    }
    platform::sys::ScopedEnvironmentValue noCi("CI", std::nullopt);
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
}

TEST(SortformerModelsTest, InputsAreCutOrZeroFilledAndBothOutputNamingsAreRead) {
    ANEMemoryOptimizer optimizer;
    // A 1×2×16 buffer holds 32 floats.
    auto buffer = optimizer.createAlignedArray({1, 2, 16}, platform::ml::MLMultiArrayDataType::float32);
    SortformerModelSupport::fill(*buffer, std::vector<float>(32, 7.0f));
    // A shorter input overwrites the front and zeroes the rest: 5 ones, then 27 zeros, with none
    // of the earlier sevens left.
    SortformerModelSupport::fill(*buffer, std::vector<float>(5, 1.0f));
    const auto values = SortformerModelSupport::floatValues(*buffer);
    EXPECT_EQ(std::count(values.begin(), values.end(), 1.0f), 5);
    EXPECT_EQ(std::count(values.begin(), values.end(), 0.0f), 27);
    // A longer input is cut to the buffer's 32 values.
    SortformerModelSupport::fill(*buffer, std::vector<float>(100, 2.0f));
    EXPECT_EQ(SortformerModelSupport::floatValues(*buffer), std::vector<float>(32, 2.0f));

    // The same chunk through the model, its variant without "_out" names and the float16 variant.
    testing::TemporaryDirectory folder;
    testing::SortformerToneModelOptions plain;
    plain.unsuffixedOutputs = true;
    testing::writeSortformerToneModel(folder / "plain.mlmodelc", plain);
    testing::SortformerToneModelOptions half;
    half.float16Embeddings = true;
    testing::writeSortformerToneModel(folder / "half.mlmodelc", half);
    // Speaker 1 for the first 0.56 s, then speaker 3 up to 1.2 s. Only the loader's first chunk is
    // used.
    const auto audio = testing::synthesizeSortformerBursts({{1, 0.0, 0.56}, {3, 0.56, 1.2}}, 1.2);
    SortformerFeatureLoader loader(SortformerConfig::fastV2_1(), audio);
    const auto chunk = loader.next();
    ASSERT_TRUE(chunk.has_value());
    // Two speaker-cache rows and three FIFO rows, each 512 values wide.
    const std::vector<float> cache(2 * 512, 0.0f);
    std::vector<float> fifo(3 * 512, 0.0f);
    fifo[512 + 2] = 1.0f;  // FIFO row 1 speaks as speaker 2
    std::vector<SortformerModels::MainModelOutput> outputs;
    for (const auto& bundle :
         {ToneBundles::shared().streaming(), folder / "plain.mlmodelc", folder / "half.mlmodelc"}) {
        const SortformerModels models(SortformerConfig::fastV2_1(), sortformer_test::loadBundle(bundle), 0);
        // The row counts 2 and 3 are passed alongside the flat cache and FIFO vectors.
        outputs.push_back(models.runMainModel(chunk->chunkFeatures, chunk->chunkLength, cache, 2, fifo, 3));
    }
    const auto& out = outputs[0];
    EXPECT_EQ(out.chunkLength, 13);
    // Predictions hold 4 speaker columns per row, and embeddings are rows of 512 values.
    ASSERT_EQ(out.predictions.size(), 242u * 4);
    ASSERT_EQ(out.chunkEmbeddings.size(), 14u * 512);
    // Rows: 2 cache rows, 3 FIFO rows, then the chunk's frames (speaker 1 for 7 frames, then speaker 3).
    EXPECT_EQ(out.predictions[(2 + 1) * 4 + 2], 1.0f);
    // Chunk frames start at row 5. Frame 7 is the first one in speaker 3's burst, which begins at
    // 0.56 s.
    EXPECT_GT(out.predictions[(5 + 0) * 4 + 1], 0.99f);
    EXPECT_LT(out.predictions[(5 + 0) * 4 + 3], 0.01f);
    EXPECT_GT(out.predictions[(5 + 7) * 4 + 3], 0.99f);
    // For that frame the tone model's prediction equals column 3 of chunk embedding row 7.
    EXPECT_EQ(out.predictions[(5 + 7) * 4 + 3], out.chunkEmbeddings[7 * 512 + 3]);
    // The bundle without '_out' names gives identical results, so both output namings are read.
    EXPECT_EQ(outputs[1].predictions, out.predictions);
    EXPECT_EQ(outputs[1].chunkEmbeddings, out.chunkEmbeddings);
    ASSERT_EQ(outputs[2].chunkEmbeddings.size(), out.chunkEmbeddings.size());
    // Float16 embeddings come back as floats within 1e-3 of the float32 ones.
    for (size_t i = 0; i < out.chunkEmbeddings.size(); ++i)
        EXPECT_NEAR(outputs[2].chunkEmbeddings[i], out.chunkEmbeddings[i], 1e-3f);
}

TEST(SortformerModelsTest, MissingOutputsAreNamed) {
    testing::TemporaryDirectory folder;
    // For predictions and lengths the error names both accepted spellings, but for embeddings it
    // names only the '_out' one.
    const std::pair<const char*, const char*> cases[] = {
        {"speaker_preds_out", "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"chunk_pre_encoder_lengths_out",
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"chunk_pre_encoder_embs_out", "Inference failed: Missing chunk_pre_encoder_embs_out"},
    };
    for (const auto& [output, message] : cases) {
        testing::SortformerToneModelOptions options;
        options.omittedOutputs = {output};
        const auto bundle = folder / (std::string(output) + ".mlmodelc");
        testing::writeSortformerToneModel(bundle, options);
        const SortformerModels models(SortformerConfig::fastV2_1(), sortformer_test::loadBundle(bundle), 0);
        try {
            // 112 frames of 128 zero features with an empty cache and FIFO. If no SortformerError
            // is thrown, ADD_FAILURE flags that case.
            models.runMainModel(std::vector<float>(112 * 128, 0.0f), 112, {}, 0, {}, 0);
            ADD_FAILURE() << output;
        } catch (const SortformerError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

class SortformerHubTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        published_ = directory_.path() / "published";
        // The fake hub serves the published set under the sortformer repository's remote path.
        // folder_ is that repository's cache directory under root_.
        testing::writeSortformerToneModelSet(published_);
        hub_.addFolder(remotePath(Repo::sortformer), published_);
        folder_ = root_ / folderName(Repo::sortformer);
    }
    SortformerModels load(const DownloadContext& context) {
        return SortformerModels::loadFromHuggingFace(SortformerConfig::fastV2_1(), root_,
                                                     MLComputeUnits::cpuOnly, {}, context);
    }

    fs::path published_;
    fs::path folder_;
};

TEST_F(SortformerHubTest, LoadsFromAnEmptyCacheAndRecoversADamagedBundleOnce) {
    const auto models = load(context_);
    // The fastV2_1 config maps to the v3/fp16/Sortformer_v2.1 bundle inside the repository's cache
    // folder.
    EXPECT_TRUE(fs::exists(folder_ / "v3/fp16/Sortformer_v2.1.mlmodelc/model.mil"));
    EXPECT_TRUE(logged(
        "Downloading Sortformer models from HuggingFace from bundle: v3/fp16/Sortformer_v2.1.mlmodelc..."));
    EXPECT_TRUE(logged("Sortformer models loaded from HuggingFace in "));
    // This geometry comes from the published tone model's metadata.
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));

    // Found locally the second time.
    hub_.clearRequests();
    load(context_);
    EXPECT_TRUE(fileRequests().empty());

    // An unparseable model.mil makes the first load attempt fail. The loader logs that, fetches
    // the file again exactly once, and returns working models.
    write(folder_ / "v3/fp16/Sortformer_v2.1.mlmodelc/model.mil", "program(1.3) { not a program");
    hub_.clearRequests();
    const auto recovered = load(context_);
    EXPECT_TRUE(logged("First load failed: "));
    EXPECT_EQ(hub_.requestCount(
                  testing::FakeModelHub::resolvePath(remotePath(Repo::sortformer), revision(Repo::sortformer),
                                                     "v3/fp16/Sortformer_v2.1.mlmodelc/model.mil")),
              1u);
    // The recovered models still diarize: a single speaker-3 burst scores DER 0.
    SortformerDiarizer diarizer;
    diarizer.initialize(recovered);
    const std::vector<testing::SortformerToneBurst> bursts = {{3, 0.96, 2.4}};
    diarizer.process(testing::synthesizeSortformerBursts(bursts, 4.0), std::nullopt);
    diarizer.finalizeSession();
    EXPECT_DOUBLE_EQ(sortformer_test::der(bursts, *diarizer.timeline()), 0.0);

    // The offline bundle comes from the same repository.
    const auto offline = OfflineSortformerModels::loadFromHuggingFace(
        OfflineSortformerConfig::offlineV2_1(), root_, MLComputeUnits::cpuOnly, {}, context_);
    // The offline bundle lands in the same cache folder, beside the streaming one.
    EXPECT_TRUE(fs::exists(folder_ / "v3/fp16/SortformerOffline_v2.1.mlmodelc/model.mil"));
    EXPECT_TRUE(logged("Downloading offline Sortformer model: v3/fp16/SortformerOffline_v2.1.mlmodelc..."));
}

TEST_F(SortformerHubTest, ACancelledLoadKeepsTheCacheAndACustomConfigurationFailsBeforeAnyRequest) {
    load(context_);
    std::stop_source source;
    // A copy with a stopped token, so context_ itself stays usable for the later loads.
    DownloadContext cancelled = context_;
    cancelled.token = source.get_token();
    source.request_stop();
    // Stop was requested before the call, so the load throws at once and logs that the cache is
    // kept.
    EXPECT_THROW(load(cancelled), platform::concurrency::CancellationError);
    EXPECT_TRUE(logged("Load cancelled; preserving model cache."));
    EXPECT_TRUE(fs::exists(folder_ / "v3/fp16/Sortformer_v2.1.mlmodelc/model.mil"));

    // A download cancelled on its way keeps what the cache holds (nothing is purged).
    fs::remove_all(folder_ / "v3/fp16/Sortformer_v2.1.mlmodelc/weights");
    const auto kept =
        std::distance(fs::recursive_directory_iterator(folder_), fs::recursive_directory_iterator());
    EXPECT_THROW(load(cancelled), platform::concurrency::CancellationError);
    // No 'First load failed' line means the cancellation is not treated as a damaged bundle to
    // purge.
    EXPECT_FALSE(logged("First load failed: "));
    EXPECT_TRUE(fs::exists(folder_ / "v3/fp16/Sortformer_v2.1.mlmodelc/model.mil"));
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(folder_), fs::recursive_directory_iterator()),
              kept);
    // Once the caller lets it run, the missing file is fetched and the model loads.
    load(context_);
    EXPECT_TRUE(fs::exists(folder_ / "v3/fp16/Sortformer_v2.1.mlmodelc/weights/weight.bin"));

    hub_.clearRequests();
    // With no model variant there is no bundle to choose, so the error comes before any request
    // reaches the hub.
    auto custom = SortformerConfig::fastV2_1();
    custom.modelVariant = std::nullopt;
    try {
        SortformerModels::loadFromHuggingFace(custom, root_, std::nullopt, {}, context_);
        FAIL() << "no variant";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
}  // namespace tessaphone
