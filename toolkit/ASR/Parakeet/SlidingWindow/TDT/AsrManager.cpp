/*
 * Holds the manager's loaded model set and the state around it: installing and clearing models,
 * answering availability and configuration queries, forwarding window progress, and turning token
 * ids into text. Every read or write of models_ and windowHandler_ takes mutex_, and readers
 * return copies, so callers can run predictions on what they got without holding the lock. The
 * shared array cache is prewarmed in the constructor and cleared by reset and cleanup.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <algorithm>

#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/Shared/ASRConstants.hpp"
#include "toolkit/Shared/MLArrayCache.hpp"

namespace tessaphone {

namespace ml = platform::ml;

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models) : config_(std::move(config)) {
    // Seeds the punctuation set from the constant list so a manager without models still has one;
    // install replaces it with the set derived from the vocabulary.
    for (int64_t id : ASRConstants::punctuationTokens)
        models_.punctuationTokenIds.insert(id);
    if (models) install(*models);
    // Prewarms three array shapes: a full model window of float samples, a one-element int32 array
    // and a 2×1×decoderHiddenSize float array.
    sharedMLArrayCache().prewarm(
        {{{1, ASRConstants::maxModelSamples}, ml::MLMultiArrayDataType::float32},
         {{1}, ml::MLMultiArrayDataType::int32},
         {{2, 1, ASRConstants::decoderHiddenSize}, ml::MLMultiArrayDataType::float32}});
    progressEmitter_.ensureSession();
}

void AsrManager::install(const AsrModels& models) {
    std::lock_guard lock(mutex_);
    models_.asrModels = models;
    models_.preprocessor = models.preprocessor;
    models_.encoder = models.encoder;
    models_.encoderLadder = models.encoderLadder;
    models_.decoder = models.decoder;
    models_.joint = models.joint;
    models_.vocabulary = models.vocabulary;
    models_.punctuationTokenIds = ASRConstants::punctuationTokenIds(models.vocabulary);
}

void AsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading AsrManager with provided models");
    install(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

AsrManager::Models AsrManager::snapshot() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a caller works with models from a single install even if another thread
    // installs or cleans up meanwhile.
    return models_;
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    if (!models_.decoder || !models_.joint || !models_.preprocessor) return false;
    // A missing install record or a fused encoder waives the separate encoder; otherwise the
    // encoder must be loaded.
    if (!models_.asrModels || hasFusedEncoder(models_.asrModels->version)) return true;
    return models_.encoder != nullptr;
}

void AsrManager::reset() {
    // Clears only the shared cache; the loaded models stay, so the manager remains usable.
    sharedMLArrayCache().clear();
}

void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        // Vocabulary and punctuation ids are kept, and isAvailable turns false because the
        // decoder, joint and preprocessor are gone; the cache is cleared after the lock is
        // released.
        models_.asrModels.reset();
        models_.preprocessor.reset();
        models_.encoder.reset();
        models_.decoder.reset();
        models_.joint.reset();
        models_.encoderLadder.clear();
    }
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    auto models = snapshot().asrModels;
    // Null when no model set was installed. The clone gets the same config and its own lock,
    // progress session and empty window handler.
    if (!models) return nullptr;
    return std::make_unique<AsrManager>(config_, std::move(models));
}

int64_t AsrManager::decoderLayerCount() const {
    const auto version = modelVersion();
    // Falls back to 2 layers when no model set is installed.
    return version ? decoderLayers(*version) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    if (!models_.asrModels) return std::nullopt;
    return models_.asrModels->version;
}

bool AsrManager::hasEncoderLadder() const {
    std::lock_guard lock(mutex_);
    return !models_.encoderLadder.empty();
}

std::vector<double> AsrManager::encoderLadderSeconds() const {
    std::lock_guard lock(mutex_);
    std::vector<double> seconds;
    for (const auto& function : models_.encoderLadder)
        seconds.push_back(function.seconds);
    return seconds;
}

int64_t AsrManager::parallelChunkConcurrency() const {
    // A configured value of 0 or below becomes 1.
    return std::max<int64_t>(1, config_.parallelChunkConcurrency);
}

bool AsrManager::melChunkContext() const {
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    const auto version = modelVersion();
    // The override wins. Otherwise mel context is on for every model outside the V3 family, and
    // also when no model is installed.
    return !version || !isV3Family(*version);
}

TokenVocabulary AsrManager::vocabulary() const {
    std::lock_guard lock(mutex_);
    return models_.vocabulary;
}

std::set<int64_t> AsrManager::punctuationTokenIds() const {
    std::lock_guard lock(mutex_);
    return models_.punctuationTokenIds;
}

ProgressEmitter::Stream AsrManager::transcriptionProgressStream() {
    return progressEmitter_.ensureSession();
}

void AsrManager::setWindowHandler(WindowHandler handler) {
    std::lock_guard lock(mutex_);
    windowHandler_ = std::move(handler);
}

void AsrManager::reportWindow(int64_t index, int64_t windowCount, int64_t startFrame, int64_t endFrame,
                              const std::vector<int64_t>& tokenIds) {
    // The handler is copied under the lock and called outside it, because convertTokensToText
    // takes the same non-recursive mutex.
    WindowHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = windowHandler_;
    }
    if (!handler) return;
    // Frame indices become seconds by multiplying by secondsPerEncoderFrame.
    handler(WindowProgress{
        index, windowCount, static_cast<double>(startFrame) * ASRConstants::secondsPerEncoderFrame,
        static_cast<double>(endFrame) * ASRConstants::secondsPerEncoderFrame, convertTokensToText(tokenIds)});
}

std::string AsrManager::convertTokensToText(const std::vector<int64_t>& tokenIds) const {
    if (tokenIds.empty()) return "";
    std::string text;
    {
        std::lock_guard lock(mutex_);
        for (int64_t id : tokenIds) {
            const auto found = models_.vocabulary.find(id);
            // Unknown ids, empty pieces and the SentencePiece unknown token are skipped rather
            // than rendered.
            if (found == models_.vocabulary.end()) continue;
            if (found->second.empty() || found->second == ASRConstants::sentencePieceUnknownToken) continue;
            text += found->second;
        }
    }
    // After spacingWordMarkers, leading and trailing spaces and tabs are trimmed; text holding
    // nothing else yields an empty string.
    const std::string spaced = spacingWordMarkers(text);
    const auto first = spaced.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = spaced.find_last_not_of(" \t");
    return spaced.substr(first, last - first + 1);
}

}  // namespace tessaphone
