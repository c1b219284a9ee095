/*
 * Loads the Chatterbox multilingual model set in a fixed order. It first makes sure the repository
 * folder is ready, then fills the four model stages. It then reads the tokenizer, embedding tables
 * and voice through the shared asset-folder helpers, and records the folder last.
 */
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxModels.hpp"

#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxAssetFolder.hpp"
#include "toolkit/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

namespace N = ModelNames::Chatterbox;

// One logger for the file, built on first use, shared by load and by the folder helpers it is
// passed to.
const AppLogger& logger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

}  // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const ProgressHandler& progressHandler) {
    const ChatterboxAssetSource source{Repo::chatterbox, N::auxFiles,  N::requiredModels(),      std::nullopt,
                                       "chatterbox",     "Chatterbox", "Chatterbox Multilingual"};
    const fs::path repoDir = ChatterboxAssetFolder::prepare(directory, source, progressHandler, logger());

    ChatterboxModels models;
    ChatterboxAssetFolder::loadStages(models, repoDir, N::prefillFile, N::decodeFile, N::flowFile, N::vocoderFile);
    logger().info("Chatterbox models loaded (compute units cpuAndGPU)");
    // The tokenizer comes from a factory that reads the tokenizer file from repoDir, which it
    // captures by reference, so the helper builds it when it needs it.
    ChatterboxAssetFolder::readTokenizerTablesAndVoice(models, repoDir, source, logger(), N::tablesFile,
                                                       N::defaultVoiceFile, [&] {
        return std::make_shared<const ChatterboxTokenizer>(ChatterboxAssetFolder::file(repoDir, N::tokenizerFile));
    });
    models.repoDir = repoDir;
    return models;
}

}  // namespace tessaphone
