#pragma once

#include <filesystem>
#include <memory>

#include "platform/ml/MLModel.hpp"
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The loaded SenseVoice model set: preprocessor, encoder of one precision and vocabulary.
///
/// Files in the SenseVoice folder (the models root + the repository's folder name):
/// "SenseVoicePreprocessor.mlmodelc", the encoder's name + ".mlmodelc" and "vocab.json" (an array
/// of pieces by id, or an object of decimal ids to pieces). A model present only as a package
/// (".mlpackage") is compiled into a temporary folder, loaded, and the compiled copy removed.
struct SenseVoiceModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    TokenVocabulary vocabulary;

    /// The models root + the SenseVoice repository's folder name.
    static std::filesystem::path defaultDirectory();

    /// Downloads what is missing and loads, with one purge and fresh download after a failed load.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                            const ProgressHandler& progressHandler = {},
                                            const DownloadContext& context = {});
    /// Makes the precision's files present (with `force`, fetched again) and returns the folder.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                          const ProgressHandler& progressHandler = {},
                                          const DownloadContext& context = {});
    /// Whether no required file of the precision is missing or incomplete in the folder.
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    /// Loads the preprocessor (CPU only), the encoder and the vocabulary. Throws ASRError
    /// processingFailed for a missing model or an unreadable vocabulary document, the file system's
    /// error for a missing "vocab.json", and the runtime's errors unchanged.
    static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);

    /// Reads "vocab.json" in either form.
    static TokenVocabulary readVocabulary(const std::filesystem::path& file);
};

}  // namespace tessaphone
