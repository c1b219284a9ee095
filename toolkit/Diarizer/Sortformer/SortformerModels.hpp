#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The streaming Sortformer model (one combined bundle taking a chunk's log-mel features with the
/// speaker cache and FIFO of earlier pre-encoder embeddings) and its preallocated, 64-byte aligned
/// input buffers, which every copy of the value shares. `runMainModel` writes those buffers, so
/// calls on one value (or its copies) must not overlap; the diarizer serialises them.
struct SortformerModels {
    /// The streaming geometry the model was exported with (its metadata), in model frames.
    struct EmbeddedConfig {
        int64_t chunkLen = 0;
        int64_t chunkLeftContext = 0;
        int64_t chunkRightContext = 0;
        int64_t fifoLen = 0;
        int64_t spkcacheLen = 0;
        friend bool operator==(const EmbeddedConfig&, const EmbeddedConfig&) = default;
    };

    struct MainModelOutput {
        std::vector<float> predictions;
        std::vector<float> chunkEmbeddings;
        int64_t chunkLength = 0;
    };

    std::shared_ptr<platform::ml::MLModel> mainModel;
    double compilationDuration = 0;

    /// Allocates the six buffers (chunk, FIFO, speaker cache, then the three lengths); an allocation
    /// failure is thrown.
    SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                     double compilationDuration);

    /// Compiles the model package at `mainModelPath` and loads it (compute units given, else
    /// recommended). Compile and load errors pass through.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);

    /// Fetches the configuration's bundle from the Sortformer repository (cache folder "sortformer"
    /// below `cacheDirectory`, the toolkit's models folder by default) and loads it; a load that
    /// fails for another reason than offline mode, cancellation or a transient network failure
    /// purges the folder once and tries again. A configuration without a variant fails at once
    /// with modelLoadFailed("Unsupported Sortformer configuration").
    static SortformerModels loadFromHuggingFace(
        const SortformerConfig& config, std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    /// `cpuOnly` (with a warning) for an fp16 high-context variant on a machine with less than
    /// 8 GiB of memory, else `all`. Reads the memory as physical pages × page size.
    static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    /// The same for a given memory size in bytes.
    static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                                uint64_t physicalMemoryBytes);

    /// Low-precision accumulation allowed; `cpuAndNeuralEngine` when "CI" is set, else `all`.
    static platform::ml::MLModelConfiguration defaultConfiguration();

    /// The model's metadata "chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len",
    /// "spkcache_len" (decimal integers with an optional sign); absent when any is missing or not
    /// such an integer.
    std::optional<EmbeddedConfig> embeddedConfig() const;

    /// One chunk through the model. Inputs longer than their buffer are cut, shorter ones leave the
    /// rest of the buffer zero. Prediction errors pass through; missing outputs throw
    /// SortformerError::inferenceFailed.
    MainModelOutput runMainModel(std::span<const float> chunk, int64_t chunkLength,
                                 std::span<const float> spkcache, int64_t spkcacheLength,
                                 std::span<const float> fifo, int64_t fifoLength) const;

private:
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::ml::MLMultiArray> chunkArray_;
    std::shared_ptr<platform::ml::MLMultiArray> chunkLengthArray_;
    std::shared_ptr<platform::ml::MLMultiArray> fifoArray_;
    std::shared_ptr<platform::ml::MLMultiArray> fifoLengthArray_;
    std::shared_ptr<platform::ml::MLMultiArray> spkcacheArray_;
    std::shared_ptr<platform::ml::MLMultiArray> spkcacheLengthArray_;
};

/// Helpers shared by the Sortformer model wrappers.
namespace SortformerModelSupport {

/// Every value of an array as 32-bit floats, in row-major order.
std::vector<float> floatValues(const platform::ml::MLMultiArray& array);
/// Copies min(source, buffer) values into a float32 buffer and clears the rest.
void fill(platform::ml::MLMultiArray& buffer, std::span<const float> source);
/// Writes a length into element 0 of an int32 buffer, refusing one outside 32 bits.
void writeLength(platform::ml::MLMultiArray& buffer, int64_t length);
/// A base-10 integer with an optional sign, digits only, no overflow.
std::optional<int64_t> parseInteger(std::string_view text);
/// "%.2f".
std::string seconds(double value);

}  // namespace SortformerModelSupport

}  // namespace tessaphone
