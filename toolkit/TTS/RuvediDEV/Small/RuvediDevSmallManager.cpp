/*
 * Finds or downloads a small pack, loads its constants and compiled models into the manager, and
 * turns each synthesis request into a session. makeSession copies the shared constants and models
 * under the mutex and builds a fresh engine outside it. It then takes the voice's key/value
 * snapshot from the per-voice cache, or computes it from a stored snapshot or by prefilling the
 * voice conditioning from zero, and caches the result. The whole-text paths each run one session
 * to its end: synthesizeStreaming enqueues one text and finishes, synthesizeSamples concatenates
 * the frames, synthesize wraps them as WAV, and synthesizeToFile writes that WAV atomically. load
 * swaps models, constants and folder together and empties the voice cache, so snapshots of the
 * previous pack are dropped.
 */
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallManager.hpp"

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/sys/AtomicFile.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AudioWAV.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextNormalizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/Shared/AudioPostProcessor.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace tessaphone {

namespace fs = std::filesystem;

namespace {

// A function-local static, so the logger is built once on first use.
const AppLogger& downloaderLogger() {
    static const AppLogger instance("RuvediDevSmallDownloader");
    return instance;
}

// Thrown by the accessors and by makeSession while no pack has been loaded.
RuvediDEVError notInitialized() { return RuvediDEVError::modelNotFound("RuvediDEV small model not initialized"); }

// Fixed-precision text for log lines only; for example decimals(1.234, 2) gives "1.23" and
// decimals(12.7, 0) gives "13".
std::string decimals(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

}  // namespace

namespace RuvediDevSmallDownloader {

// Presence of all of these is what ensurePack calls a complete pack. The Mimi decoder files are
// listed even though only fp32 loads them, so every precision needs them on disk.
std::vector<std::string> requiredFiles(RuvediDevSmallModel model) {
    return {"constants_bin/" + std::string(defaultVoice(model)) + ".safetensors",
            "pocket_state.mlmodelc/coremldata.bin",
            "pocket_state.mlmodelc/model.mil",
            "mimi_decoder.mlmodelc/coremldata.bin",
            "mimi_decoder.mlmodelc/model.mil",
            "arch.json",
            "pocket_state.json",
            "constants_bin/tokenizer.model",
            "constants_bin/text_embed_table.bin"};
}

// Completeness is judged only by existence, and the first missing file stops the scan. After a
// download the same pack path is returned without checking the files again.
fs::path ensurePack(RuvediDevSmallModel model, const std::optional<fs::path>& directory,
                    const ProgressHandler& progressHandler, const DownloadContext& context) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    const fs::path repository = root / "Models" / folderName(Repo::ruvediDev);
    const std::string subdirectory = repoSubdirectory(model);
    const fs::path pack = repository / subdirectory;
    const std::string name(rawValue(model));
    bool complete = true;
    for (const auto& file : requiredFiles(model)) {
        if (!fs::exists(pack / file)) {
            complete = false;
            break;
        }
    }
    if (complete) {
        downloaderLogger().info("RuvediDEV " + name + " pack found in cache");
        return pack;
    }
    downloaderLogger().info("Downloading RuvediDEV " + name + " pack (" + subdirectory + ")...");
    // The download goes into the repository folder with the pack's subdirectory, filtered through
    // shouldSkipAsset.
    ModelHub::download(Repo::ruvediDev, subdirectory, repository, DownloadConfig::defaultConfig(), progressHandler,
                       [](const std::string& path) { return shouldSkipAsset(path); }, std::nullopt, context);
    return pack;
}

// Splits the path on '/' and drops empty segments, so "a//b/" gives ["a", "b"]. Trace for
// "pocket_state.mlmodelc/model.mil": the file name is model.mil, no segment ends in .mlpackage,
// the first .mlmodelc segment is an allowed bundle, and no segment is exactly "constants", so the
// file is kept. "other.mlmodelc/model.mil" and "constants/x.bin" are skipped.
// "constants_bin/tokenizer.model" is kept because the match is exact.
bool shouldSkipAsset(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The "<=" lets an empty path, or a trailing slash, still run one pass; that pass finds an
    // empty segment and breaks.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // parts is empty only for an empty or all-slash path; the raw path then stands in as the file
    // name.
    const std::string fileName = parts.empty() ? path : parts.back();
    if (fileName == ".DS_Store" || fileName.ends_with(".wav")) return true;
    for (const auto& part : parts) {
        if (part.ends_with(".mlpackage")) return true;
    }
    for (const auto& part : parts) {
        // Only the first .mlmodelc segment decides, hence the break.
        if (part.ends_with(".mlmodelc")) {
            if (part != "pocket_state.mlmodelc" && part != "mimi_decoder.mlmodelc") return true;
            break;
        }
    }
    for (const auto& part : parts) {
        if (part == "constants") return true;
    }
    return fileName == "manifest.json";
}

}  // namespace RuvediDevSmallDownloader

// With no voice given, the model's own default voice name is used. The qualified call is needed
// because the member defaultVoice() hides the free function.
RuvediDevSmallManager::RuvediDevSmallManager(RuvediDevSmallModel model, std::optional<std::string> defaultVoice,
                                             platform::ml::MLComputeUnits computeUnits,
                                             RuvediDevSmallMimiPrecision mimiPrecision)
    : model_(model),
      computeUnits_(computeUnits),
      mimiPrecision_(mimiPrecision),
      defaultVoice_(defaultVoice ? *defaultVoice : std::string(tessaphone::defaultVoice(model))) {}

std::string RuvediDevSmallManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

void RuvediDevSmallManager::setDefaultVoice(const std::string& voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = voice;
}

bool RuvediDevSmallManager::isInitialized() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

std::optional<RuvediDevSmallArch> RuvediDevSmallManager::arch() const {
    std::lock_guard lock(mutex_);
    if (!constants_) return std::nullopt;
    return constants_->arch;
}

std::size_t RuvediDevSmallManager::cachedVoiceCount() const {
    std::lock_guard lock(mutex_);
    return voiceCache_.size();
}

// The download runs outside the mutex; only load's final swap takes the lock.
void RuvediDevSmallManager::initialize(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                                       const DownloadContext& context) {
    load(RuvediDevSmallDownloader::ensurePack(model_, directory, progressHandler, context));
}

// Constants and models are both loaded before the lock is taken. An exception from either
// therefore leaves the previous pack fully in place. The timing covers the models only.
void RuvediDevSmallManager::load(const fs::path& packDirectory) {
    auto constants = std::make_shared<const RuvediDevSmallConstants>(RuvediDevSmallConstants::load(packDirectory));
    const auto start = std::chrono::steady_clock::now();
    auto models = RuvediDevSmallModels::load(packDirectory, computeUnits_, mimiPrecision_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(models);
        constants_ = constants;
        packDirectory_ = packDirectory;
        // Cached snapshots were built with the previous pack's geometry, so they are discarded
        // with it.
        voiceCache_.clear();
    }
    logger_.info("Loaded RuvediDEV " + std::string(rawValue(model_)) + " (" + std::to_string(constants->arch.dModel) +
                 "-d, " + std::to_string(constants->arch.numLayers) + "L, mimi " +
                 std::string(rawValue(mimiPrecision_)) + ") in " + decimals(seconds, 2) + "s");
}

std::vector<std::string> RuvediDevSmallManager::availableVoices() const {
    std::lock_guard lock(mutex_);
    if (!constants_) throw notInitialized();
    return constants_->voiceNames();
}

std::shared_ptr<RuvediDevSmallSession> RuvediDevSmallManager::makeSession(const std::optional<std::string>& voice,
                                                                          std::optional<float> temperature,
                                                                          std::optional<uint64_t> seed) {
    // The temperature is checked before the lock and before any model work.
    if (temperature) RuvediDevSynthesizer::validateTemperature(*temperature);
    std::shared_ptr<const RuvediDevSmallConstants> constants;
    std::optional<RuvediDevSmallModels> models;
    std::string voiceName;
    std::optional<RuvediDevStateEngine::Fp16Snapshot> snapshot;
    {
        std::lock_guard lock(mutex_);
        if (!models_ || !constants_) throw notInitialized();
        constants = constants_;
        // Only shared pointers are copied, so the engine can be built after the lock is released.
        models = models_;
        voiceName = voice ? *voice : defaultVoice_;
        if (const auto cached = voiceCache_.find(voiceName); cached != voiceCache_.end()) snapshot = cached->second;
    }
    auto engine = std::make_shared<RuvediDevSmallEngine>(*models, *constants);
    // On a cache miss the snapshot is computed without the lock. Two sessions that ask for the
    // same uncached voice may both compute it; the later assignment wins.
    if (!snapshot) {
        // A stored key/value voice is only converted to float16 buffers. Otherwise the
        // conditioning rows are prefilled from a zeroed state, and the resulting cache is captured
        // as the snapshot.
        if (constants->hasKVSnapshot(voiceName)) {
            snapshot = engine->fp16Snapshot(constants->loadVoice(voiceName));
        } else {
            const auto [rows, count] = constants->loadVoiceConditioning(voiceName);
            engine->resetToZero();
            engine->prefill(rows, count);
            snapshot = engine->captureSnapshot();
        }
        std::lock_guard lock(mutex_);
        voiceCache_[voiceName] = *snapshot;
    }
    RuvediDevSmallSession::Setup setup;
    setup.engine = engine;
    setup.voiceSnapshot = std::move(*snapshot);
    setup.temperature = temperature.value_or(constants->arch.temperature);
    // Two random_device draws make the seed: the first is scaled by 2^32, the second is added,
    // giving high and low halves when each draw is 32 bits.
    setup.seed = seed ? *seed : std::random_device{}() * 0x100000000ULL + std::random_device{}();
    // The Kestrom pack reads symbols, numbers, money and abbreviations aloud first; the English packs
    // keep the session's own cleanup.
    if (model_ == RuvediDevSmallModel::kestrom31m) setup.textNormalizer = KestromTextNormalizer::normalize;
    auto session = std::make_shared<RuvediDevSmallSession>(std::move(setup));
    // The session is started before it is handed out, so callers only enqueue text and read
    // frames.
    session->start();
    return session;
}

RuvediDevSynthesizer::FrameStream RuvediDevSmallManager::synthesizeStreaming(const std::string& text,
                                                                             const std::optional<std::string>& voice,
                                                                             std::optional<float> temperature,
                                                                             std::optional<uint64_t> seed) {
    const auto session = makeSession(voice, temperature, seed);
    // finish right after the single enqueue, so the stream ends once this text is spoken.
    session->enqueue(text);
    session->finish();
    return session->frames();
}

std::vector<float> RuvediDevSmallManager::synthesizeSamples(const std::string& text,
                                                            const std::optional<std::string>& voice,
                                                            std::optional<float> temperature,
                                                            std::optional<uint64_t> seed, bool deEss) {
    const auto start = std::chrono::steady_clock::now();
    auto frames = synthesizeStreaming(text, voice, temperature, seed);
    std::vector<float> samples;
    int64_t frameCount = 0;
    // Drains the stream until next() yields nothing, counting frames for the log line.
    while (auto frame = frames.next()) {
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        ++frameCount;
    }
    // Post-processing runs in place at the 24000 Hz output rate, and only when deEss is set.
    if (deEss) AudioPostProcessor::applyTtsPostProcessing(samples, 24000.0f, -3.0f, false);
    // The wall time is floored at one microsecond so the RTFx division cannot divide by zero.
    const double elapsed =
        std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.000001);
    // The output runs at 24000 samples per second. For example, 120000 samples are 5.00 s of
    // audio; produced in 1.25 s, that logs an RTFx of 4.0.
    const double audioSeconds = static_cast<double>(samples.size()) / 24000.0;
    logger_.info(std::string(rawValue(model_)) + ": " + std::to_string(frameCount) + " frames, " +
                 decimals(audioSeconds, 2) + "s audio in " + decimals(elapsed * 1000.0, 0) + "ms (RTFx " +
                 decimals(audioSeconds / elapsed, 1) + ")");
    return samples;
}

std::vector<std::byte> RuvediDevSmallManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                         std::optional<float> temperature, std::optional<uint64_t> seed,
                                                         bool deEss) {
    return AudioWAV::data(synthesizeSamples(text, voice, temperature, seed, deEss), 24000.0, true);
}

void RuvediDevSmallManager::synthesizeToFile(const std::string& text, const fs::path& outputFile,
                                             const std::optional<std::string>& voice, std::optional<float> temperature,
                                             std::optional<uint64_t> seed) {
    // File output is always de-essed, unlike synthesize's default.
    const auto wav = synthesize(text, voice, temperature, seed, true);
    platform::sys::writeFileAtomically(outputFile,
                                       std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
}

}  // namespace tessaphone
