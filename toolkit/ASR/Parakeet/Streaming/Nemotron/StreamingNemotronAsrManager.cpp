/*
 * Loads the streaming Nemotron encoder, decoder, joint and tokenizer from a folder into a model
 * set, and installs it only after the metadata bounds check and an encoder probe pass. After a
 * load, pending 16 kHz audio is cut into fixed-size chunks and handed to processChunk. Two mutexes
 * split the work. operationMutex_ serializes whole operations: load, process, finish, reset and
 * cleanup. stateMutex_ covers short reads and writes of the buffer, config, models and tokens, so
 * audio can be appended while a chunk decodes. audioBufferOffset_ marks the samples that committed
 * chunks have already consumed, and that prefix leaves the vector in one move when a chunk loop or
 * finish ends.
 */
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataBounds.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArrayDataType;

namespace {

namespace Names = ModelNames::NemotronStreaming;

/// The fixed first and last parts of the probe's message, around our own middle sentence.
const std::string probeFailureMessage =
    "Nemotron int8 encoder returned all-zero output on a load-time probe — the ANE program did not "
    "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the known cold-start "
    "failure of the int8 encoder, here a program whose every output came back as zero on our CPU "
    "runtime; re-download or update the encoder model.";

}  // namespace

// Without a configuration the toolkit default is stored. The stored configuration applies to every
// later load until loadModels is given a replacement.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration ? std::move(*configuration)
                                     : MLModelConfigurationUtils::defaultConfiguration()) {
    // No caches exist before a load. Only lastToken is set, to the blank index of the default
    // geometry, which matches what makeStreamState gives after a load.
    stream_.lastToken = static_cast<int32_t>(config_.blankIdx);
}

// Accessors ---------------------------------------------------------------------------------------

MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(stateMutex_);
    return mlConfiguration_;
}
NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(stateMutex_);
    return config_;
}
bool StreamingNemotronAsrManager::usesFusedDecoder() const {
    std::lock_guard lock(stateMutex_);
    return models_ && models_->decoderJoint;
}
int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(stateMutex_);
    return processedChunks_;
}
int64_t StreamingNemotronAsrManager::absoluteFrameBase() const {
    std::lock_guard lock(stateMutex_);
    return absoluteFrameBase_;
}
int64_t StreamingNemotronAsrManager::bufferedSamples() const {
    std::lock_guard lock(stateMutex_);
    // Only samples past the offset are pending. The consumed prefix can still sit in the vector
    // until dropConsumed runs.
    return static_cast<int64_t>(audioBuffer_.size() - audioBufferOffset_);
}
std::string StreamingNemotronAsrManager::displayName() const {
    // config() takes the state lock itself, so displayName must not be called while that
    // non-recursive mutex is held.
    return "Nemotron 0.6B (" + std::to_string(config().chunkMs) + "ms)";
}
void StreamingNemotronAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(stateMutex_);
    partialCallback_ = std::move(callback);
}
void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    // Fills the same slot as setPartialCallback, so whichever of the two runs last wins.
    setPartialCallback(std::move(callback));
}
std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedTokenTimings_;
}
std::string StreamingNemotronAsrManager::transcriptText() const {
    // Takes no lock, so the caller holds stateMutex_. With no models or no tokenizer (before a
    // load, after cleanup or after a failed load) it returns the empty string.
    return models_ && models_->tokenizer ? models_->tokenizer->decode(accumulatedTokenIds_) : std::string();
}
std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    std::lock_guard lock(stateMutex_);
    return transcriptText();
}

// Loading -----------------------------------------------------------------------------------------

StreamingNemotronAsrManager::StreamState StreamingNemotronAsrManager::makeStreamState(
    const NemotronStreamingConfig& config) {
    StreamState state;
    const auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
    state.cacheChannel = caches.channel;
    state.cacheTime = caches.time;
    state.cacheLen = caches.len;
    // A fresh stream starts with cache length 1 and no melCache, so the first chunk has no kept
    // mel frames in front of it.
    state.cacheLen->setValue(0, 1);
    const std::vector<int64_t> decoderShape = {config.decoderLayers, 1, config.decoderHidden};
    // hState and cState share the shape [decoderLayers, 1, decoderHidden] and start as all-zero
    // fp32.
    state.hState = EncoderCacheManager::createZeroArray(decoderShape, MLMultiArrayDataType::float32);
    state.cState = EncoderCacheManager::createZeroArray(decoderShape, MLMultiArrayDataType::float32);
    state.lastToken = static_cast<int32_t>(config.blankIdx);
    return state;
}

