#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The loaded long-window CTC model set: encoder, CTC head, vocabulary and the mel window and filter
/// bank that replace the ones the shared mel front end would compute.
///
/// Files of the repository folder (models root + the repository's folder name):
/// "coreml/lite_encoder_w48.mlmodelc", "coreml/lite_ctc_head_w48.mlmodelc" (each may be present as
/// the ".mlpackage" form instead, compiled at every load), "assets/vocab.json" (a JSON array of
/// 23862 pieces), "assets/mel_window.bin" (400 little-endian float32) and
/// "assets/mel_filterbank.bin" (128 rows of 257 little-endian float32). Copies share the models.
struct NemotronTranscribeLiteModels {
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> ctcHead;
    std::vector<std::string> vocabulary;
    std::vector<float> melWindow;
    std::vector<float> melFilterbank;

    /// The models root + the repository's folder name.
    static std::filesystem::path defaultDirectory();

    /// Downloads what is missing into the models root and loads, with one purge and fresh download
    /// after a failed load.
    static NemotronTranscribeLiteModels downloadAndLoad(
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    /// Loads the repository folder without network access. Throws ASRError processingFailed for a
    /// missing model, a vocabulary that is not an array of strings, a table that is not float32 or
    /// of the wrong size, a vocabulary of the wrong size; read, parse and runtime errors unchanged.
    static NemotronTranscribeLiteModels load(
        const std::filesystem::path& folder,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine);

    /// The pieces of a "vocab.json" array.
    static std::vector<std::string> loadVocabulary(const std::filesystem::path& file);
    /// The little-endian float32 values of a raw table.
    static std::vector<float> loadFloats(const std::filesystem::path& file);
};

}  // namespace tessaphone
