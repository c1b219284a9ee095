/*
 * Loads the main Sortformer model, from a local package or through the model hub, chooses compute
 * units for it and runs one streaming step per call. The constructor allocates the six model
 * inputs once, with shapes taken from the config. runMainModel refills those same buffers on every
 * call, zero-padding short inputs, then reads the predictions, chunk length and pre-encoder
 * embeddings into plain float vectors. Because the buffers are shared members, one instance serves
 * one runMainModel call at a time.
 */
#include "toolkit/Diarizer/Sortformer/SortformerModels.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/sys/Environment.hpp"
#include "platform/sys/HostTime.hpp"
#include "platform/text/IntegerText.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

// A function-local static, so the logger is built on first use and only once.
const AppLogger& logger() {
    static const AppLogger log("SortformerModels");
    return log;
}

using platform::sys::secondsSince;

/// The named output as a multi-array of the given type, or nothing.
std::shared_ptr<MLMultiArray> output(const platform::ml::MLFeatureProvider& provider, const std::string& name,
                                     MLMultiArrayDataType type) {
    // Returns null instead of throwing when the name is absent, is not a multi-array, or has
    // another element type. This lets callers fall back to another output name.
    const auto value = provider.featureValue(name);
    if (!value || value->type() != platform::ml::MLFeatureType::multiArray) return nullptr;
    const auto& array = value->multiArrayValue();
    if (!array || array->dataType() != type) return nullptr;
    return array;
}

std::shared_ptr<MLMultiArray> firstOutput(const platform::ml::MLFeatureProvider& provider,
                                          std::initializer_list<const char*> names, MLMultiArrayDataType type,
                                          bool nonEmpty = false) {
    // Tries the names in the given order and returns the first match. With nonEmpty set, a
    // zero-element array is skipped so a later name can still supply a usable value.
    for (const char* name : names) {
        auto array = output(provider, name, type);
        if (array && (!nonEmpty || array->count() > 0)) return array;
    }
    return nullptr;
}

}  // namespace

namespace SortformerModelSupport {

std::vector<float> floatValues(const MLMultiArray& array) {
    std::vector<float> values(static_cast<size_t>(array.count()));
    // Copies raw memory only for contiguous float32 data. Any other type or layout is read element
    // by element through value(i) and narrowed to float.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        const auto* data = static_cast<const float*>(array.dataPointer());
        std::copy_n(data, values.size(), values.begin());
        return values;
    }
    for (int64_t i = 0; i < array.count(); ++i)
        values[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

void fill(MLMultiArray& buffer, std::span<const float> source) {
    // A buffer that is not float32 is left untouched.
    if (buffer.dataType() != MLMultiArrayDataType::float32) return;
    auto* data = static_cast<float*>(buffer.dataPointer());
    const auto capacity = static_cast<size_t>(buffer.count());
    // Truncates a source longer than the buffer and zeroes the rest, so nothing from an earlier
    // call survives. For example, a capacity of 10 with 6 source values copies 6 and zeroes 4.
    const size_t n = std::min(source.size(), capacity);
    std::copy_n(source.data(), n, data);
    std::fill(data + n, data + capacity, 0.0f);
}

void writeLength(MLMultiArray& buffer, int64_t length) {
    // The model's length inputs are single int32 values. Out-of-range lengths throw instead of
    // wrapping silently.
    if (length < std::numeric_limits<int32_t>::min() || length > std::numeric_limits<int32_t>::max())
        throw SortformerError::inferenceFailed("Length " + std::to_string(length) + " does not fit 32 bits");
    static_cast<int32_t*>(buffer.dataPointer())[0] = static_cast<int32_t>(length);
}

std::optional<int64_t> parseInteger(std::string_view text) { return platform::text::parseInteger(text); }

std::string seconds(double value) {
    char text[64];
    // Two decimals for log lines; for example, 1.236 prints as "1.24".
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace SortformerModelSupport

using namespace SortformerModelSupport;

SortformerModels::SortformerModels(const SortformerConfig& config,
                                   std::shared_ptr<platform::ml::MLModel> main, double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // The chunk input is [1, chunkMelFrames, melFeatures]. The FIFO and speaker cache are [1,
    // length, preEncoderDims], and each length is one int32. These shapes stay fixed for the
    // instance, and fill() truncates or pads every later input to them.
    chunkArray_ = memoryOptimizer_->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                                       MLMultiArrayDataType::float32);
    fifoArray_ = memoryOptimizer_->createAlignedArray({1, config.fifoLen, config.preEncoderDims},
                                                      MLMultiArrayDataType::float32);
    spkcacheArray_ = memoryOptimizer_->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims},
                                                          MLMultiArrayDataType::float32);
    chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    logger().info("Compiling main model...");
    platform::ml::MLModelConfiguration configuration;
    // An explicit compute-unit choice wins; otherwise the memory-based recommendation is used. The
    // elapsed time covers compiling and loading together.
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    auto model = loadCompilingPackage(mainModelPath, configuration, "sortformer-");
    logger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(platform::ml::rawValue(configuration.computeUnits)) + ")");
    const double elapsed = secondsSince(start);
    logger().info("Models loaded in " + seconds(elapsed) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       std::optional<fs::path> cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const ProgressHandler& progressHandler,
                                                       const DownloadContext& context) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto bundle = ModelNames::Sortformer::bundle(config);
    // A config that maps to no bundle fails here, before any download starts.
    if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + *bundle + "...");
    const MLComputeUnits units = computeUnits.value_or(recommendedComputeUnits(config));
    auto models = ModelHub::loadModels(Repo::sortformer, {*bundle}, directory, units, *bundle,
                                       DownloadConfig{}, progressHandler, context);
    const auto found = models.find(*bundle);
    // The bundle name is also the key in the returned map; a missing entry or a null model is a
    // load failure.
    if (found == models.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double elapsed = secondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + seconds(elapsed) + "s");
    return SortformerModels(config, found->second, elapsed);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Physical memory is the page count times the page size. If either query fails, the byte count
    // is 0, which the overload below treats as under 8 GiB.
    const uint64_t bytes =
        pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
    return recommendedComputeUnits(config, bytes);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                         uint64_t physicalMemoryBytes) {
    using ModelNames::Sortformer::Variant;
    const bool highContext =
        config.modelVariant == Variant::highContextV2 || config.modelVariant == Variant::highContextV2_1;
    // Only the high-context variants at fp16 on a device under 8 GiB fall back to CPU only. For
    // example, highContextV2 at fp16 with 6 GiB gives cpuOnly, while the same device with
    // palettized precision gives all. Every other case returns all.
    if (highContext && config.precision == ModelNames::Sortformer::ModelPrecision::fp16) {
        const double gib = static_cast<double>(physicalMemoryBytes) / 1073741824.0;
        if (gib < 8) {
            char memory[32];
            std::snprintf(memory, sizeof memory, "%.1f", gib);
            const std::string variant =
                config.modelVariant == Variant::highContextV2 ? "highContextV2" : "highContextV2_1";
            logger().warning(
                "Loading large fp16 " + variant + " head on a " + memory +
                "GB device with .cpuOnly to avoid the multi-minute ANE compile hang" +
                ". Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, "
                "or pass computeUnits explicitly to override.");
            return MLComputeUnits::cpuOnly;
        }
    }
    return MLComputeUnits::all;
}

