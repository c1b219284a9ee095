/*
 * Loads the long-window CTC model set from a folder: two models (compiled bundle or package), a
 * JSON vocabulary and two raw float32 mel tables, then checks the vocabulary and table sizes
 * against the config constants. downloadAndLoad has the hub fetch the required models into the
 * models root and hands it `load` on the repository folder as the load step. `load` fills the
 * fields in order and throws on the first missing or malformed file, so no partly filled set is
 * returned. readWhole and loadModel are the file helpers both loaders use.
 */
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteModels.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
namespace ml = platform::ml;
namespace Names = ModelNames::NemotronTranscribeLite;

namespace {

// Function-local static: built on first use and shared by every later call.
const AppLogger& logger() {
    static const AppLogger instance("NemotronTranscribeLiteModels");
    return instance;
}

// Reads the file as raw bytes. A failed open is thrown as filesystem_error with
// no_such_file_or_directory, and a stream failure during the read as filesystem_error with
// io_error.
std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("Cannot read file", file, std::make_error_code(std::errc::no_such_file_or_directory));
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw fs::filesystem_error("Cannot read file", file, std::make_error_code(std::errc::io_error));
    return content.str();
}

// A compiled bundle at the relative path wins; otherwise the same path with its extension replaced
// by .mlpackage is compiled and loaded. An error while checking existence counts as absent.
std::shared_ptr<ml::MLModel> loadModel(std::string_view relativePath, const fs::path& folder,
                                       const ml::MLModelConfiguration& configuration) {
    const auto bundle = folder / relativePath;
    auto package = bundle;
    package.replace_extension(".mlpackage");
    std::error_code error;
    if (fs::exists(bundle, error)) return ml::MLModel::load(bundle, configuration);
    if (fs::exists(package, error)) return loadCompilingPackage(package, configuration, "tessaphone-transcribe-lite-");
    throw ASRError::processingFailed("Nemotron 3.5 Transcribe Lite model not found: " + std::string(relativePath));
}

}  // namespace

fs::path NemotronTranscribeLiteModels::defaultDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::nemotron35TranscribeLite);
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::downloadAndLoad(ml::MLComputeUnits computeUnits,
                                                                           const ProgressHandler& progressHandler,
                                                                           const DownloadContext& context) {
    // The hub client takes the models root and adds the repository's folder itself; the load step
    // reads the repository folder.
    const auto folder = defaultDirectory();
    return ModelHub::loadWithRecovery(
        Repo::nemotron35TranscribeLite, MLModelConfigurationUtils::defaultModelsDirectory(), Names::requiredModels(),
        std::nullopt, DownloadConfig::defaultConfig(), progressHandler, [&] { return load(folder, computeUnits); },
        context);
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::load(const fs::path& folder, ml::MLComputeUnits computeUnits) {
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    NemotronTranscribeLiteModels models;
    // Files load in turn; the first failure throws and the partly filled set is discarded.
    models.encoder = loadModel(Names::encoderFile, folder, configuration);
    models.ctcHead = loadModel(Names::ctcHeadFile, folder, configuration);
    models.vocabulary = loadVocabulary(folder / Names::vocabularyFile);
    models.melWindow = loadFloats(folder / Names::melWindowFile);
    models.melFilterbank = loadFloats(folder / Names::melFilterbankFile);
    // Both table sizes are compared as int64_t, and the message reports both actual counts.
    if (static_cast<int64_t>(models.melWindow.size()) != NemotronTranscribeLiteConfig::melWindowValues ||
        static_cast<int64_t>(models.melFilterbank.size()) != NemotronTranscribeLiteConfig::melFilterbankValues)
        throw ASRError::processingFailed("Unexpected mel table sizes: window " + std::to_string(models.melWindow.size()) +
                                         ", filterbank " + std::to_string(models.melFilterbank.size()));
    if (static_cast<int64_t>(models.vocabulary.size()) != NemotronTranscribeLiteConfig::vocabularySize)
        throw ASRError::processingFailed("Unexpected vocabulary size " + std::to_string(models.vocabulary.size()) +
                                         ", expected " + std::to_string(NemotronTranscribeLiteConfig::vocabularySize));
    logger().info("Loaded Nemotron 3.5 Transcribe Lite (vocab " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

std::vector<std::string> NemotronTranscribeLiteModels::loadVocabulary(const fs::path& file) {
    // A JSON syntax error escapes as the parser's own exception; only a well-formed document of
    // the wrong shape becomes processingFailed.
    const auto document = nlohmann::json::parse(readWhole(file));
    const auto failure = [&] {
        return ASRError::processingFailed("Failed to parse " + file.filename().string() + " (expected a JSON array)");
    };
    if (!document.is_array()) throw failure();
    std::vector<std::string> pieces;
    pieces.reserve(document.size());
    for (const auto& piece : document) {
        // Any non-string element rejects the whole vocabulary; an empty array passes here and is
        // left to the size check in load.
        if (!piece.is_string()) throw failure();
        pieces.push_back(piece.get<std::string>());
    }
    return pieces;
}

std::vector<float> NemotronTranscribeLiteModels::loadFloats(const fs::path& file) {
    const auto bytes = readWhole(file);
    // The byte count must divide by 4; an empty file gives an empty vector.
    if (bytes.size() % 4 != 0) throw ASRError::processingFailed(file.filename().string() + " is not a float32 table");
    std::vector<float> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t word = 0;
        // Bytes are taken from b = 3 down, so byte 0 ends in the low bits whatever the host byte
        // order: bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
        for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<uint8_t>(bytes[i * 4 + static_cast<size_t>(b)]);
        values[i] = std::bit_cast<float>(word);
    }
    return values;
}

}  // namespace tessaphone