StreamingNemotronAsrManager::ModelSet StreamingNemotronAsrManager::loadModelSet(
    const std::filesystem::path& folder) const {
    ModelSet models;
    MLModelConfiguration configuration;
    {
        // The geometry and configuration are snapshotted so the slow loading below runs with the
        // state lock free.
        std::lock_guard lock(stateMutex_);
        models.config = config_;
        configuration = mlConfiguration_;
    }
    // Without metadata.json the geometry copied from config_ is used: the last loaded one, or the
    // default before any load.
    if (std::filesystem::exists(folder / Names::metadata)) {
        models.config = NemotronStreamingConfig(folder / Names::metadata);
        logger_.info("Loaded config: " + std::to_string(models.config.chunkMs) + "ms chunks, " +
                     std::to_string(models.config.chunkMelFrames) + " mel frames");
    }
    // Runs before any model file is opened.
    models.config.validate();
    models.encoder = MLModel::load(folder / Names::encoderInt8File, configuration);
    models.decoder = MLModel::load(folder / Names::decoderFile, configuration);
    models.joint = MLModel::load(folder / Names::jointFile, configuration);
    // The fused model is optional. When it is absent, decoderJoint stays null and usesFusedDecoder
    // reports false.
    if (std::filesystem::exists(folder / Names::decoderJointFile)) {
        models.decoderJoint = MLModel::load(folder / Names::decoderJointFile, configuration);
        logger_.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
    }
    // Nothing is sized from the metadata before the models say they take those sizes.
    const auto& c = models.config;
    // The fused pointer passed here is null when the folder has no decoder_joint model.
    NemotronMetadataBounds{c.melFeatures, c.totalMelFrames, c.chunkMelFrames, c.cacheChannelShape,
                           c.cacheTimeShape, c.decoderLayers, c.decoderHidden, c.encoderDim}
        .require(*models.encoder, {models.decoder.get(), models.decoderJoint.get()}, {});
    models.melExtractor = NemotronMelExtractor::make(models.config.melFeatures);
    models.tokenizer = std::make_shared<const Tokenizer>(folder / Names::tokenizer);
    // The probe runs last, once everything else has loaded. Throwing here discards the locals, so
    // nothing is installed.
    if (!encoderProducesNonZeroOutput(models)) throw ASRError::encoderInstantiationFailed(probeFailureMessage);
    return models;
}

void StreamingNemotronAsrManager::loadModelsFromLocked(const std::filesystem::path& folder) {
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    {
        // Nothing of an earlier load survives a load that fails.
        std::lock_guard lock(stateMutex_);
        // Dropping the old models first means a failed load leaves models_ empty, and
        // requireModels then throws notInitialized.
        models_.reset();
    }
    auto models = loadModelSet(folder);
    // The fresh stream state is built from the new geometry before the lock is taken.
    auto stream = makeStreamState(models.config);
    const auto chunkMs = models.config.chunkMs;
    {
        std::lock_guard lock(stateMutex_);
        // Geometry, models and stream state are replaced in one lock hold, so a reader never sees
        // new models paired with old caches. Pending audio and accumulated tokens are left as they
        // are.
        config_ = models.config;
        models_ = std::move(models);
        stream_ = std::move(stream);
    }
    logger_.info("Nemotron models loaded successfully (" + std::to_string(chunkMs) + "ms chunks).");
}

void StreamingNemotronAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
    // loadModels calls the Locked variant from inside its own operation lock, because std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard operation(operationMutex_);
    loadModelsFromLocked(folder);
}

void StreamingNemotronAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                             const std::optional<MLModelConfiguration>& configuration,
                                             const ProgressHandler& progressHandler) {
    std::lock_guard operation(operationMutex_);
    // Stored before the download, so it applies to this load and to later ones.
    if (configuration) {
        std::lock_guard lock(stateMutex_);
        mlConfiguration_ = *configuration;
    }
    // The hub is handed the models root; the files live in root/"nemotron-streaming/<size>ms".
    const Repo modelRepo = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
    const auto root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto modelFolder = root / folderName(modelRepo);
    // decoder_joint and metadata.json are optional, so they are not in the required set.
    const std::set<std::string> required = {std::string(Names::encoderInt8File), std::string(Names::decoderFile),
                                            std::string(Names::jointFile), std::string(Names::tokenizer)};
    // The callback runs with the operation lock still held. It captures modelFolder by reference,
    // which is safe because the call is synchronous.
    ModelHub::loadWithRecovery(modelRepo, root, required, std::nullopt, DownloadConfig{}, progressHandler,
                               [&] { loadModelsFromLocked(modelFolder); });
}

void StreamingNemotronAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt, {});
}

// Audio and the chunk loop ------------------------------------------------------------------------

void StreamingNemotronAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    // Converted under the state lock: the converter's stream and the pending audio stay in one order.
    std::lock_guard lock(stateMutex_);
    // The converter keeps its own stream state between calls, so appends must stay in arrival
    // order.
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