platform::ml::MLModelConfiguration SortformerModels::defaultConfiguration() {
    platform::ml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // Checks only whether the CI variable exists, not its value.
    configuration.computeUnits = platform::sys::environmentValue("CI").has_value()
                                     ? MLComputeUnits::cpuAndNeuralEngine
                                     : MLComputeUnits::all;
    return configuration;
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    if (!mainModel) return std::nullopt;
    const auto& metadata = mainModel->modelDescription().metadata.creatorDefined;
    // Each key must be present and parse as an integer. A missing or non-numeric value yields
    // nothing for that key.
    const auto read = [&](const char* key) -> std::optional<int64_t> {
        const auto found = metadata.find(key);
        if (found == metadata.end()) return std::nullopt;
        return parseInteger(found->second);
    };
    const auto chunkLen = read("chunk_len");
    const auto left = read("chunk_left_context");
    const auto right = read("chunk_right_context");
    const auto fifo = read("fifo_len");
    const auto cache = read("spkcache_len");
    // If any of the five values is absent, nothing is returned, so a caller never sees a partly
    // filled geometry.
    if (!chunkLen || !left || !right || !fifo || !cache) return std::nullopt;
    return EmbeddedConfig{*chunkLen, *left, *right, *fifo, *cache};
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(
    std::span<const float> chunk, int64_t chunkLength, std::span<const float> spkcache,
    int64_t spkcacheLength, std::span<const float> fifo, int64_t fifoLength) const {
    // Every buffer is rewritten on every call; the padding zeros replace whatever the previous
    // chunk, FIFO or cache left behind.
    fill(*chunkArray_, chunk);
    fill(*fifoArray_, fifo);
    fill(*spkcacheArray_, spkcache);
    // The lengths tell the model how much of each zero-padded buffer is real data.
    writeLength(*chunkLengthArray_, chunkLength);
    writeLength(*fifoLengthArray_, fifoLength);
    writeLength(*spkcacheLengthArray_, spkcacheLength);
    // These input names are fixed. The outputs below accept either the "_out" name or the plain
    // one, tried in that order.
    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"chunk", chunkArray_},
            {"chunk_lengths", chunkLengthArray_},
            {"spkcache", spkcacheArray_},
            {"spkcache_lengths", spkcacheLengthArray_},
            {"fifo", fifoArray_},
            {"fifo_lengths", fifoLengthArray_},
        });
    const auto result = mainModel->prediction(input);

    const auto preds =
        firstOutput(*result, {"speaker_preds_out", "speaker_preds"}, MLMultiArrayDataType::float32);
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    const auto length = firstOutput(*result, {"chunk_pre_encoder_lengths_out", "chunk_pre_encoder_lengths"},
                                    MLMultiArrayDataType::int32, true);
    if (!length)
        throw SortformerError::inferenceFailed(
            "Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    auto embeddings = firstOutput(*result, {"chunk_pre_encoder_embs_out", "chunk_pre_encoder_embs"},
                                  MLMultiArrayDataType::float32);
    // As a fallback, float16 embeddings are accepted, but only under the "_out" name; floatValues
    // converts them to float.
    if (!embeddings)
        embeddings = output(*result, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");

    MainModelOutput out;
    // Copying into vectors means the results no longer depend on the prediction's arrays once this
    // call returns.
    out.predictions = floatValues(*preds);
    // Only the first element is read: the number of valid pre-encoder frames the model reports for
    // this chunk.
    out.chunkLength = static_cast<int64_t>(length->value(0));
    out.chunkEmbeddings = floatValues(*embeddings);
    return out;
}

}  // namespace tessaphone
