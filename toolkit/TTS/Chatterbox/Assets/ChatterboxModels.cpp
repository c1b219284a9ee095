#include "toolkit/TTS/Chatterbox/Assets/ChatterboxModels.hpp"

#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxAssetFolder.hpp"
#include "toolkit/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

namespace N = ModelNames::Chatterbox;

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
    models.prefill = ChatterboxAssetFolder::loadModel(repoDir, N::prefillFile);
    models.decode = ChatterboxAssetFolder::loadModel(repoDir, N::decodeFile);
    models.flow = ChatterboxAssetFolder::loadModel(repoDir, N::flowFile);
    models.vocoder = ChatterboxAssetFolder::loadModel(repoDir, N::vocoderFile);
    logger().info("Chatterbox models loaded (compute units cpuAndGPU)");

    ChatterboxAssetFolder::readAuxiliaryFiles(repoDir, source, logger(), [&] {
        const auto file = [&](std::string_view name) { return ChatterboxAssetFolder::file(repoDir, name); };
        auto tokenizer = std::make_shared<const ChatterboxTokenizer>(file(N::tokenizerFile));
        auto tables = std::make_shared<const ChatterboxTables>(ChatterboxTables::load(file(N::tablesFile)));
        auto voice =
            std::make_shared<const ChatterboxTables::Voice>(ChatterboxTables::loadVoice(file(N::defaultVoiceFile)));
        ChatterboxTables::validate(*tables, *voice);
        tokenizer->validate(tables->textEmb.rows);
        models.tokenizer = std::move(tokenizer);
        models.tables = std::move(tables);
        models.voice = std::move(voice);
    });
    models.repoDir = repoDir;
    return models;
}

}  // namespace tessaphone
