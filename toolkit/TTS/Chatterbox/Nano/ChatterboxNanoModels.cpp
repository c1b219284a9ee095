/*
 * Loads the Chatterbox Nano model set for one output capacity. It describes that capacity's asset
 * source and has the shared asset folder prepare the repository folder. It then loads the four
 * model stages into the set and reads the tokenizer, embedding tables and voice. The tokenizer is
 * passed as a factory, so the shared reader decides when to build it.
 */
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
    // Only the extended capacity asks for a repository variant; standard asks for none.
    const std::optional<std::string> variant =
        capacity == ChatterboxNanoOutputCapacity::extended ? std::optional<std::string>("extended") : std::nullopt;
    const ChatterboxAssetSource source{Repo::chatterboxNano, N::auxFiles,        N::requiredModels(capacity),
                                       variant,              "chatterbox-nano", "Chatterbox Nano",
                                       "Chatterbox Nano"};
    const fs::path repoDir = ChatterboxAssetFolder::prepare(directory, source, progressHandler, logger());

    ChatterboxNanoModels models;
    // Prefill and decode files are shared by both capacities; flow and vocoder are picked per
    // capacity.
    ChatterboxAssetFolder::loadStages(models, repoDir, N::prefillFile, N::decodeFile, flowFile(capacity),
                                      vocoderFile(capacity));
    ChatterboxAssetFolder::readTokenizerTablesAndVoice(models, repoDir, source, logger(), N::tablesFile,
                                                       N::defaultVoiceFile, [&] {
        const auto file = [&](std::string_view name) { return ChatterboxAssetFolder::file(repoDir, name); };
        return std::make_shared<const ChatterboxNanoTokenizer>(file(N::vocabFile), file(N::mergesFile),
                                                               file(N::addedTokensFile));
    });
    // Recorded so the synthesizer sizes its buckets and token budget for the files that were
    // actually loaded.
    models.capacity = capacity;
    models.repoDir = repoDir;
    return models;
}

}  // namespace tessaphone
