#include "toolkit/TTS/Chatterbox/Assets/ChatterboxModels.hpp"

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
#include "toolkit/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

fs::path defaultCacheRoot() { return TtsCacheDirectory::defaultCacheRoot(); }

void ensureAuxAssets(const fs::path& repoDir) {
    for (const auto name : ModelNames::Chatterbox::auxFiles) {
        const fs::path file = repoDir / fs::path(std::string(name));
        std::error_code error;
        if (fs::exists(file, error)) continue;
        fs::create_directories(file.parent_path());
        const auto url = ModelRegistry::resolveModel(remotePath(Repo::chatterbox), name, "main");
        const std::string bytes =
            AssetDownloader::fetchData(url, "chatterbox " + std::string(name), HFClient::session(), logger());
        platform::sys::writeFileAtomically(file, bytes);
    }
}

struct AuxAssets {
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
};

AuxAssets readAuxAssets(const fs::path& repoDir) {
    namespace N = ModelNames::Chatterbox;
    auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / std::string(N::tokenizerFile));
    auto tables = std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / std::string(N::tablesFile)));
    auto voice = std::make_shared<const ChatterboxTables::Voice>(
        ChatterboxTables::loadVoice(repoDir / std::string(N::defaultVoiceFile)));
    ChatterboxTables::validate(*tables, *voice);
    tokenizer->validate(tables->textEmb.rows);
    return {std::move(tokenizer), std::move(tables), std::move(voice)};
}

}  // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const ProgressHandler& progressHandler) {
    namespace N = ModelNames::Chatterbox;
    const fs::path base = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = base / folderName(Repo::chatterbox);
    bool complete = true;
    std::error_code error;
    for (const auto& name : N::requiredModels()) complete = complete && fs::exists(repoDir / name, error);
    for (const auto name : N::auxFiles) complete = complete && fs::exists(repoDir / std::string(name), error);
    if (complete) {
        logger().info("Chatterbox assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::chatterbox, base, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
        ensureAuxAssets(repoDir);
    }

    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
    ChatterboxModels models;
    models.prefill = platform::ml::MLModel::load(repoDir / std::string(N::prefillFile), configuration);
    models.decode = platform::ml::MLModel::load(repoDir / std::string(N::decodeFile), configuration);
    models.flow = platform::ml::MLModel::load(repoDir / std::string(N::flowFile), configuration);
    models.vocoder = platform::ml::MLModel::load(repoDir / std::string(N::vocoderFile), configuration);
    logger().info("Chatterbox models loaded (compute units cpuAndGPU)");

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
        for (const auto name : N::auxFiles) fs::remove(repoDir / std::string(name), error);
        ensureAuxAssets(repoDir);
        aux = readAuxAssets(repoDir);
    }
    models.tokenizer = std::move(aux.tokenizer);
    models.tables = std::move(aux.tables);
    models.voice = std::move(aux.voice);
    models.repoDir = repoDir;
    return models;
}

}  // namespace tessaphone
