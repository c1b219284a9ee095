/*
 * Loads the diarization model with its side buffers: a silence embedding, plus a pre-encode
 * projection for the split graph. It allocates the input arrays and output backings once, so every
 * chunk reuses the same memory. `run` fills the chunk, cache and FIFO inputs and lets the graph
 * compute the chunk embeddings. `runSplit` computes the embeddings on the CPU with a matrix
 * product, then packs cache, FIFO and chunk rows into one input with an attention bias and output
 * mask. Both read outputs back as float vectors through `floats`, preferring the arrays in the
 * result and falling back to the preallocated backings.
 */
#include "toolkit/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/Float16.hpp"
#include "platform/dsp/Blas.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/HostTime.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// 1024 × 512 float32 values, 2,097,152 bytes; in runSplit 1024 is subsamplingFactor × melFeatures
// (8 × 128) and 512 is preEncoderDims.
constexpr int64_t projectionBytes = 1024 * 512 * 4;

const AppLogger& logger() {
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

using Clock = std::chrono::steady_clock;

using platform::sys::secondsSince;

// An unopenable file gives nothing, but an empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes past the last multiple of four are dropped; values are copied in host byte order.
std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> values(bytes.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

/// Writes `values` into a float32 array's first elements (through its row layout) and zeroes the rest.
void fill(MLMultiArray& array, std::span<const float> values) {
    // The arrays are reused across chunks, so the tail past `values` is zeroed to keep no data
    // from an earlier chunk; extra values beyond the array's count are dropped.
    const auto count = static_cast<size_t>(array.count());
    const size_t n = std::min(values.size(), count);
    if (array.isContiguous()) {
        auto* data = static_cast<float*>(array.dataPointer());
        if (n > 0) std::memcpy(data, values.data(), n * 4);
        std::fill(data + n, data + count, 0.0f);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        array.setValue(static_cast<int64_t>(i), i < n ? values[i] : 0.0f);
}

void setInt32(MLMultiArray& array, int64_t value) {
    *static_cast<int32_t*>(array.dataPointer()) = static_cast<int32_t>(value);
}

std::string trimmed(const std::string& text) {
    // The cast to unsigned char keeps `std::isspace` defined for bytes above 127.
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// Non-positive `a` gives 0; for example ceilDiv(20, 8) = 3.
int64_t ceilDiv(int64_t a, int64_t b) {
    return a <= 0 ? 0 : (a + b - 1) / b;
}

}  // namespace

Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::ml::MLModel> model_,
                                 std::vector<float> silenceEmbedding_,
                                 std::optional<std::vector<float>> preEncodeProjection_, double compilationDuration_)
    : model(std::move(model_)),
      silenceEmbedding(std::move(silenceEmbedding_)),
      preEncodeProjection(std::move(preEncodeProjection_)),
      compilationDuration(compilationDuration_),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      predictionOptions(std::make_shared<platform::ml::MLPredictionOptions>()) {
    // Every input array and backing gets a fixed shape from the config here; later chunks only
    // overwrite contents.
    const int64_t d = config.preEncoderDims;
    const int64_t packed = config.packedFrames();
    auto& pool = *memoryOptimizer;
    chunkArray = pool.createAlignedArray({1, config.chunkMelFrames(), config.melFeatures}, MLMultiArrayDataType::float32);
    spkcacheArray = pool.createAlignedArray({1, config.spkcacheLen, d}, MLMultiArrayDataType::float32);
    fifoArray = pool.createAlignedArray({1, config.fifoLen, d}, MLMultiArrayDataType::float32);
    chunkLengthArray = pool.createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheLengthArray = pool.createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoLengthArray = pool.createAlignedArray({1}, MLMultiArrayDataType::int32);
    if (config.splitGraph) {
        packedArray = pool.createAlignedArray({1, packed, d}, MLMultiArrayDataType::float32);
        // Bias and mask come from plain allocations rather than the pool and exist only for the
        // split graph.
        attnBiasArray = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, packed}, MLMultiArrayDataType::float32);
        outputMaskArray = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, packed, 1}, MLMultiArrayDataType::float32);
    }
    // Registering the backings lets prediction write outputs straight into preallocated memory;
    // predictions cover all packed rows, the 10 ms output `upsampleFactor` times as many.
    predsBacking = outputBacking("speaker_preds", {1, packed, config.numSpeakers});
    hiresBacking = outputBacking("speaker_preds_10ms", {1, packed * config.upsampleFactor, config.numSpeakers});
    predictionOptions->outputBackings = {{"speaker_preds", predsBacking}, {"speaker_preds_10ms", hiresBacking}};
    // Only the monolithic graph outputs chunk embeddings; the split graph computes them in
    // runSplit.
    if (!config.splitGraph) {
        embsBacking = outputBacking("chunk_pre_encode_embs", {1, config.chunkEncFrames(), d});
        predictionOptions->outputBackings["chunk_pre_encode_embs"] = embsBacking;
    }
}

