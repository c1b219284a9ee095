/*
 * Runs StyleTTS2 synthesis from text, IPA or symbol ids plus a reference recording. initialize
 * loads the model store, G2P assets and lexicon cache, then builds the phonemizer, mel extractor
 * and synthesizer around that store. One mutex is taken by every public entry, so the private
 * helpers loadReference, melOf and requireSynthesizer run under the caller's lock and never take
 * it themselves. A reference file first passes a length check from its header, is then resampled
 * to mono float at the engine rate, and becomes a mel that goes to the synthesizer with the
 * tokens. cleanup and a failed initialize both unload the store and drop all four components.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include <cmath>
#include <cstdio>
#include <set>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/TTS/G2P/G2PModel.hpp"
#include "toolkit/TTS/Shared/InitializedManager.hpp"
#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"
#include "toolkit/TTS/Shared/PhonemeChunker.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

// Only stores settings; nothing is downloaded or loaded until initialize.
StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, platform::ml::MLComputeUnits computeUnits,
                                   double maxReferenceSeconds)
    : directory_(std::move(directory)), computeUnits_(computeUnits), maxReferenceSeconds_(maxReferenceSeconds) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      platform::ml::MLComputeUnits computeUnits) {
    return makeInitializedManager<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
}

// Readiness depends on synthesizer_ alone. initialize assigns it last and resets it on any
// failure, so a non-null value means every component exists.
bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard guard(lock_);
    return synthesizer_ != nullptr;
}

void StyleTTS2Manager::initialize() {
    std::lock_guard guard(lock_);
    // A second call on a ready manager returns at once. After cleanup, synthesizer_ is null, so
    // the full setup runs again.
    if (synthesizer_) return;
    logger_.info("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
                 "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    // This runs outside the try, so if it fails the exception propagates with store_ still unset.
    store->loadIfNeeded();
    store_ = store;
    try {
        StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
        // The downloader names the lexicon file; the lexicon cache wants the folder that holds it.
        const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_).parent_path();
        auto g2p = G2PModel::shared(directory_);
        g2p->ensureModelsAvailable();
        std::set<std::string> allowed;
        // The symbol keys of the text cleaner's dictionary are handed to the lexicon cache as its
        // allowed set.
        for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
        PhonemeLexicon lower;
        PhonemeLexicon caseSensitive;
        LexiconAssetCache cache;
        // A failed lexicon load is not fatal: the phonemizer is still built, with empty lexicons,
        // next to the G2P model.
        try {
            cache.ensureLoaded(lexiconFolder, allowed, "us_lexicon_cache.json");
            auto lexicons = cache.lexicons();
            lower = std::move(lexicons.word);
            caseSensitive = std::move(lexicons.caseSensitive);
            logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lower.size()) + " lower entries, " +
                         std::to_string(caseSensitive.size()) + " case-sensitive entries");
        } catch (const std::exception& error) {
            logger_.warning(std::string("Lexicon cache load failed (") + error.what() +
                            "); falling back to G2P-only path");
            // Anything assigned before the failure is dropped, so both tables reach the phonemizer
            // empty rather than half filled.
            lower.clear();
            caseSensitive.clear();
        }
        phonemizer_ = std::make_shared<StyleTTS2Phonemizer>(std::move(lower), std::move(caseSensitive), g2p);
        melExtractor_ = std::make_shared<StyleTTS2MelExtractor>();
        // This is created last so that isAvailable becomes true only after the phonemizer and mel
        // extractor exist.
        synthesizer_ = std::make_shared<StyleTTS2Synthesizer>(store);
    } catch (...) {
        // Nothing half-loaded stays behind: the models of this attempt are released.
        store->unload();
        store_.reset();
        phonemizer_.reset();
        melExtractor_.reset();
        synthesizer_.reset();
        throw;
    }
    logger_.info("StyleTTS2 ready (compute units: " + std::string(platform::ml::caseName(computeUnits_)) + ")");
}

// This runs under the caller's lock. A 48 kHz file of 1,920,000 frames lasts 40 s, which a 30 s
// limit refuses before any decoding.
std::vector<float> StyleTTS2Manager::loadReference(const fs::path& url) const {
    try {
        // The length comes from the header, before anything is decoded.
        auto file = platform::audio::AudioFile::openForReading(url);
        const double rate = file.fileFormat().sampleRate();
        // A rate that is not positive counts as 0 s, so the length check lets the file through to
        // the converter.
        const double seconds = rate > 0 ? static_cast<double>(file.length()) / rate : 0;
        if (seconds > maxReferenceSeconds_) {
            char text[160];
            // snprintf limits the message to the 160-byte buffer, terminator included.
            std::snprintf(text, sizeof text, "reference audio at %s lasts %.1f s; at most %.1f s is accepted",
                          url.filename().string().c_str(), seconds, maxReferenceSeconds_);
            throw StyleTTS2Error::unsupportedReferenceAudio(text);
        }
    } catch (const StyleTTS2Error&) {
        // Only the length refusal leaves the first try; every other header failure is ignored
        // here.
        throw;
    } catch (...) {
        // Unreadable headers are reported by the converter below with its own words.
    }
    try {
        // The target format is 32-bit float, one channel, at the engine's sample rate, which is
        // what the mel extractor is given.
        const auto format = platform::audio::AudioFormat::make(platform::audio::AudioCommonFormat::pcmFormatFloat32,
                                                               static_cast<double>(StyleTTS2Constants::sampleRate), 1,
                                                               false);
        const AudioConverter converter(format, false);
        return converter.resampleAudioFile(url);
    } catch (...) {
        // Any conversion failure, whatever its type, is reported as unsupportedReferenceAudio
        // carrying the described exception text.
        throw StyleTTS2Error::unsupportedReferenceAudio(describe(std::current_exception()));
    }
}

// Synthesis paths pass requireFrames true and refuse a reference that gives 0 frames. referenceMel
// passes false and returns even an empty mel.
StyleTTS2Manager::ReferenceMel StyleTTS2Manager::melOf(const fs::path& url, bool requireFrames) {
    if (!melExtractor_) throw StyleTTS2Error::notInitialized();
    const auto samples = loadReference(url);
    auto result = melExtractor_->compute(samples);
    if (requireFrames && result.frames <= 0)
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    return {std::move(result.mel), result.frames};
}

StyleTTS2Synthesizer& StyleTTS2Manager::requireSynthesizer() const {
    if (!synthesizer_) throw StyleTTS2Error::notInitialized();
    return *synthesizer_;
}

std::vector<float> StyleTTS2Manager::synthesize(const std::string& text, const fs::path& referenceAudioURL, float alpha,
                                                float beta, uint64_t noiseSeed) {
    std::lock_guard guard(lock_);
    // The style weights are checked before phonemizing or reading the reference, so bad weights
    // fail before any work is done.
    StyleTTS2Synthesizer::checkStyleWeights(alpha, beta);
    if (!phonemizer_) throw StyleTTS2Error::notInitialized();
    const std::string ipa = phonemizer_->phonemize(text);
    const auto chunks = PhonemeChunker::chunk(ipa, StyleTTS2Constants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    // Zero or one chunk takes the unchunked path, which encodes the whole IPA string once.
    if (chunks.size() < 2) {
        const auto tokens = StyleTTS2TextCleaner::encode(ipa, true);
        if (!melExtractor_ || !synthesizer_) throw StyleTTS2Error::notInitialized();
        const auto reference = melOf(referenceAudioURL, true);
        return synthesizer_->synthesize(tokens, reference.mel, reference.frames, alpha, beta, noiseSeed);
    }
    // The reference mel is computed once and reused for every chunk. Each chunk also gets the same
    // alpha, beta and noiseSeed.
    const auto reference = melOf(referenceAudioURL, true);
    std::vector<float> samples;
    for (const auto& chunk : chunks) {
        const auto tokens = StyleTTS2TextCleaner::encode(chunk, true);
        const auto piece = requireSynthesizer().synthesize(tokens, reference.mel, reference.frames, alpha, beta, noiseSeed);
        // The chunk outputs are joined with no gap or crossfade between them.
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIPA(const std::string& ipa, const fs::path& referenceAudioURL, float alpha,
                                                   float beta, uint64_t noiseSeed) {
    std::lock_guard guard(lock_);
    StyleTTS2Synthesizer::checkStyleWeights(alpha, beta);
    // The IPA is encoded before the readiness check, so it needs no phonemizer and is never
    // chunked.
    const auto tokens = StyleTTS2TextCleaner::encode(ipa, true);
    if (!melExtractor_ || !synthesizer_) throw StyleTTS2Error::notInitialized();
    const auto reference = melOf(referenceAudioURL, true);
    return synthesizer_->synthesize(tokens, reference.mel, reference.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<int32_t>& tokenIds, const fs::path& referenceAudioURL,
                                                float alpha, float beta, uint64_t noiseSeed) {
    std::lock_guard guard(lock_);
    StyleTTS2Synthesizer::checkStyleWeights(alpha, beta);
    if (!melExtractor_ || !synthesizer_) throw StyleTTS2Error::notInitialized();
    const auto reference = melOf(referenceAudioURL, true);
    return synthesizer_->synthesize(tokenIds, reference.mel, reference.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<int32_t>& tokenIds,
                                                const std::vector<float>& referenceMel, int64_t referenceMelFrames,
                                                float alpha, float beta, uint64_t noiseSeed) {
    std::lock_guard guard(lock_);
    // No weight check or reference loading happens here; the given mel and frame count go straight
    // to the synthesizer.
    return requireSynthesizer().synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::referenceMel(const fs::path& url) {
    std::lock_guard guard(lock_);
    return melOf(url, false);
}

// Performs the same teardown as a failed initialize. Afterwards isAvailable is false, and
// initialize can build everything again.
void StyleTTS2Manager::cleanup() {
    std::lock_guard guard(lock_);
    if (store_) store_->unload();
    store_.reset();
    phonemizer_.reset();
    melExtractor_.reset();
    synthesizer_.reset();
}

}  // namespace tessaphone
