/*
 * Loads the offline diarizer's four models and its PLDA psi vector into one
 * `OfflineDiarizerModels` value. `load` resolves the models root and makes two hub loads through
 * `loadGroup`: three models on the configured compute units, then the filter-bank model on the CPU
 * only. It pulls each model out by file name with `take`, so a missing one becomes
 * `modelNotLoaded` with its name. It then reads psi with `loadPLDAPsi`, which Base64-decodes the
 * tensor bytes and reads them as little-endian 32-bit floats, and records the elapsed seconds. The
 * fixed `namedModels` table is shared by both loads and by the error mapping.
 */
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/sys/HostTime.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

// A function-local static, so the logger is built once, on the first call.
const AppLogger& logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

const std::string variant = "offline";

struct NamedModel {
    std::string file;
    std::string name;
};

// Entry order matters: `load` sends entries 0–2 in the first group and entry 3 in the CPU-only
// group, so reordering changes which model runs on which compute units.
const std::array<NamedModel, 4>& namedModels() {
    static const std::array<NamedModel, 4> models = {{
        {std::string(ModelNames::OfflineDiarizer::segmentationFile),
         std::string(ModelNames::OfflineDiarizer::segmentation)},
        {std::string(ModelNames::OfflineDiarizer::embeddingFile),
         std::string(ModelNames::OfflineDiarizer::embedding)},
        {std::string(ModelNames::OfflineDiarizer::pldaRhoFile),
         std::string(ModelNames::OfflineDiarizer::pldaRho)},
        {std::string(ModelNames::OfflineDiarizer::fbankFile),
         std::string(ModelNames::OfflineDiarizer::fbank)},
    }};
    return models;
}

// Used only for the readiness log line; the fallback is reached only for a value outside the four
// listed enumerators.
std::string unitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly:
            return ".cpuOnly";
        case MLComputeUnits::cpuAndGPU:
            return ".cpuAndGPU";
        case MLComputeUnits::all:
            return ".all";
        case MLComputeUnits::cpuAndNeuralEngine:
            return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

/// One recovering hub load of `files`. A bundle the repository does not list becomes `modelNotLoaded`
/// with its model's name.
ModelHub::LoadedModels loadGroup(const std::vector<std::string>& files, const fs::path& folder,
                                 MLComputeUnits units, const ProgressHandler& progressHandler,
                                 const DownloadContext& context) {
    try {
        return ModelHub::loadModels(Repo::diarizer, files, folder, units, variant, DownloadConfig{},
                                    progressHandler, context);
    } catch (const DownloadError& error) {
        // A modelNotFound path is compared with each bundle file both as given and by its last
        // component, so a full path ending in a bundle's file name also maps to that model; any
        // other error, or a path matching no bundle, is rethrown unchanged.
        if (error.kind() == DownloadError::Kind::modelNotFound) {
            for (const auto& model : namedModels()) {
                if (error.path() == model.file || fs::path(error.path()).filename() == model.file)
                    throw OfflineDiarizationError::modelNotLoaded(model.name);
            }
        }
        throw;
    }
}