Nemotron3Models::Array Nemotron3Models::outputBacking(const std::string& name, const std::vector<int64_t>& shape) {
    // Float16 is used unless the model declares this output as a multi-array with a data type
    // constraint.
    auto type = MLMultiArrayDataType::float16;
    const auto& outputs = model->modelDescription().outputDescriptionsByName;
    if (auto found = outputs.find(name);
        found != outputs.end() && found->second.type == platform::ml::MLFeatureType::multiArray &&
        found->second.multiArrayConstraint)
        type = found->second.multiArrayConstraint->dataType;
    return memoryOptimizer->createAlignedArray(shape, type);
}

void Nemotron3Models::discardStaleCache(const fs::path& folder) {
    std::error_code error;
    // A missing folder (or one whose existence check fails) is left alone.
    if (!fs::exists(folder, error)) return;
    const std::string expected(ModelNames::Nemotron3::weightsVersion);
    const auto marker = readFile(folder / ModelNames::Nemotron3::weightsVersionFile);
    const std::string text = marker ? trimmed(*marker) : std::string();
    // A missing marker, or one that differs from the expected version after trimming whitespace,
    // removes the whole folder so everything is fetched again.
    if (marker && text == expected) return;
    logger().info("Cached Nemotron 3 models are from " + (marker ? text : std::string("an earlier release")) +
                  "; replacing with " + expected + ".");
    fs::remove_all(folder);
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     platform::ml::MLComputeUnits computeUnits,
                                                     const ProgressHandler& progressHandler,
                                                     const DownloadContext& context) {
    const Repo repo = Repo::nemotron3Diarization;
    const fs::path root = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / folderName(repo);
    const std::string modelPath = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path modelURL = folder / modelPath;
    // The steps run in order: drop a stale cache, make sure the model file is present, make sure
    // the buffer files are present, load, then write the version marker.
    discardStaleCache(folder);

    std::set<std::string> required = {std::string(ModelNames::Nemotron3::silenceEmbeddingFile)};
    if (config.splitGraph) required.insert(std::string(ModelNames::Nemotron3::preEncodeProjectionFile));
    const auto fetchBuffers = [&](const std::vector<std::string>& names) {
        // The buffer files lie at the repository root, which the subfolder download refuses: the
        // repository download brings exactly the family's named files (one name, or both).
        const std::optional<std::string> only =
            names.size() == 1 ? std::optional<std::string>(names.front()) : std::nullopt;
        ModelHub::download(repo, root, only, {}, DownloadConfig::defaultConfig(), {}, std::nullopt, context);
    };
    const auto fetchModel = [&] {
        ModelHub::download(repo, modelPath, folder, DownloadConfig::defaultConfig(), progressHandler, {}, std::nullopt,
                           context);
    };
    // The model is downloaded when the presence check, after its refresh callback, still reports
    // it incomplete.
    if (!ModelPresence::completeAfterRefresh(folder, {modelPath}, fetchModel)) {
        logger().info("Downloading " + modelPath + " from " + remotePath(repo) + "...");
        fetchModel();
    }
    const auto buffers = ModelPresence::of(folder, required);
    // Missing buffer files are fetched directly; when all exist, only those reported stale are
    // fetched again.
    if (!buffers.complete()) {
        fetchBuffers(buffers.missing);
    } else {
        buffers.refresh(folder, [&] { fetchBuffers(buffers.stale); });
    }

    auto models = load(config, modelURL, folder, computeUnits);
    // Only a cache that loaded is marked as the current release.
    try {
        platform::sys::writeFileAtomically(folder / ModelNames::Nemotron3::weightsVersionFile,
                                           std::string(ModelNames::Nemotron3::weightsVersion) + "\n");
    } catch (const std::exception&) {
    }
    return models;
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      platform::ml::MLComputeUnits computeUnits) {
    // Both the model and the buffer files are expected in the same directory.
    return load(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& modelURL,
                                      const fs::path& assets, platform::ml::MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<platform::ml::MLModel> model;
    // For example "x.mlmodelc" becomes "x.mlpackage", which is compiled on load when the compiled
    // model is absent.
    fs::path package = modelURL;
    package.replace_extension("mlpackage");
    if (fs::exists(modelURL)) {
        model = platform::ml::MLModel::load(modelURL, configuration);
    } else if (fs::exists(package)) {
        model = loadCompilingPackage(package, configuration, "tessaphone-nemotron3-");
    } else {
        throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                              modelURL.parent_path().string());
    }

    const fs::path silencePath = assets / ModelNames::Nemotron3::silenceEmbeddingFile;
    const auto silenceBytes = readFile(silencePath);
    if (!silenceBytes)
        throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assets.string());
    auto silence = floatsOf(*silenceBytes);
    // A silence file of the wrong size is deleted before throwing, so the bad file does not remain
    // in the cache.
    if (static_cast<int64_t>(silence.size()) != config.preEncoderDims) {
        std::error_code ignored;
        fs::remove(silencePath, ignored);
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(silence.size()) +
                                              " floats, expected " + std::to_string(config.preEncoderDims));
    }
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        const fs::path projectionPath = assets / ModelNames::Nemotron3::preEncodeProjectionFile;
        const auto bytes = readFile(projectionPath);
        // An unreadable file is left in place; a readable one of the wrong size is deleted before
        // throwing.
        if (!bytes || static_cast<int64_t>(bytes->size()) != projectionBytes) {
            if (bytes) {
                std::error_code ignored;
                fs::remove(projectionPath, ignored);
            }
            throw Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + assets.string());
        }
        projection = floatsOf(*bytes);
    }
    // The logged time covers compiling or loading the model and reading the buffers.
    const double duration = secondsSince(start);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", duration);
    logger().info(std::string("Loaded Nemotron 3 diarization model in ") + text + "s");
    return Nemotron3Models(config, std::move(model), std::move(silence), std::move(projection), duration);
}

