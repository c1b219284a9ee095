#pragma once

#include <filesystem>
#include <memory>

#include "platform/ml/MLModel.hpp"
#include "toolkit/ASR/Canary/CanaryPrecision.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The loaded Canary model set: preprocessor (audio to mel features), encoder, decoder, projection
/// (decoder state to vocabulary logits) and vocabulary. Handed whole to a CanaryManager.
///
/// Files in the Canary folder ("canary-1b-v2" below the models root): "Preprocessor.mlmodelc",
/// "Projection.mlmodelc", the precision's "Encoder[Int4|Int8].mlmodelc" and
/// "Decoder[Int4|Int8].mlmodelc", and "vocab.json". A model present only as a package (".mlpackage")
/// is compiled when loaded.
///
/// Feature names: preprocessor "audio_signal" [1, 240000], "audio_length" [1] -> "processed",
/// "processed_length"; encoder "features", "features_length" -> "encoder" [1, 1024, frames],
/// "encoder_length" (optional); decoder "input_ids" int32 [1, L], "decoder_mask" [1, L],
/// "encoder_embeddings" [1, 188, 1024], "encoder_mask" [1, 188] -> "decoder" [1, L, 1024];
/// projection "hidden" [1, 1024] -> "logits".
struct CanaryModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    /// The models root of the offline recognizer families: the XDG data folder (the Application
    /// Support folder of the desktop) + "Tessaphone/Models"; the temporary folder + the same when no
    /// data folder can be formed (no HOME and no user entry).
    static std::filesystem::path modelsRoot();
    /// The models root + "canary-1b-v2".
    static std::filesystem::path defaultDirectory();

    /// Makes the precision's files present in the Canary folder and returns it: without `force`,
    /// a complete folder is returned at once; with it, the folder is removed first (a failure to
    /// remove is ignored). Download errors pass through.
    static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                          const ProgressHandler& progressHandler = {},
                                          const DownloadContext& context = {});
    /// `download` without force, then `load`.
    static CanaryModels downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler = {},
                                        const DownloadContext& context = {});
    /// Loads the four models (preprocessor on the CPU only; encoder and decoder on CPU and Neural
    /// Engine, CPU only for int8; projection on CPU and Neural Engine) and the vocabulary. A missing
    /// model throws ASRError processingFailed "Canary model not found: <name>"; the runtime's and the
    /// vocabulary reader's errors pass through.
    static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision);
    /// Whether every required file of the precision exists in the folder. Never throws.
    static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision);
};

}  // namespace tessaphone
