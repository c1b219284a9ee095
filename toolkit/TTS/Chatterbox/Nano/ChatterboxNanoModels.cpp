#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include <string>

#include "platform/ml/MLModel.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

namespace N = ModelNames::ChatterboxNano;

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

fs::path file(const fs::path& repoDir, std::string_view name) { return repoDir / fs::path(std::string(name)); }

void ensureAuxAssets(const fs::path& repoDir) {
    for (const auto name : N::auxFiles) {
        const fs::path target = file(repoDir, name);
        std::error_code error;
        if (fs::exists(target, error)) continue;
        fs::create_directories(target.parent_path());
        const auto url = ModelRegistry::resolveModel(remotePath(Repo::chatterboxNano), name, "main");
        const std::string bytes =
            AssetDownloader::fetchData(url, "chatterbox-nano " + std::string(name), HFClient::session(), logger());
        platform::sys::writeFileAtomically(target, bytes);
    }
}

struct AuxAssets {
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables::Nano> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
};

AuxAssets readAuxAssets(const fs::path& repoDir) {
    auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
        file(repoDir, N::vocabFile), file(repoDir, N::mergesFile), file(repoDir, N::addedTokensFile));
    auto tables =
        std::make_shared<const ChatterboxTables::Nano>(ChatterboxTables::Nano::load(file(repoDir, N::tablesFile)));
    auto voice = std::make_shared<const ChatterboxTables::Voice>(
        ChatterboxTables::loadVoice(file(repoDir, N::defaultVoiceFile)));
    ChatterboxTables::Nano::validate(*tables, *voice);
    tokenizer->validate(tables->textEmb.rows);
    return {std::move(tokenizer), std::move(tables), std::move(voice)};
}

}  // namespace

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const ProgressHandler& progressHandler) {
    const fs::path base = directory ? *directory : TtsCacheDirectory::defaultCacheRoot();
    const fs::path repoDir = base / folderName(Repo::chatterboxNano);
    bool complete = true;
    std::error_code error;
    for (const auto& name : N::requiredModels(capacity)) complete = complete && fs::exists(repoDir / name, error);
    for (const auto name : N::auxFiles) complete = complete && fs::exists(file(repoDir, name), error);
    if (complete) {
        logger().info("Chatterbox Nano assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026");
        const std::optional<std::string> variant =
            capacity == ChatterboxNanoOutputCapacity::extended ? std::optional<std::string>("extended") : std::nullopt;
        ModelHub::download(Repo::chatterboxNano, base, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
        ensureAuxAssets(repoDir);
    }

    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
    ChatterboxNanoModels models;
    models.prefill = platform::ml::MLModel::load(file(repoDir, N::prefillFile), configuration);
    models.decode = platform::ml::MLModel::load(file(repoDir, N::decodeFile), configuration);
    models.flow = platform::ml::MLModel::load(file(repoDir, flowFile(capacity)), configuration);
    models.vocoder = platform::ml::MLModel::load(file(repoDir, vocoderFile(capacity)), configuration);

    AuxAssets aux;
    try {
        aux = readAuxAssets(repoDir);
    } catch (...) {
        const auto failure = std::current_exception();
        if (ModelHub::offlineMode()) {
            logger().warning("Offline mode: aux assets failed to load and re-fetch blocked. " + describe(failure));
            throw;
        }
        if (RetryPolicy::isCancellation(failure)) throw;
        logger().warning("Aux assets failed to load (" + describe(failure) + "); re-fetching");
        for (const auto name : N::auxFiles) fs::remove(file(repoDir, name), error);
        ensureAuxAssets(repoDir);
        aux = readAuxAssets(repoDir);
    }
    models.capacity = capacity;
    models.tokenizer = std::move(aux.tokenizer);
    models.tables = std::move(aux.tables);
    models.voice = std::move(aux.voice);
    models.repoDir = repoDir;
    return models;
}

}  // namespace tessaphone