// The first failure with output backings set clears them for every later call and retries once
// without them; a failure without backings, or a second failure, propagates.
std::shared_ptr<platform::ml::MLFeatureProvider> Nemotron3Models::predict(const platform::ml::MLFeatureProvider& input) {
    try {
        return model->prediction(input, *predictionOptions);
    } catch (const std::exception& error) {
        if (predictionOptions->outputBackings.empty()) throw;
        logger().warning(std::string("Output backings rejected (") + error.what() + "); retrying without them");
        predictionOptions->outputBackings.clear();
    }
    return model->prediction(input, *predictionOptions);
}

namespace {

Nemotron3Models::Array outputOr(const platform::ml::MLFeatureProvider& result, const std::string& name,
                                const Nemotron3Models::Array& backing) {
    // A null backing (embeddings in the split configuration) makes this return null, which run
    // checks.
    if (auto value = result.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    return backing;
}

}  // namespace

Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, int64_t chunkLength,
                                             const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    const auto start = Clock::now();
    fill(*chunkArray, chunk);
    fill(*spkcacheArray, state.spkcache);
    fill(*fifoArray, state.fifo);
    // Lengths are clamped to each input's capacity before being written as int32.
    setInt32(*chunkLengthArray, std::clamp<int64_t>(chunkLength, 0, config.chunkMelFrames()));
    setInt32(*spkcacheLengthArray, std::clamp<int64_t>(state.spkcacheLength, 0, config.spkcacheLen));
    setInt32(*fifoLengthArray, std::clamp<int64_t>(state.fifoLength, 0, config.fifoLen));
    const platform::ml::MLDictionaryFeatureProvider provider(std::map<std::string, Array>{
        {"chunk", chunkArray},
        {"chunk_lengths", chunkLengthArray},
        {"spkcache", spkcacheArray},
        {"spkcache_lengths", spkcacheLengthArray},
        {"fifo", fifoArray},
        {"fifo_lengths", fifoLengthArray}});
    Output output;
    output.inputPrepSeconds = secondsSince(start);
    const auto predictStart = Clock::now();
    const auto result = predict(provider);
    const auto predictEnd = Clock::now();
    output.predictSeconds = std::chrono::duration<double>(predictEnd - predictStart).count();
    const auto preds = outputOr(*result, "speaker_preds", predsBacking);
    const auto hires = outputOr(*result, "speaker_preds_10ms", hiresBacking);
    const auto embs = outputOr(*result, "chunk_pre_encode_embs", embsBacking);
    // This also throws when `run` is used with a split configuration and the model returns no
    // embeddings.
    if (!embs) throw Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output");
    output.predictions = floats(*preds);
    output.highResPredictions = floats(*hires);
    output.chunkEmbeddings = floats(*embs);
    // Encoder frames are the mel length rounded up: 112 mel frames give 14, 28 give 4, capped at
    // chunkEncFrames.
    output.chunkLength = std::min(ceilDiv(chunkLength, config.subsamplingFactor), config.chunkEncFrames());
    output.readbackSeconds = secondsSince(predictEnd);
    return output;
}

Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, int64_t chunkLength,
                                                  const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    if (!packedArray || !attnBiasArray || !outputMaskArray || !preEncodeProjection)
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    const auto start = Clock::now();
    const int64_t d = config.preEncoderDims;
    const int64_t c = config.chunkEncFrames();
    const int64_t rowWidth = config.subsamplingFactor * config.melFeatures;
    const auto needed = static_cast<size_t>(c * rowWidth);
    // A short chunk is read as zero-padded: the projection reads exactly chunkEncFrames rows.
    std::vector<float> padded;
    const float* rows = chunk.data();
    if (chunk.size() < needed) {
        padded.assign(chunk.begin(), chunk.end());
        padded.resize(needed, 0.0f);
        rows = padded.data();
    }
    Output output;
    output.chunkEmbeddings.assign(static_cast<size_t>(c * d), 0.0f);
    // Row-major product: the c × rowWidth chunk times the rowWidth × d projection gives c × d
    // embeddings; each encoder frame's 8 consecutive mel frames of 128 bands form one 1024-wide
    // row, so c = 14 gives 14 × 1024 by 1024 × 512.
    platform::dsp::sgemm(platform::dsp::Transpose::none, platform::dsp::Transpose::none, c, d, rowWidth, 1.0f, rows,
                         rowWidth, preEncodeProjection->data(), d, 0.0f, output.chunkEmbeddings.data(), d);

    const int64_t packedRows = config.packedFrames();
    // Only the encoder frames that carry features are packed; the rest of the computed embeddings
    // are left out.
    const int64_t e = std::min(ceilDiv(chunkLength, config.subsamplingFactor), c);
    const int64_t m = std::clamp<int64_t>(state.spkcacheLength, 0, config.spkcacheLen);
    const int64_t b = std::clamp<int64_t>(state.fifoLength, 0, config.fifoLen);
    auto* packed = static_cast<float*>(packedArray->dataPointer());
    // The packed array's row stride can differ from d, so rows are copied one at a time at that
    // stride.
    const int64_t stride = packedArray->strides()[1];
    int64_t n = 0;
    // Rows go in as cache, then FIFO, then chunk, with no gaps, so real rows fill the first n; for
    // example m = 100, b = 40, e = 14 gives n = 154.
    const auto append = [&](const float* source, int64_t count) {
        for (int64_t r = 0; r < count && n < packedRows; ++r, ++n)
            std::memcpy(packed + n * stride, source + r * d, static_cast<size_t>(d) * 4);
    };
    append(state.spkcache.data(), m);
    append(state.fifo.data(), b);
    append(output.chunkEmbeddings.data(), e);
    for (int64_t r = n; r < packedRows; ++r)
        std::fill(packed + r * stride, packed + r * stride + d, 0.0f);
    for (int64_t r = 0; r < packedRows; ++r) {
        // Rows from n on are padding: they get the negative bias and a zero output mask, while
        // real rows get 0 and 1.
        attnBiasArray->setValue(r, r < n ? 0.0 : -30000.0);
        outputMaskArray->setValue(r, r < n ? 1.0 : 0.0);
    }
    const platform::ml::MLDictionaryFeatureProvider provider(std::map<std::string, Array>{
        {"packed", packedArray}, {"attn_bias", attnBiasArray}, {"output_mask", outputMaskArray}});
    output.inputPrepSeconds = secondsSince(start);
    const auto predictStart = Clock::now();
    const auto result = predict(provider);
    const auto predictEnd = Clock::now();
    output.predictSeconds = std::chrono::duration<double>(predictEnd - predictStart).count();
    output.predictions = floats(*outputOr(*result, "speaker_preds", predsBacking));
    output.highResPredictions = floats(*outputOr(*result, "speaker_preds_10ms", hiresBacking));
    output.chunkLength = e;
    output.readbackSeconds = secondsSince(predictEnd);
    return output;
}

