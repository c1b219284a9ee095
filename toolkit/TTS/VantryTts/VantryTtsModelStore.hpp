#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsTokenizer.hpp"

namespace tessaphone {

/// Makes sure the VantryTTS repository folder holds one variant's files, downloading the set from
/// the model hub when any is missing.
namespace VantryTtsResourceDownloader {

/// The repository folder `<directory or the TTS models root>/vantrytts`. Throws
/// VantryTtsError::downloadFailed when the download fails (a cancellation passes through).
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const ProgressHandler& progressHandler = {});

}  // namespace VantryTtsResourceDownloader

/// The VantryTTS engine's models: text encoder, flow-matching decoder and tokenizer, loaded
/// together, and the two fixed-size vocoders, each loaded the first time it is asked for. Safe to
/// share between threads; operations on the loaded state are serialised.
class VantryTtsModelStore {
public:
    VantryTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                        std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);

    /// Downloads what is missing and loads encoder, decoder and tokenizer. Returns at once when all
    /// three are loaded; loads again whatever a previous call left missing.
    void loadIfNeeded(const ProgressHandler& progressHandler = {});

    /// The loaded item; VantryTtsError::notInitialized when it is missing.
    std::shared_ptr<platform::ml::MLModel> textEncoder() const;
    std::shared_ptr<platform::ml::MLModel> fmDecoder() const;
    std::shared_ptr<const VantryTtsTokenizer> tokenizer() const;
    /// The vocoder of a frame bucket: "vocoder/Vocoder282.mlmodelc" for 282, the 555-frame bundle
    /// for any other value, kept under the bucket asked for.
    std::shared_ptr<platform::ml::MLModel> vocoder(int64_t bucket);
    /// Drops the models and the tokenizer; the repository folder stays known.
    void unload();

    const std::string& variant() const { return variant_; }
    std::optional<std::filesystem::path> repoDirectory() const;

private:
    std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                                     platform::ml::MLComputeUnits computeUnits) const;

    AppLogger logger_{"VantryTtsModelStore"};
    std::optional<std::filesystem::path> directory_;
    std::optional<platform::ml::MLComputeUnits> computeUnitsOverride_;
    std::string variant_;
    mutable std::mutex mutex_;
    std::mutex loadMutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<platform::ml::MLModel> textEncoderModel_;
    std::shared_ptr<platform::ml::MLModel> fmDecoderModel_;
    std::map<int64_t, std::shared_ptr<platform::ml::MLModel>> vocoderModels_;
    std::shared_ptr<const VantryTtsTokenizer> loadedTokenizer_;
};

}  // namespace tessaphone
