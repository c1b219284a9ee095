#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelVariant.hpp"

namespace tessaphone {

/// The CTC keyword-spotter model set: the log-mel front end ("MelSpectrogram.mlmodelc"), the encoder
/// with its CTC head ("AudioEncoder.mlmodelc") and the id-to-piece vocabulary ("vocab.json"). The models
/// are shared by reference: copies never reload. The folder's "tokenizer.json" belongs to CtcTokenizer.
/// All operations log at info level under "CtcModels" and block the calling thread.
struct CtcModels {
    std::shared_ptr<platform::ml::MLModel> melSpectrogram;
    std::shared_ptr<platform::ml::MLModel> encoder;
    platform::ml::MLModelConfiguration configuration;
    std::map<int64_t, std::string> vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    /// <Application Support>/Tessaphone/Models/<the variant repository's folder>.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    /// CPU and Neural Engine, low-precision accumulation allowed.
    static platform::ml::MLModelConfiguration defaultConfiguration();
    /// Whether both bundles and "vocab.json" exist in `folder` (contents are not inspected).
    static bool modelsExist(const std::filesystem::path& folder);

    /// Makes the set present and returns the folder that holds it: `folder` (default: the variant's cache
    /// folder) when it already holds the set and `force` is off; else the hub fills the repository folder
    /// beside it (the parent of `folder` followed by the repository's folder name), which is returned,
    /// so a following `load` finds its files also when `folder` is named otherwise. `force` removes
    /// `folder` first.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& folder,
                                          CtcModelVariant variant, bool force = false);
    /// Loads the bundles through the hub (downloading what is missing) from the parent of `folder`
    /// followed by the repository's folder name, and the vocabulary from `folder` itself.
    static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant);
    /// Loads the bundles where they are, without the hub; a bundle that does not load is compiled and the
    /// compiled copy loaded.
    static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& folder,
                                     CtcModelVariant variant);

    /// "vocab.json" of `folder`: an object of decimal-string ids to pieces. A file above
    /// `maxVocabularyBytes` is refused (AsrModelsError loadingFailed); a top level that is not an object
    /// of strings gives an empty map.
    static std::map<int64_t, std::string> loadVocabulary(const std::filesystem::path& folder);

    static constexpr size_t maxVocabularyBytes = 16 * 1024 * 1024;
};

}  // namespace tessaphone