// Converts any float32/float16 output into a dense frame-major vector; other types or layouts fall
// back to reading each element through `value`.
std::vector<float> Nemotron3Models::floats(const MLMultiArray& array) {
    const int64_t count = array.count();
    std::vector<float> values(static_cast<size_t>(std::max<int64_t>(count, 0)));
    if (count <= 0) return values;
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const auto type = array.dataType();
    const bool floatType = type == MLMultiArrayDataType::float32 || type == MLMultiArrayDataType::float16;
    const auto copyRun = [&](int64_t sourceOffset, int64_t length, float* destination) {
        if (type == MLMultiArrayDataType::float32) {
            std::memcpy(destination, static_cast<const float*>(array.dataPointer()) + sourceOffset,
                        static_cast<size_t>(length) * 4);
        } else {
            const auto* half = static_cast<const platform::Float16*>(array.dataPointer()) + sourceOffset;
            for (int64_t i = 0; i < length; ++i)
                destination[i] = static_cast<float>(half[i]);
        }
    };
    // The fast paths require a float type and unit stride in the last dimension.
    if (floatType && !strides.empty() && strides.back() == 1) {
        const size_t rank = shape.size();
        bool leadingOnes = rank >= 2;
        for (size_t i = 0; i + 2 < rank; ++i)
            leadingOnes = leadingOnes && shape[i] == 1;
        // With all leading dimensions 1, rows are copied one by one using the row stride, so
        // padded rows are read correctly.
        if (leadingOnes) {
            const int64_t rowCount = shape[rank - 2];
            const int64_t columns = shape[rank - 1];
            for (int64_t r = 0; r < rowCount; ++r)
                copyRun(r * strides[rank - 2], columns, values.data() + r * columns);
            return values;
        }
        // Otherwise a contiguous array, including one of rank 1, is copied in one run.
        if (array.isContiguous()) {
            copyRun(0, count, values.data());
            return values;
        }
    }
    for (int64_t i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

}  // namespace tessaphone
