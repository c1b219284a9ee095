#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

namespace platform::ml {
class MLModel;
}

namespace tessaphone {

class AppLogger;

/// One Chatterbox family's repository: where its files come from and how the log names them.
struct ChatterboxAssetSource {
    Repo repo;
    /// Files fetched one by one beside the models (tables, voice, tokenizer files).
    std::span<const std::string_view> auxFiles;
    /// The models the repository must hold for this load.
    std::set<std::string> requiredModels;
    /// The hub variant to download, if any.
    std::optional<std::string> variant;
    /// "chatterbox": prefixes each auxiliary file's name in the downloader's messages.
    std::string_view fetchLabel;
    /// "Chatterbox": "<name> assets found in cache at …".
    std::string_view cachedName;
    /// "Chatterbox Multilingual": "Downloading <name> CoreML assets from HuggingFace…".
    std::string_view downloadName;
};

/// The steps every Chatterbox model set takes to reach its files, written once.
struct ChatterboxAssetFolder {
    /// Makes sure the models and the auxiliary files are in <directory or the TTS models root>/<repo
    /// folder>: downloads the repository when any is missing, then fetches the missing auxiliary files
    /// one by one. Returns the repository folder.
    static std::filesystem::path prepare(const std::optional<std::filesystem::path>& directory,
                                         const ChatterboxAssetSource& source, const ProgressHandler& progressHandler,
                                         const AppLogger& logger);

    /// Loads one model of the folder on CPU and GPU.
    static std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& repoDir,
                                                            std::string_view file);

    /// Runs `read` over the auxiliary files. When it fails (outside offline mode and cancellation),
    /// deletes them, fetches them again and runs `read` once more; that second failure passes through.
    static void readAuxiliaryFiles(const std::filesystem::path& repoDir, const ChatterboxAssetSource& source,
                                   const AppLogger& logger, const std::function<void()>& read);

    /// <repoDir>/<name>.
    static std::filesystem::path file(const std::filesystem::path& repoDir, std::string_view name) {
        return repoDir / std::filesystem::path(std::string(name));
    }

    /// Loads a set's four models from the folder: prefill, decode, flow and vocoder, in that order.
    template <class Set>
    static void loadStages(Set& models, const std::filesystem::path& repoDir, std::string_view prefillFile,
                           std::string_view decodeFile, std::string_view flowFile, std::string_view vocoderFile) {
        models.prefill = loadModel(repoDir, prefillFile);
        models.decode = loadModel(repoDir, decodeFile);
        models.flow = loadModel(repoDir, flowFile);
        models.vocoder = loadModel(repoDir, vocoderFile);
    }

    /// Reads a set's tokenizer (`readTokenizer()`), embedding tables (`<tables type>::load`) and built-in
    /// voice through readAuxiliaryFiles, checks the tables against the voice (`<tables type>::validate`)
    /// and the tokenizer against the text table, and stores the three in `models`.
    template <class Set, class ReadTokenizer>
    static void readTokenizerTablesAndVoice(Set& models, const std::filesystem::path& repoDir,
                                            const ChatterboxAssetSource& source, const AppLogger& logger,
                                            std::string_view tablesFile, std::string_view voiceFile,
                                            ReadTokenizer readTokenizer) {
        using Tables = typename decltype(models.tables)::element_type;
        readAuxiliaryFiles(repoDir, source, logger, [&] {
            auto tokenizer = readTokenizer();
            auto tables = std::make_shared<Tables>(std::remove_const_t<Tables>::load(file(repoDir, tablesFile)));
            auto voice =
                std::make_shared<const ChatterboxTables::Voice>(ChatterboxTables::loadVoice(file(repoDir, voiceFile)));
            std::remove_const_t<Tables>::validate(*tables, *voice);
            tokenizer->validate(tables->textEmb.rows);
            models.tokenizer = std::move(tokenizer);
            models.tables = std::move(tables);
            models.voice = std::move(voice);
        });
    }
};

}  // namespace tessaphone
