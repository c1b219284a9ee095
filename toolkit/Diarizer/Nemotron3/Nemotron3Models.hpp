#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The loaded Nemotron 3 diarization model and everything one chunk needs: the learned silence
/// embedding ("learnable_sil_emb.bin", 512 floats), the split-graph variant's pre-encoder
/// projection ("pre_encode_proj_t.bin", 1024 × 512 floats), input arrays made once, and output
/// buffers the prediction writes into. A value: copies share the model, the arrays and the
/// prediction options, so one inference at a time runs per loaded value (its owner serialises).
///
/// The model cache folder (models root / the repository's folder) is kept matched to one release
/// of the weights by the marker ".tessaphone-nemotron3-weights"; a folder with another or no marker
/// is deleted before anything is loaded. The marker is written only after a load succeeded, and a
/// buffer file of the wrong size is deleted when it fails the load, so a damaged cache is
/// replaced by the next call instead of being loaded again and again.
struct Nemotron3Models {
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;

    /// One chunk's outputs as flat frame matrices.
    struct Output {
        /// "speaker_preds": packed encoder rows × numSpeakers.
        std::vector<float> predictions;
        /// "speaker_preds_10ms": upsampleFactor rows per packed row × numSpeakers.
        std::vector<float> highResPredictions;
        /// The pre-encoded chunk: chunkEncFrames × preEncoderDims.
        std::vector<float> chunkEmbeddings;
        /// Encoder frames that carry audio: ceil(mel length / subsamplingFactor).
        int64_t chunkLength = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    std::shared_ptr<platform::ml::MLModel> model;
    std::vector<float> silenceEmbedding;
    std::optional<std::vector<float>> preEncodeProjection;
    double compilationDuration = 0;
    Array chunkArray;
    Array chunkLengthArray;
    Array spkcacheArray;
    Array spkcacheLengthArray;
    Array fifoArray;
    Array fifoLengthArray;
    Array packedArray;
    Array attnBiasArray;
    Array outputMaskArray;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    Array predsBacking;
    Array hiresBacking;
    Array embsBacking;
    std::shared_ptr<platform::ml::MLPredictionOptions> predictionOptions;

    /// Stores the values and allocates the arrays, backings and options; throws allocation errors.
    Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::ml::MLModel> model,
                    std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                    double compilationDuration);

    /// Brings the configuration's bundle and buffer files into the models root (downloading what
    /// is missing; progress only while the bundle downloads), then loads them.
    static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                               platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                                               const ProgressHandler& progressHandler = {},
                                               const DownloadContext& context = {});
    /// Loads from a folder that directly holds the bundle and the buffer files (no download, no
    /// marker).
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

    /// One chunk on a monolithic model. `chunk` holds mel frames × melFeatures (zero-padded to the
    /// chunk's size here when shorter, cut when longer); `chunkLength` its mel frames with audio.
    Output run(std::span<const float> chunk, int64_t chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config);
    /// One chunk on a split-graph model: the projection runs here and the model sees the packed
    /// cache, FIFO and chunk embeddings. Throws Nemotron3Error invalidState on a monolithic value.
    Output runSplit(std::span<const float> chunk, int64_t chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config);

    /// A multi-array's elements as floats in linear order (rows padded by the layout are compacted).
    static std::vector<float> floats(const platform::ml::MLMultiArray& array);

private:
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                const std::filesystem::path& assetsDirectory, platform::ml::MLComputeUnits computeUnits);
    static void discardStaleCache(const std::filesystem::path& folder);
    std::shared_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLFeatureProvider& input);
    Array outputBacking(const std::string& name, const std::vector<int64_t>& shape);
};

}  // namespace tessaphone
