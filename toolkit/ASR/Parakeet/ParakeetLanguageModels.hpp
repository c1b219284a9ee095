#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// What a Parakeet transducer family described by a static configuration is made of. A configuration
/// type `C` offers, as static members: `blankId` (int64_t), `repo` (Repo), `displayName`,
/// `logCategory`, `preprocessorFileName`, `encoderFileName`, `decoderFileName`, `vocabularyFileName`
/// (string-like), `jointFileName` and `fp32EncoderFileName` (std::optional<std::string>), and
/// `supportsInt8Encoder` (bool).
struct ParakeetLanguageModelDescription {
    int64_t blankId = 0;
    Repo repo = Repo::parakeetV3;
    std::string displayName;
    std::string logCategory;
    std::string preprocessorFileName;
    /// The int8 encoder when `supportsInt8Encoder`, else the only encoder.
    std::string encoderFileName;
    std::string decoderFileName;
    std::string vocabularyFileName;
    std::optional<std::string> jointFileName;
    bool supportsInt8Encoder = false;
    std::optional<std::string> fp32EncoderFileName;

    template <class Config>
    static ParakeetLanguageModelDescription of() {
        return {Config::blankId,
                Config::repo,
                std::string(Config::displayName),
                std::string(Config::logCategory),
                std::string(Config::preprocessorFileName),
                std::string(Config::encoderFileName),
                std::string(Config::decoderFileName),
                std::string(Config::vocabularyFileName),
                Config::jointFileName,
                Config::supportsInt8Encoder,
                Config::fp32EncoderFileName};
    }
};

/// The loaded models of a described family.
struct ParakeetLanguageModelSet {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> joint;  ///< null when the family has none
    platform::ml::MLModelConfiguration configuration;
    TokenVocabulary vocabulary;
    int64_t blankId = 0;

    /// CPU and neural engine, low-precision accumulation allowed.
    static platform::ml::MLModelConfiguration defaultConfiguration();
    /// The models root + the family's repository folder name.
    static std::filesystem::path defaultCacheDirectory(const ParakeetLanguageModelDescription& family);
    /// Whether the directory itself holds the preprocessor, the decoder, an encoder (either one of a
    /// two-encoder family), the joint when there is one, and the vocabulary.
    static bool modelsExist(const ParakeetLanguageModelDescription& family,
                            const std::filesystem::path& directory);
    /// Fetches and proves the family's files (one hub call with the first-load recovery) into `to`
    /// (else the default folder), which must be named after the repository folder; returns the folder.
    static std::filesystem::path download(const ParakeetLanguageModelDescription& family,
                                          const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                                          bool downloadBothEncoders, bool force,
                                          const ProgressHandler& progressHandler,
                                          const DownloadContext& context = {});
    /// Loads the family from `from` through the hub (same recovery) and reads its vocabulary.
    static ParakeetLanguageModelSet load(
        const ParakeetLanguageModelDescription& family, const std::filesystem::path& from,
        bool useInt8Encoder, const std::optional<platform::ml::MLModelConfiguration>& configuration,
        const ProgressHandler& progressHandler, const DownloadContext& context = {});
    /// A vocabulary file of the family in array or object form: modelNotFound naming the file,
    /// loadingFailed "Failed to parse vocab.json - expected array or dictionary format".
    static TokenVocabulary loadVocabulary(const ParakeetLanguageModelDescription& family,
                                          const std::filesystem::path& directory);
};

/// The model set of a Parakeet family described by the configuration type `Config` (see
/// ParakeetLanguageModelDescription). Loading logs under `Config::logCategory`.
template <class Config>
struct ParakeetLanguageModels : ParakeetLanguageModelSet {
    static ParakeetLanguageModelDescription family() {
        return ParakeetLanguageModelDescription::of<Config>();
    }

    static std::filesystem::path defaultCacheDirectory() {
        return ParakeetLanguageModelSet::defaultCacheDirectory(family());
    }
    static bool modelsExist(const std::filesystem::path& directory) {
        return ParakeetLanguageModelSet::modelsExist(family(), directory);
    }
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                          bool force = false, const ProgressHandler& progressHandler = {},
                                          const DownloadContext& context = {}) {
        return ParakeetLanguageModelSet::download(family(), to, useInt8Encoder, downloadBothEncoders, force,
                                                  progressHandler, context);
    }
    static ParakeetLanguageModels load(
        const std::filesystem::path& from, bool useInt8Encoder = true,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {}) {
        return ParakeetLanguageModels(ParakeetLanguageModelSet::load(
            family(), from, useInt8Encoder, configuration, progressHandler, context));
    }
    static ParakeetLanguageModels downloadAndLoad(
        const std::optional<std::filesystem::path>& to = std::nullopt, bool useInt8Encoder = true,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {}) {
        const auto folder = download(to, useInt8Encoder, false, false, progressHandler, context);
        return load(folder, useInt8Encoder, configuration, progressHandler, context);
    }

    ParakeetLanguageModels() = default;
    explicit ParakeetLanguageModels(ParakeetLanguageModelSet set)
        : ParakeetLanguageModelSet(std::move(set)) {}
};

}  // namespace tessaphone
