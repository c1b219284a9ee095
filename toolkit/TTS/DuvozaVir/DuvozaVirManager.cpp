/*
 * Turns text or phoneme strings into synthesis results and WAV bytes for one language variant, on
 * top of a model store that can be shared. The constructor adopts the given store or builds its
 * own. initialize loads the store and prepares the variant's front-end assets and any requested
 * voice packs. Text synthesis resolves the front end, cuts the phonemes into chunks, runs each
 * chunk through runChain and joins the results. runChain uses the store's version-3 path or the
 * synthesizer's stage chain. mutex_ guards the default voice and the English phonemizer.
 */
#include "toolkit/TTS/DuvozaVir/DuvozaVirManager.hpp"

#include "toolkit/Shared/AudioWAV.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirResourceDownloader.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirSynthesizer.hpp"
#include "toolkit/TTS/Shared/PhonemeChunker.hpp"

namespace tessaphone {

// If no default voice is given, the variant's default is used. If a model store is passed in, the
// directory, compute units and version arguments are not used.
DuvozaVirManager::DuvozaVirManager(DuvozaVirVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory, DuvozaVirComputeUnits computeUnits,
                                   std::shared_ptr<DuvozaVirModelStore> modelStore, DuvozaVirVersion version)
    : variant_(variant), defaultVoice_(defaultVoice ? *defaultVoice : std::string(tessaphone::defaultVoice(variant))) {
    store_ = modelStore ? std::move(modelStore)
                        : std::make_shared<DuvozaVirModelStore>(std::move(directory), computeUnits, variant, version);
    // Reads store_->directory(), so it must come after store_ is assigned in the body, not in the
    // initializer list.
    englishG2P_ = G2PModel::shared(store_->directory());
}

// Loads the store first, then prepares per-variant assets. Mandarin and Japanese need nothing
// beyond the store load. The Spanish and French calls discard their results and are made for their
// effect on the store.
void DuvozaVirManager::initialize(const std::optional<std::set<std::string>>& preloadVoices) {
    store_->loadIfNeeded();
    switch (variant_) {
        case DuvozaVirVariant::english: prepareEnglishFrontend(); break;
        case DuvozaVirVariant::mandarin:
        case DuvozaVirVariant::japanese: break;
        case DuvozaVirVariant::spanish: store_->spanishLexicon(); break;
        case DuvozaVirVariant::french:
            store_->frenchG2PPipeline();
            DuvozaVirResourceDownloader::ensureMultilingualG2PAssets(store_->directory());
            break;
    }
    // Each named voice is fetched once through the store and the pack is discarded.
    if (preloadVoices)
        for (const auto& voice : *preloadVoices) store_->voicePack(voice);
}

// Reflects only the store's loaded state, not whether a language front end has been prepared.
bool DuvozaVirManager::isAvailable() const { return store_->isLoaded(); }

void DuvozaVirManager::setDefaultVoice(std::string voice) {
    // Locked because runChain reads the default voice through defaultVoice() while synthesis may
    // be running on other threads.
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

std::string DuvozaVirManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

void DuvozaVirManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

// The store is cleaned up outside the lock. Only the cached English phonemizer is reset under it.
void DuvozaVirManager::cleanup() {
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

// Any std::exception from the WAV encoder is rethrown as audioConversionFailed carrying the
// original message.
std::vector<std::byte> DuvozaVirManager::wav(const DuvozaVirSynthesisResult& result) {
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    } catch (const std::exception& failure) {
        throw DuvozaVirError::audioConversionFailed(failure.what());
    }
}

std::vector<std::byte> DuvozaVirManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                    float speed, const platform::concurrency::CancellationToken& token) {
    return wav(synthesizeDetailed(text, voice, speed, token));
}

// With fewer than two chunks, the whole phoneme string runs once and keeps its normalized text.
// Otherwise each chunk runs without normalized text, and after joining, the full normalized text
// and phonemes are put back on the result.
DuvozaVirSynthesisResult DuvozaVirManager::synthesizeDetailed(const std::string& text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              const platform::concurrency::CancellationToken& token) {
    const auto frontend = resolveFrontend(text);
    const auto chunks = PhonemeChunker::chunk(frontend.phonemes, DuvozaVirConstants::maxPhonemeLength,
                                              PhonemeChunker::defaultBoundaryPunctuation(), true);
    // This path passes frontend.phonemes, not chunks[0], so an empty chunk list still synthesizes
    // the unchunked string.
    if (chunks.size() < 2) return runChain(frontend.phonemes, frontend.normalizedText, voice, speed, token);
    std::vector<DuvozaVirSynthesisResult> parts;
    parts.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        // Checked before each chunk so that a cancellation stops the work before the next chunk
        // starts.
        token.throwIfCancelled();
        parts.push_back(runChain(chunk, std::nullopt, voice, speed, token));
    }
    auto joined = DuvozaVirSynthesisResult::concatenating(parts);
    joined.normalizedText = frontend.normalizedText;
    joined.phonemes = frontend.phonemes;
    return joined;
}

std::vector<std::byte> DuvozaVirManager::synthesizeFromPhonemes(const std::string& phonemes,
                                                                const std::optional<std::string>& voice, float speed,
                                                                const platform::concurrency::CancellationToken& token) {
    return wav(synthesizeFromPhonemesDetailed(phonemes, voice, speed, token));
}

// Skips the front end and chunking: the caller's phonemes go to the model as one piece, and
// normalizedText stays absent.
DuvozaVirSynthesisResult DuvozaVirManager::synthesizeFromPhonemesDetailed(
    const std::string& phonemes, const std::optional<std::string>& voice, float speed,
    const platform::concurrency::CancellationToken& token) {
    return runChain(phonemes, std::nullopt, voice, speed, token);
}

// Calls loadIfNeeded itself, so the phoneme-only entry points work without initialize. The
// version-3 store path does not receive the cancellation token. Only the stage chain does.
DuvozaVirSynthesisResult DuvozaVirManager::runChain(const std::string& phonemes,
                                                    const std::optional<std::string>& normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    const platform::concurrency::CancellationToken& token) {
    store_->loadIfNeeded();
    const auto vocab = store_->vocabulary();
    // defaultVoice() takes the lock and returns a copy, so a concurrent setDefaultVoice cannot
    // change the voice partway through this call.
    const auto pack = store_->voicePack(voice ? *voice : defaultVoice());
    const auto ids = vocab.encode(phonemes);
    // The style slice is chosen by the phoneme length as the vocabulary counts it, not by
    // ids.size().
    const auto style = pack.slice(DuvozaVirVocab::phonemeLength(phonemes));
    auto result = store_->version() == DuvozaVirVersion::v3
                      ? store_->synthesizeV3(ids, style.styleS, style.styleTimbre, speed)
                      : DuvozaVirSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed, *store_, token);
    result.normalizedText = normalizedText;
    result.phonemes = phonemes;
    return result;
}

}  // namespace tessaphone
