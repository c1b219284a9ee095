/*
 * Runs Merisol synthesis. `initialize` loads the model store, builds the synthesizer and then sets
 * up the English text front end. `synthesize` turns text into IPA with the phonemizer and passes
 * it to `synthesizeIPA`, which cuts it into chunks, turns each chunk into padded symbol ids,
 * renders the chunks and joins them with silence. The public methods copy the shared pointer they
 * need while holding `lock_` and then work without the lock.
 */
#include "toolkit/TTS/Merisol/MerisolManager.hpp"

#include <set>

#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/G2P/G2PModel.hpp"
#include "toolkit/TTS/Merisol/Assets/MerisolModelStore.hpp"
#include "toolkit/TTS/Merisol/MerisolSymbols.hpp"
#include "toolkit/TTS/Merisol/Pipeline/MerisolSynthesizer.hpp"
#include "toolkit/TTS/Shared/InitializedManager.hpp"
#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"
#include "toolkit/TTS/Shared/PhonemeChunker.hpp"
#include "toolkit/TTS/Shared/ScalarTrimming.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"

namespace tessaphone {

namespace {

// These are ASCII space, tab through carriage return, NEL, no-break space, ogham space mark, the
// U+2000–U+200A spaces, the line and paragraph separators, narrow no-break space, medium
// mathematical space and ideographic space. They are trimmed from a chunk before its last
// character is read.
bool isWhitespaceOrNewline(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

MerisolManager::MerisolManager(MerisolVariant variant, std::optional<std::filesystem::path> directory,
                               platform::ml::MLComputeUnits computeUnits, float noiseScale, float speed)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits), noiseScale_(noiseScale),
      speed_(speed) {}

MerisolManager::~MerisolManager() = default;

std::unique_ptr<MerisolManager> MerisolManager::downloadAndCreate(MerisolVariant variant,
                                                                  std::optional<std::filesystem::path> directory,
                                                                  platform::ml::MLComputeUnits computeUnits) {
    return makeInitializedManager<MerisolManager>(variant, std::move(directory), computeUnits);
}

bool MerisolManager::isAvailable() const {
    std::lock_guard guard(lock_);
    return synthesizer_ != nullptr;
}

// The store is loaded before `lock_` is taken, so a slow model load or download does not block
// `isAvailable` or other callers of the lock.
void MerisolManager::initialize() {
    if (isAvailable()) return;
    auto store = std::make_shared<MerisolModelStore>(variant_, directory_, computeUnits_);
    store->loadIfNeeded();
    {
        std::lock_guard guard(lock_);
        store_ = store;
        synthesizer_ = std::make_shared<MerisolSynthesizer>(store, variant_);
    }
    // The front end is set up only after the synthesizer is stored, so a front-end failure still
    // leaves IPA synthesis working.
    setUpFrontend();
}

void MerisolManager::setUpFrontend() {
    std::shared_ptr<StyleTTS2Phonemizer> phonemizer;
    try {
        StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
        const auto lexiconFile = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_);
        auto model = G2PModel::shared(directory_);
        model->ensureModelsAvailable();
        // The lexicon cache is given every Merisol symbol as a UTF-8 string.
        std::set<std::string> allowed;
        for (const char32_t symbol : MerisolSymbols::symbols()) {
            std::string text;
            platform::text::appendUtf8(text, symbol);
            allowed.insert(std::move(text));
        }
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFile.parent_path(), allowed, "us_lexicon_cache.json");
        auto lexicons = cache.lexicons();
        // The entry count is read before `lexicons.word` is moved into the phonemizer.
        const size_t entries = lexicons.word.size();
        phonemizer = std::make_shared<StyleTTS2Phonemizer>(std::move(lexicons.word), std::move(lexicons.caseSensitive),
                                                           model);
        logger_.info("Merisol " + std::string(MerisolVariants::rawValue(variant_)) + " ready \u2014 lexicon " +
                     std::to_string(entries) + " entries, compute " +
                     std::string(platform::ml::caseName(computeUnits_)));
    } catch (const std::exception& failure) {
        logger_.warning(std::string("English frontend load failed (") + failure.what() +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " + failure.what());
        phonemizer = std::make_shared<StyleTTS2Phonemizer>(PhonemeLexicon{}, PhonemeLexicon{}, G2PModel::shared());
    }
    std::lock_guard guard(lock_);
    phonemizer_ = phonemizer;
}

std::vector<float> MerisolManager::synthesize(const std::string& text, uint64_t noiseSeed) {
    std::shared_ptr<StyleTTS2Phonemizer> phonemizer;
    {
        std::lock_guard guard(lock_);
        phonemizer = phonemizer_;
    }
    // The phonemizer is null only before `initialize` or after `cleanup`.
    if (!phonemizer) throw MerisolError::notInitialized();
    std::string phonemes;
    try {
        phonemes = phonemizer->phonemize(text);
    } catch (const std::exception& failure) {
        throw MerisolError::phonemizationFailed(failure.what());
    }
    return synthesizeIPA(phonemes, noiseSeed);
}

std::vector<float> MerisolManager::synthesizeIPA(const std::string& ipa, uint64_t noiseSeed) {
    std::shared_ptr<MerisolSynthesizer> synthesizer;
    {
        std::lock_guard guard(lock_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw MerisolError::notInitialized();
    const auto chunks = PhonemeChunker::chunk(ipa, MerisolConstants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.empty()) throw MerisolError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> output;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto tokens = MerisolSymbols::intersperse(MerisolSymbols::sequence(chunks[i]));
        // `intersperse` of n ids gives 2n+1 tokens, so a size below 2 means the chunk had no known
        // symbols and came out as just [0]. Such a chunk is skipped and adds no audio.
        if (tokens.size() < 2) continue;
        // The silence before chunk i depends on how chunk i−1's text ends. The first chunk gets no
        // leading silence.
        if (i > 0) output.resize(output.size() + static_cast<size_t>(pauseSamples(chunks[i - 1])), 0.0f);
        // Each chunk gets its own seed. For example, with seed 7 the third chunk uses 9, and the
        // addition wraps as unsigned.
        const auto samples = synthesizer->synthesize(tokens, noiseScale_, speed_, noiseSeed + i);
        output.insert(output.end(), samples.begin(), samples.end());
    }
    // This is reached when every chunk was skipped.
    if (output.empty()) throw MerisolError::inputProcessingFailed("synthesis produced no audio");
    return output;
}

void MerisolManager::cleanup() {
    std::lock_guard guard(lock_);
    // The store's models are unloaded as well as released, because other holders of the store
    // pointer would otherwise keep them loaded.
    if (store_) store_->unload();
    store_.reset();
    synthesizer_.reset();
    phonemizer_.reset();
}

// The counts are samples at 24 kHz: 1920 is 80 ms, 2160 is 90 ms, 3120 is 130 ms, 3840 is 160 ms,
// 5280 is 220 ms, 5760 is 240 ms and 6720 is 280 ms. For example, "hello world. " is trimmed, ends
// in "." and gives 5280.
int64_t MerisolManager::pauseSamples(const std::string& chunk) {
    const auto trimmed = trimScalars(chunk, isWhitespaceOrNewline);
    // The last element is a whole grapheme cluster, so a mark followed by a combining character
    // does not match any case below and falls back to 1920.
    const auto characters = platform::text::characters(trimmed);
    if (characters.empty()) return 1920;
    const auto last = characters.back();
    if (last == "?") return 6720;
    if (last == "!") return 5760;
    if (last == ".") return 5280;
    if (last == ";") return 3840;
    if (last == ":") return 3120;
    if (last == ",") return 2160;
    return 1920;
}

}  // namespace tessaphone
