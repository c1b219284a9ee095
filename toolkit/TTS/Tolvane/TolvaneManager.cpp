/*
 * Turns English text or a phoneme string into one run of samples for a chosen voice. Text is split
 * into sentences, and each sentence is phonemised by a per-accent phonemizer (lexicon first, the
 * shared G2P model behind it) and cut into phoneme chunks. Each chunk is encoded with the store's
 * vocabulary and rendered by TolvaneSynthesizer with its own seed, and the outputs are appended in
 * order. `lock_` guards the cached phonemizers and the front-end flag, while `store_` owns the
 * models. Text calls need `initialize()` to have set the front-end flag first; phoneme calls only
 * need the models.
 */
#include "toolkit/TTS/Tolvane/TolvaneManager.hpp"

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirResourceDownloader.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/MisakiBritishFallback.hpp"
#include "toolkit/TTS/G2P/G2PModel.hpp"
#include "toolkit/TTS/Shared/EnglishTextNormalizer.hpp"
#include "toolkit/TTS/Shared/PhonemeChunker.hpp"
#include "toolkit/TTS/Shared/ScalarTrimming.hpp"
#include "toolkit/TTS/Tolvane/Pipeline/TolvaneSynthesizer.hpp"

namespace tessaphone {

namespace {

// Line and paragraph break scalars (line feed, vertical tab, form feed, carriage return, next
// line, line and paragraph separators); any of these ends a sentence on its own, with no
// punctuation before it.
bool isSentenceBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

/// Spaces and tabs (no line breaks).
bool isBlank(char32_t c) {
    // Used only to trim sentence pieces; line breaks are left out because `sentences` has already
    // cut at them.
    return c == 0x20 || c == 0x09 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// At most `maxPhonemeLength` (510) phonemes per chunk, with the chunker's default boundary
// punctuation as the cut points.
std::vector<std::string> chunksOf(const std::string& phonemes) {
    return PhonemeChunker::chunk(phonemes, TolvaneConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

}  // namespace

TolvaneManager::TolvaneManager(TolvaneVersion version, TolvaneVariant variant,
                               std::optional<std::filesystem::path> directory,
                               platform::ml::MLComputeUnits computeUnits)
    : store_(std::make_shared<TolvaneModelStore>(version, variant, directory, computeUnits)),
      englishG2P_(G2PModel::shared(directory)),
      version_(version) {}

// Models are loaded on every call, but the front-end assets (G2P assets and model, American
// lexicon) are fetched only until one call completes them. The flag is set last, so if any
// download throws it stays false and the next call retries. The British lexicon is fetched later,
// by `ensurePhonemizer` on first British use.
void TolvaneManager::initialize() {
    store_->loadIfNeeded();
    if (frontendReady()) return;
    DuvozaVirResourceDownloader::ensureG2PAssets(store_->directory());
    englishG2P_->ensureModelsAvailable();
    DuvozaVirResourceDownloader::ensureEnglishLexicon(store_->directory(), false);
    std::lock_guard guard(lock_);
    englishFrontendReady_ = true;
}

bool TolvaneManager::frontendReady() const {
    std::lock_guard guard(lock_);
    return englishFrontendReady_;
}

// Only a TolvaneError from loading counts as unavailable; any other exception propagates.
bool TolvaneManager::isAvailable() const {
    try {
        store_->models();
        return true;
    } catch (const TolvaneError&) {
        return false;
    }
}

// A 1.0 manager accepts only afHeart, so asking it for bmFable throws unsupportedVoice with
// "bm_fable" and "1.0".
void TolvaneManager::checkVoice(TolvaneVoice voice) const {
    for (const auto known : voices())
        if (known == voice) return;
    throw TolvaneError::unsupportedVoice(std::string(TolvaneVoices::rawValue(voice)),
                                         std::string(TolvaneVersions::rawValue(version_)));
}

// The front-end check sits inside the loop, so text with no sentences never reaches it and fails
// in `synthesizeChunks` with inputProcessingFailed instead. Chunks from all sentences are
// collected first, so chunk indices, and with them the seeds, run across sentence boundaries.
std::vector<float> TolvaneManager::synthesize(const std::string& text, TolvaneVoice voice, float speed,
                                              uint64_t noiseSeed, const platform::concurrency::CancellationToken& token) {
    checkVoice(voice);
    std::vector<std::string> chunks;
    for (const auto& sentence : sentences(text)) {
        if (!frontendReady()) throw TolvaneError::notInitialized();
        for (auto& chunk : chunksOf(sentencePhonemes(sentence, voice))) chunks.push_back(std::move(chunk));
    }
    return synthesizeChunks(chunks, voice, speed, noiseSeed, token);
}

// Needs no front end, so it works before `initialize()` as long as the store can supply models.
std::vector<float> TolvaneManager::synthesizePhonemes(const std::string& phonemes, TolvaneVoice voice, float speed,
                                                      uint64_t noiseSeed,
                                                      const platform::concurrency::CancellationToken& token) {
    checkVoice(voice);
    return synthesizeChunks(chunksOf(phonemes), voice, speed, noiseSeed, token);
}

std::string TolvaneManager::phonemes(const std::string& text, TolvaneVoice voice) {
    if (!frontendReady()) throw TolvaneError::notInitialized();
    return sentencePhonemes(text, voice);
}

std::string TolvaneManager::sentencePhonemes(const std::string& sentence, TolvaneVoice voice) {
    const bool british = TolvaneVoices::isBritish(voice);
    const auto phonemizer = ensurePhonemizer(british);
    const auto model = englishG2P_;
    // Words missing from the lexicon go to the G2P model. For British voices its tokens are joined
    // and rewritten into one British token; a failed lookup passes through unchanged for both
    // accents.
    const auto fallback = [model, british](const std::string& word) -> std::optional<std::vector<std::string>> {
        auto tokens = model->phonemize(word);
        if (!tokens || !british) return tokens;
        std::string joined;
        for (const auto& token : *tokens) joined += token;
        return std::vector<std::string>{MisakiBritishFallback::fromAmerican(joined)};
    };
    const auto phonemes = phonemizer.phonemize(EnglishTextNormalizer::normalizeForFrontend(sentence), fallback);
    // The voices speak a flap as "T" and a glottal stop as "t".
    return replacingScalar(replacingScalar(phonemes, U'\u027E', 'T'), U'\u0294', 't');
}

// The voice index is sent only to 1.2 models. Each chunk's seed is `noiseSeed + i`, with i
// counting every chunk including skipped ones, so seed 7 over three chunks gives 7, 8 and 9 even
// if the second is dropped; the sum wraps as unsigned.
std::vector<float> TolvaneManager::synthesizeChunks(const std::vector<std::string>& chunks, TolvaneVoice voice,
                                                    float speed, uint64_t noiseSeed,
                                                    const platform::concurrency::CancellationToken& token) {
    const auto [text, acoustic] = store_->models();
    const auto vocab = store_->vocabulary();
    std::optional<int32_t> voiceIndex;
    if (version_ == TolvaneVersion::v12) voiceIndex = TolvaneVoices::index(voice);
    std::vector<float> output;
    for (size_t i = 0; i < chunks.size(); ++i) {
        token.throwIfCancelled();
        const auto ids = vocab.encode(chunks[i]);
        // The synthesizer rejects fewer than three ids, so such chunks are skipped here instead.
        if (ids.size() < 3) continue;
        const auto samples = TolvaneSynthesizer::synthesize(ids, voiceIndex, speed, noiseSeed + i, *text, *acoustic);
        output.insert(output.end(), samples.begin(), samples.end());
    }
    if (output.empty()) throw TolvaneError::inputProcessingFailed("no speakable phonemes in input");
    return output;
}

// Returns the cached phonemizer for the accent, or builds one outside the lock. The degraded
// phonemizers (no vocabulary, no lexicon folder, failed lexicon load) are returned without being
// cached, so each later call tries again. If two threads build at once, both load and the later
// assignment replaces the earlier.
DuvozaVirEnglishPhonemizer TolvaneManager::ensurePhonemizer(bool british) {
    {
        std::lock_guard guard(lock_);
        auto& stored = british ? britishPhonemizer_ : americanPhonemizer_;
        if (stored) return *stored;
    }
    const std::string accent = british ? "British" : "American";
    const auto warn = [&](const std::string& reason) {
        logger_.warning(accent + " English lexicon unavailable (" + reason + "); using BART G2P only");
    };
    std::optional<DuvozaVirVocab> vocab;
    try {
        vocab = store_->vocabulary();
    } catch (const TolvaneError& failure) {
        warn(failure.what());
        return DuvozaVirEnglishPhonemizer({}, {}, {}, {}, british);
    }
    const auto punctuation = vocab->punctuation();
    const auto tokens = vocab->tokens();
    const auto folder = DuvozaVirResourceDownloader::ensureEnglishLexicon(store_->directory(), british);
    if (!folder) return DuvozaVirEnglishPhonemizer({}, {}, {}, punctuation, british);
    auto& cache = british ? *britishLexiconCache_ : *americanLexiconCache_;
    try {
        cache.ensureLoaded(*folder, tokens, LexiconAssetCache::englishFileName(british));
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        warn(failure.what());
        return DuvozaVirEnglishPhonemizer({}, {}, {}, punctuation, british);
    }
    auto lexicons = cache.lexicons();
    DuvozaVirEnglishPhonemizer phonemizer(std::move(lexicons.word), std::move(lexicons.caseSensitive), {},
                                          std::move(punctuation), british);
    std::lock_guard guard(lock_);
    (british ? britishPhonemizer_ : americanPhonemizer_) = phonemizer;
    return phonemizer;
}

// Drops the models and the phonemizers; the lexicon caches and the front-end flag are kept.
void TolvaneManager::cleanup() {
    store_->unload();
    std::lock_guard guard(lock_);
    americanPhonemizer_.reset();
    britishPhonemizer_.reset();
}

// Cuts at break scalars and at whitespace after ".", "!", "?" or an ellipsis. The cutting
// character is dropped and the whitespace after it skipped; each piece is then trimmed of blanks
// and empty pieces are discarded. "Hi. There!\n\nOk" gives "Hi.", "There!" and "Ok".
std::vector<std::string> TolvaneManager::sentences(const std::string& text) {
    std::vector<std::string> stored;
    std::string current;
    std::string_view previous;
    bool skipping = false;
    for (const auto character : platform::text::characters(text)) {
        const bool whitespace = platform::text::isWhitespace(character);
        if (skipping) {
            if (whitespace) continue;
            skipping = false;
        }
        // Only the cluster's first scalar is tested, so a carriage return and line feed cluster
        // counts as one break.
        const char32_t first = platform::text::scalars(character).front();
        const bool ends = isSentenceBreak(first) ||
                          (whitespace && (previous == "." || previous == "!" || previous == "?" || previous == "\u2026"));
        if (ends) {
            stored.push_back(std::move(current));
            current.clear();
            previous = {};
            skipping = true;
            continue;
        }
        current += character;
        previous = character;
    }
    stored.push_back(std::move(current));
    std::vector<std::string> result;
    for (const auto& sentence : stored) {
        const auto trimmed = trimScalars(sentence, isBlank);
        if (!trimmed.empty()) result.emplace_back(trimmed);
    }
    return result;
}

}  // namespace tessaphone