void StreamingNemotronAsrManager::appendSamples(std::span<const float> samples) {
    std::lock_guard lock(stateMutex_);
    // Bypasses the converter, so the samples must already be 16 kHz mono.
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void StreamingNemotronAsrManager::requireModels(bool withTokenizer) const {
    std::lock_guard lock(stateMutex_);
    if (!models_ || !models_->melExtractor.mel || !models_->encoder || !models_->decoder || !models_->joint ||
        (withTokenizer && !models_->tokenizer))
        throw ASRError::notInitialized();
}

void StreamingNemotronAsrManager::runChunkLoop() {
    while (true) {
        std::vector<float> chunk;
        {
            std::lock_guard lock(stateMutex_);
            const auto size = static_cast<size_t>(config_.chunkSamples());
            // Example: with 5000 samples pending and a chunk of 4000, one chunk is copied and
            // committed. On the next pass 1000 < 4000, so the 4000 consumed samples are dropped
            // and the loop returns.
            if (audioBuffer_.size() - audioBufferOffset_ < size) {
                // The chunks taken leave the buffer together, so a long buffer is copied once.
                StreamingAsrUtils::dropConsumed(audioBuffer_, audioBufferOffset_);
                return;
            }
            const auto begin = audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_);
            // The chunk is copied so processChunk can run without the lock, while appendAudio
            // grows the vector and invalidates its iterators.
            chunk.assign(begin, begin + static_cast<std::ptrdiff_t>(size));
        }
        // Consumes the whole chunk. If processChunk throws, the offset does not move, the loop
        // exits, and the chunk stays pending for a retry.
        processChunk(chunk, chunk.size());
    }
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::lock_guard operation(operationMutex_);
    requireModels(false);
    runChunkLoop();
}

std::string StreamingNemotronAsrManager::process(const platform::audio::PCMBuffer& buffer) {
    // Checked before appending, so with no models loaded the pending audio is left untouched.
    requireModels(false);
    appendAudio(buffer);
    processBufferedAudio();
    return {};
}

std::string StreamingNemotronAsrManager::finish() {
    std::lock_guard operation(operationMutex_);
    requireModels(true);
    {
        std::lock_guard lock(stateMutex_);
        // Flushes whatever the converter still holds into the pending audio.
        StreamingAsrUtils::finishAudio(audioConverter_, audioBuffer_);
    }
    // The remainder is padded in a copy: a failing chunk leaves the pending audio as it was.
    std::vector<float> last;
    // The loop repeats because appendAudio takes only the state lock and may complete another
    // chunk during runChunkLoop. It ends with last holding the incomplete remainder, which may be
    // empty.
    for (bool whole = true; whole;) {
        runChunkLoop();
        std::lock_guard lock(stateMutex_);
        // Audio appended meanwhile may have completed another chunk.
        const auto pending = audioBuffer_.size() - audioBufferOffset_;
        whole = pending >= static_cast<size_t>(config_.chunkSamples());
        if (!whole)
            last.assign(audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_), audioBuffer_.end());
    }
    if (!last.empty()) {
        const auto remainder = last.size();
        // Example: with 1000 samples left and a chunk of 4000, the copy is padded to 4000. Only
        // 1000 samples are consumed, so the offset moves by real audio only.
        last.resize(static_cast<size_t>(config().chunkSamples()), 0.0f);
        // Audio appended while the chunk ran stays for what follows.
        processChunk(last, remainder);
    }
    std::lock_guard lock(stateMutex_);
    StreamingAsrUtils::dropConsumed(audioBuffer_, audioBufferOffset_);
    auto text = transcriptText();
    // Cleared after the move, because a moved-from vector's contents are unspecified.
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    accumulatedTokenTimings_.clear();
    // The transcript starts empty, but the caches, decoder state and frame base carry on into the
    // next audio.
    accumulatedTokenIds_.clear();
    return text;
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    auto text = finish();
    std::lock_guard lock(stateMutex_);
    return {std::move(text), lastFinishTokenTimings_};
}

// Lifecycle ---------------------------------------------------------------------------------------

void StreamingNemotronAsrManager::resetLocked() {
    NemotronStreamingConfig config;
    {
        std::lock_guard lock(stateMutex_);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
        audioConverter_.reset();
        accumulatedTokenIds_.clear();
        processedChunks_ = 0;
        accumulatedTokenTimings_.clear();
        absoluteFrameBase_ = 0;
        lastFinishTokenTimings_.clear();
        // The geometry is copied so fresh caches can be built outside the lock.
        config = config_;
    }
    // If this fails, the buffer, tokens and counters are already cleared while stream_ keeps its
    // old arrays. The error is only logged.
    try {
        auto stream = makeStreamState(config);
        std::lock_guard lock(stateMutex_);
        stream_ = std::move(stream);
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard operation(operationMutex_);
    resetLocked();
}

void StreamingNemotronAsrManager::cleanup() {
    std::lock_guard operation(operationMutex_);
    resetLocked();
    {
        std::lock_guard lock(stateMutex_);
        models_.reset();
        // The arrays are released. lastToken goes back to the blank of config_, which still holds
        // the last loaded geometry.
        stream_ = StreamState{};
        stream_.lastToken = static_cast<int32_t>(config_.blankIdx);
    }
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

}  // namespace tessaphone
