#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/EncoderLadderFunction.hpp"
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"
#include "toolkit/ParakeetEncoderPrecision.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The loaded model set of one transducer version: front end, encoder (with its ladder of
/// fixed-length functions), prediction and joint networks, an optional CTC head, the vocabulary and
/// the configuration they were loaded with. Copies share the models.
///
/// File names per version (all beside "Preprocessor.mlmodelc" and an optional "CtcHead.mlmodelc"):
///
/// | version                    | encoder                 | decoder              | joint | vocabulary |
/// |----------------------------|-------------------------|----------------------|----------------------------|-----------------------|
/// | v2                         | Encoder.mlmodelc        | Decoder.mlmodelc     | JointDecision.mlmodelc |
/// parakeet_vocab.json   | | v3                         | by encoder precision    | Decoder.mlmodelc     |
/// JointDecisionv3.mlmodelc   | parakeet_vocab.json   | | redux ... fennic3Clean     | Encoder.mlmodelc |
/// Decoder.mlmodelc     | JointDecisionv3.mlmodelc   | parakeet_vocab.json   | | tdtCtc110m                 |
/// none (fused)            | Decoder.mlmodelc     | JointDecision.mlmodelc     | parakeet_vocab.json   | |
/// tdtJa                      | Encoder.mlmodelc        | Decoderv2.mlmodelc   | Jointerv2.mlmodelc         |
/// vocab.json            |
///
/// Loaders log to the "AsrModels" category and throw AsrModelsError, or the runtime's and the model
/// hub's errors unchanged. The hub-backed operations take the version's repository folder (the models
/// root + the repository's folder name, as `defaultCacheDirectory` gives it); a folder of another name
/// (for example the models root itself) is refused, since the hub always stores the files under the
/// parent folder + the repository's folder name.
struct AsrModels {
    std::shared_ptr<platform::ml::MLModel> encoder;  ///< null for `tdtCtc110m`
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> joint;
    std::shared_ptr<platform::ml::MLModel> ctcHead;  ///< null when none was found
    /// Ascending by seconds; empty without ladder functions and for `loadLocal`.
    std::vector<EncoderLadderFunction> encoderLadder;
    platform::ml::MLModelConfiguration configuration;
    TokenVocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    /// Separate preprocessor and encoder: every version but `tdtCtc110m`.
    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    /// The file set of `v2`.
    static const std::set<std::string>& requiredModelNames();

    // Loading (model set loading).

    /// Loads a folder without any network access. The vocabulary must hold every id below the blank
    /// id. A missing component is modelNotFound; a component that fails to load (a present
    /// "CtcHead.mlmodelc" included) throws the runtime's error.
    static AsrModels loadLocal(
        const std::filesystem::path& directory, AsrModelVersion version,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt);

    /// Loads through the model hub (downloading what is missing, repairing a broken cache once) from
    /// the version's repository folder, builds the encoder ladder and, for `tdtCtc110m`, looks for a
    /// CTC head locally and then on the hub.
    static AsrModels load(
        const std::filesystem::path& directory,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        AsrModelVersion version = AsrModelVersion::v3,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    /// New prediction options with no output backings.
    static platform::ml::MLPredictionOptions optimizedPredictionOptions();

    /// Throws loadingFailed for a version whose compressed encoder needs runtime operations this
    /// runtime lacks (ours runs them all: nothing is refused).
    static void checkPlatformSupport(AsrModelVersion version);

    /// Reads a vocabulary file: modelNotFound (file name, path) when absent, loadingFailed
    /// "Vocabulary file has unexpected format" for a document of another shape, loadingFailed
    /// "Vocabulary parsing failed" when the file cannot be read or is not JSON.
    static TokenVocabulary parseVocabulary(const std::filesystem::path& file);

    /// `directory` with its last component replaced by the version's repository folder name.
    static std::filesystem::path repoPath(const std::filesystem::path& directory, AsrModelVersion version);

    /// The model files that must exist for a version (vocabulary and CTC head not included).
    static std::set<std::string> getRequiredModels(AsrModelVersion version,
                                                   ParakeetEncoderPrecision encoderPrecision);

    /// File names of a version's roles.
    static std::string encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    static std::string decoderFileName(AsrModelVersion version);
    static std::string jointFileName(AsrModelVersion version);
    static std::string vocabularyFileName(AsrModelVersion version);
    /// The precision's raw value for `v3`, nothing for the others.
    static std::optional<std::string> hubVariant(AsrModelVersion version,
                                                 ParakeetEncoderPrecision encoderPrecision);

    /// The fixed-length encoder functions ("enc_<ms>ms") of the encoder bundle at `bundle`, ascending
    /// by seconds; the function whose length matches the default encoder's "mel" input is the default
    /// encoder itself. Never throws: a bundle that cannot be read gives an empty ladder, a function
    /// that fails to load is logged and left out.
    static std::vector<EncoderLadderFunction> loadEncoderLadder(
        const std::filesystem::path& bundle, platform::ml::MLComputeUnits computeUnits,
        const std::shared_ptr<platform::ml::MLModel>& defaultEncoder);

    // Download, validation and recovery.

    /// The models root + the version's repository folder name.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    /// Makes the version's files present and loadable in `to` (else the default folder) and returns
    /// that folder. Each model is fetched through the hub and loaded once to prove it (a broken file
    /// leads to one purge and fetch); a vocabulary the hub left out is fetched directly. With `force`
    /// the folder is removed first; without it a complete folder is returned at once.
    static std::filesystem::path download(
        const std::optional<std::filesystem::path>& to = std::nullopt, bool force = false,
        AsrModelVersion version = AsrModelVersion::v3,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    /// Whether every required model file and the vocabulary exist in repoPath(directory, version).
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision);
    /// The same for the version named by the path (the first repository folder name found in it,
    /// `v3` when none) with precision int8.
    static bool modelsExist(const std::filesystem::path& directory);

    /// Whether the version's default folder holds every file and each model loads (on the CPU).
    static bool isModelValid(AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);

    /// `load` of `v3` (int8) from `directory`, else the default `v3` folder.
    static AsrModels loadWithAutoRecovery(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    /// `load` from the version's default folder with precision int8.
    static AsrModels loadFromCache(
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        AsrModelVersion version = AsrModelVersion::v3,
        std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    /// `download` (not forced), then `load` from the folder it returns.
    static AsrModels downloadAndLoad(
        const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        AsrModelVersion version = AsrModelVersion::v3,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    /// CPU only when the environment holds "CI" (any value), else CPU and neural engine; low-precision
    /// accumulation as given.
    static platform::ml::MLModelConfiguration optimizedConfiguration(bool enableFP16);

private:
    /// Refuses (downloadFailed or loadingFailed) a folder whose name is not the version's repository
    /// folder name.
    static void requireRepositoryFolder(const std::filesystem::path& directory, AsrModelVersion version,
                                        bool downloading);
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path& targetDir,
                                           const DownloadContext& context);
};

}  // namespace tessaphone
