#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "toolkit/ASR/Paraformer/ParaformerPrecision.hpp"
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The loaded Paraformer model set and its vocabulary.
///
/// Files in the repository folder (the models root + the folder name of Repo::paraformerLargeZh):
/// "ParaformerPreprocessor.mlmodelc", "ParaformerEncoder[_int8].mlmodelc",
/// "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder[_int8].mlmodelc" and "vocab.json" (an array of
/// pieces by id, or an object of decimal ids to pieces). A model present only as a package is compiled
/// when loaded.
///
/// Feature names: preprocessor "waveform" [1, N] (samples × 32768) -> "features" [1, T, 560];
/// encoder "speech" [1, B, 560] (B a bucket), "speech_lengths" int32 [1] -> "enc_out" [1, ≥T, 512];
/// weight model "enc_out" -> "alphas" [1, ≥T]; decoder "enc" [1, 512, 512], "elen" int32 [1],
/// "ac" [1, 128, 512], "tn" int32 [1] -> "logits" [1, ≥n, V].
struct ParaformerModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> cifAlphas;
    std::shared_ptr<platform::ml::MLModel> decoder;
    TokenVocabulary vocabulary;

    /// The models root + the repository's folder name.
    static std::filesystem::path defaultDirectory();
    /// The five file names of a precision.
    static std::set<std::string> requiredFiles(ParaformerPrecision precision);
    /// Whether no required file is missing or incomplete in the folder.
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
    /// Makes the files present (with `force`, fetched again after removing the folder) and returns the
    /// folder. Download errors pass through.
    static std::filesystem::path download(ParaformerPrecision precision, bool force = false,
                                          const ProgressHandler& progressHandler = {},
                                          const DownloadContext& context = {});
    /// Loads the preprocessor (CPU only), encoder, weight model and decoder (CPU and Neural Engine)
    /// and the vocabulary. A missing model throws ASRError processingFailed "Paraformer model not
    /// found: <name>", a vocabulary of another form "Failed to parse vocab.json (expected array or
    /// dict)"; read and runtime errors pass through.
    static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);
    /// Downloads what is missing and loads, with one purge and fresh download after a failed load.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision, const ProgressHandler& progressHandler = {},
                                            const DownloadContext& context = {});
};

}  // namespace tessaphone
