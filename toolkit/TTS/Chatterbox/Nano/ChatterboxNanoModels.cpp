#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxAssetFolder.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

namespace N = ModelNames::ChatterboxNano;

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

}  // namespace

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const ProgressHandler& progressHandler) {
    const std::optional<std::string> variant =
        capacity == ChatterboxNanoOutputCapacity::extended ? std::optional<std::string>("extended") : std::nullopt;
    const ChatterboxAssetSource source{Repo::chatterboxNano, N::auxFiles,        N::requiredModels(capacity),
                                       variant,              "chatterbox-nano", "Chatterbox Nano",
                                       "Chatterbox Nano"};
    const fs::path repoDir = ChatterboxAssetFolder::prepare(directory, source, progressHandler, logger());

    ChatterboxNanoModels models;
    models.prefill = ChatterboxAssetFolder::loadModel(repoDir, N::prefillFile);
    models.decode = ChatterboxAssetFolder::loadModel(repoDir, N::decodeFile);
    models.flow = ChatterboxAssetFolder::loadModel(repoDir, flowFile(capacity));
    models.vocoder = ChatterboxAssetFolder::loadModel(repoDir, vocoderFile(capacity));

    ChatterboxAssetFolder::readAuxiliaryFiles(repoDir, source, logger(), [&] {
        const auto file = [&](std::string_view name) { return ChatterboxAssetFolder::file(repoDir, name); };
        auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(file(N::vocabFile), file(N::mergesFile),
                                                                         file(N::addedTokensFile));
        auto tables =
            std::make_shared<const ChatterboxTables::Nano>(ChatterboxTables::Nano::load(file(N::tablesFile)));
        auto voice =
            std::make_shared<const ChatterboxTables::Voice>(ChatterboxTables::loadVoice(file(N::defaultVoiceFile)));
        ChatterboxTables::Nano::validate(*tables, *voice);
        tokenizer->validate(tables->textEmb.rows);
        models.tokenizer = std::move(tokenizer);
        models.tables = std::move(tables);
        models.voice = std::move(voice);
    });
    models.capacity = capacity;
    models.repoDir = repoDir;
    return models;
}

}  // namespace tessaphone