// A missing key and a null pointer under the key both count as not loaded, so a returned model is
// never null.
std::shared_ptr<platform::ml::MLModel> take(const ModelHub::LoadedModels& loaded, const NamedModel& model) {
    const auto found = loaded.find(model.file);
    if (found == loaded.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(model.name);
    return found->second;
}

/// Standard Base64, characters outside the alphabet skipped; nothing when the rest is not whole.
std::optional<std::string> decodeBase64(const std::string& text) {
    // Built once: every byte maps to -1 except the 64 alphabet characters, which map to their
    // 6-bit values 0–63.
    static const auto table = [] {
        std::array<int8_t, 256> values{};
        values.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int8_t i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(alphabet[i])] = i;
        return values;
    }();
    std::string symbols;
    size_t padding = 0;
    // Bytes outside the alphabet, such as line breaks, are dropped; each '=' is only counted, and
    // any alphabet character after a '=' rejects the whole input.
    for (const char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        if (table[static_cast<unsigned char>(c)] < 0) continue;
        if (padding > 0) return std::nullopt;  // data after the padding
        symbols.push_back(c);
    }
    // A remainder of one symbol holds only 6 bits, less than one byte, so it cannot be whole;
    // remainders of 2 and 3 symbols yield 1 and 2 trailing bytes.
    if (symbols.size() % 4 == 1 || padding > 2) return std::nullopt;
    std::string bytes;
    bytes.reserve(symbols.size() * 3 / 4);
    uint32_t buffer = 0;
    int bits = 0;
    // Bits enter 6 at a time and a byte leaves whenever 8 are pending: 4 symbols give 24 bits and
    // 3 bytes, while 3 symbols give 18 bits, 2 bytes and 2 dropped bits.
    for (const char c : symbols) {
        buffer = (buffer << 6) | static_cast<uint32_t>(table[static_cast<unsigned char>(c)]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

float littleEndianFloat(const char* bytes) {
    // Byte 0 is placed lowest whatever the host's byte order, and memcpy then reinterprets the
    // pattern as a float; e.g. bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
    const uint32_t bits = static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) |
                          static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
                          static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
                          static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

using platform::sys::secondsSince;

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

OfflineDiarizerModels OfflineDiarizerModels::load(
    const std::optional<fs::path>& from,
    const std::optional<platform::ml::MLModelConfiguration>& configuration,
    const ProgressHandler& progressHandler, const DownloadContext& context) {
    const fs::path folder = from.value_or(defaultModelsDirectory());
    logger().info("Loading offline diarization models from " + folder.string());
    const auto start = std::chrono::steady_clock::now();
    // Without a configuration the three main models get all compute units.
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    const auto& models = namedModels();

    OfflineDiarizerModels result;
    {
        const auto loaded = loadGroup({models[0].file, models[1].file, models[2].file}, folder, units,
                                      progressHandler, context);
        result.segmentationModel = take(loaded, models[0]);
        result.embeddingModel = take(loaded, models[1]);
        result.pldaRhoModel = take(loaded, models[2]);
    }
    // The filter-bank model is pinned to cpuOnly whatever the configuration; a failure here throws
    // and discards the three models already loaded.
    result.fbankModel = take(
        loadGroup({models[3].file}, folder, MLComputeUnits::cpuOnly, progressHandler, context), models[3]);
    // psi is searched from the models root; `loadPLDAPsi` also looks in the repository's
    // subfolders.
    result.pldaPsi = loadPLDAPsi(folder);
    // The measured time covers downloads, compilation of both groups and the psi read.
    result.compilationDuration = secondsSince(start);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f", result.compilationDuration);
    logger().info(std::string("Offline diarization models ready (compile: ") + duration +
                  "s, computeUnits: segmentation/embedding/plda=" + unitsName(units) + ", fbank=.cpuOnly)");
    return result;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& folder) {
    const std::string fileName(ModelNames::OfflineDiarizer::pldaParameters);
    const std::string cacheName = folderName(Repo::diarizer);
    const std::vector<fs::path> candidates = {folder / fileName, folder / cacheName / fileName,
                                              folder / name(Repo::diarizer) / fileName,
                                              folder / (cacheName + "-offline") / fileName};
    // Candidates are tried in order and the first existing one wins; the error_code overload makes
    // an unreadable path count as missing instead of throwing.
    std::optional<fs::path> chosen;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::exists(candidate, error)) {
            chosen = candidate;
            break;
        }
    }
    if (!chosen)
        throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " +
                                                        folder.string());

    std::ifstream in(*chosen, std::ios::binary);
    // errno from the failed open becomes the system_error code.
    if (!in) throw std::system_error(errno, std::generic_category(), "Could not read " + chosen->string());
    std::stringstream content;
    content << in.rdbuf();
    // Malformed JSON throws the parser's exception out of this function.
    const auto document = nlohmann::json::parse(content.str());

    std::optional<std::string> bytes;
    // A missing or wrongly typed level along tensors.psi.data_base64, or a Base64 failure, all
    // leave `bytes` empty and end in the same decode error.
    if (document.is_object()) {
        const auto tensors = document.find("tensors");
        if (tensors != document.end() && tensors->is_object()) {
            const auto psi = tensors->find("psi");
            if (psi != tensors->end() && psi->is_object()) {
                const auto data = psi->find("data_base64");
                if (data != psi->end() && data->is_string()) bytes = decodeBase64(data->get<std::string>());
            }
        }
    }
    if (!bytes) throw OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    // Fewer than 4 bytes cannot hold a single float.
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    std::vector<double> psi;
    psi.reserve(bytes->size() / 4);
    // Only whole 4-byte groups are read, so trailing bytes are ignored; e.g. 10 bytes give 2
    // values.
    for (size_t offset = 0; offset + 4 <= bytes->size(); offset += 4)
        psi.push_back(static_cast<double>(littleEndianFloat(bytes->data() + offset)));
    return psi;
}

}  // namespace tessaphone
