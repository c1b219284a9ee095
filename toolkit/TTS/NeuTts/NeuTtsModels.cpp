/*
 * Finds or downloads the NeuTTS asset folder and loads its models. load derives <root>/<repo
 * folder> and lists every file it needs: the required models, the tokenizer file and one reference
 * per built-in speaker. It asks ModelPresence whether they exist, passing the fetch step that
 * downloads the repository and then fills in missing speaker references. Only afterwards does it
 * load the three models, each with its own compute units, and read the tokenizer.
 */
#include "toolkit/TTS/NeuTts/NeuTtsModels.hpp"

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
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsConstants.hpp"
#include "toolkit/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

namespace N = ModelNames::NeuTts;
using platform::ml::MLComputeUnits;

const AppLogger& logger() {
    static const AppLogger instance("NeuTtsModels");
    return instance;
}

std::string samplePath(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

// Fetches only the built-in speakers' references not yet on disk, so a partly filled samples
// folder is completed without refetching existing files.
void ensureSpeakerReferences(const fs::path& repoDir) {
    fs::create_directories(repoDir / "samples");
    for (const auto speaker : NeuTtsConstants::speakers) {
        const std::string name = samplePath(speaker);
        const fs::path destination = repoDir / name;
        std::error_code error;
        // The error_code form of exists does not throw. A failed check reads as absent, and the
        // file is fetched.
        if (fs::exists(destination, error)) continue;
        // Always the main revision: revision overrides do not apply to the references.
        const auto url = ModelRegistry::resolveModel(remotePath(Repo::neuTts), name, "main");
        const std::string bytes =
            AssetDownloader::fetchData(url, "neutts " + name, HFClient::session(), logger());
        platform::sys::writeFileAtomically(destination, bytes);
    }
}

std::shared_ptr<platform::ml::MLModel> loadModel(const fs::path& repoDir, std::string_view file,
                                                 MLComputeUnits units) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    logger().debug("Loading " + std::string(file) + " (compute units: " + std::string(caseName(units)) + ")");
    return platform::ml::MLModel::load(repoDir / fs::path(std::string(file)), configuration);
}

}  // namespace

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::defaultCacheRoot();
    const fs::path repoDir = root / folderName(Repo::neuTts);
    // The set holds paths relative to repoDir. Sample entries use the same
    // "samples/<speaker>.json" form that ensureSpeakerReferences writes.
    std::set<std::string> needed(N::requiredModels().begin(), N::requiredModels().end());
    needed.emplace(N::tokenizerFile);
    for (const auto speaker : NeuTtsConstants::speakers) needed.insert(samplePath(speaker));
    const auto fetch = [&] {
        ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
        ensureSpeakerReferences(repoDir);
    };
    // When the check reports the set incomplete, fetch runs here directly and its errors propagate
    // to the caller.
    if (!ModelPresence::completeAfterRefresh(repoDir, needed, fetch, ModelPresence::Completeness::existence)) {
        logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        fetch();
    } else {
        logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    }

    NeuTtsModels models;
    models.prefill = loadModel(repoDir, N::prefillFile, MLComputeUnits::all);
    models.decode = loadModel(repoDir, N::decodeFile, MLComputeUnits::cpuAndGPU);
    models.codec = loadModel(repoDir, N::codecFile, MLComputeUnits::cpuAndNeuralEngine);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / N::tokenizerFile);
    models.repoDir = repoDir;
    return models;
}

}  // namespace tessaphone
