/*
 * Loads one pronunciation lexicon file into two word-to-token maps under a mutex, dropping every
 * token outside the caller's allowed set. ensureLoaded decodes into local maps and moves them into
 * place only after the whole file has parsed and the lower map is non-empty. lexicons and isLoaded
 * read that same state under the same lock.
 */
#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Shared/LexiconFileDecoding.hpp"
#include "toolkit/TTS/Shared/TTSError.hpp"

namespace tessaphone {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("LexiconAssetCache");
    return instance;
}

// Removes disallowed tokens from each word's list but keeps the word, so a word can end up with an
// empty list.
PhonemeLexicon filtered(LexiconFileDecoding::TokenMap map, const std::set<std::string>& allowed) {
    for (auto& [word, tokens] : map)
        std::erase_if(tokens, [&](const std::string& token) { return allowed.count(token) == 0; });
    return map;
}

}  // namespace

std::string LexiconAssetCache::englishFileName(bool british) {
    return british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::set<std::string>& allowedTokens, const std::string& fileName) {
    std::lock_guard guard(lock_);
    // A load whose case-sensitive map came out empty does not count, so the next call reads the
    // file again.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;
    const auto file = kokoroDirectory / fileName;
    std::error_code error;
    // The error_code overload does not throw; a path whose existence cannot be checked is reported
    // as missing.
    if (!std::filesystem::exists(file, error))
        throw TTSError::processingFailed("Missing lexicon cache (expected " + fileName + ")");
    PhonemeLexicon lower;
    PhonemeLexicon caseSensitive;
    try {
        auto decoded = LexiconFileDecoding::decode(LexiconFileDecoding::readWholeFile(file));
        // The decoder treats "caseSensitive" as optional, but this cache requires it and raises
        // the missing-data description when it is absent.
        if (!decoded.caseSensitive) throw LexiconFileDecoding::DecodeFailure(LexiconFileDecoding::missingDataDescription);
        lower = filtered(std::move(decoded.lower), allowedTokens);
        caseSensitive = filtered(std::move(*decoded.caseSensitive), allowedTokens);
    } catch (const std::exception& failure) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
    }
    // When this throws, the maps from any earlier load are left as they were.
    if (lower.empty()) throw TTSError::processingFailed(fileName + " had no entries within the allowed token set");
    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    logger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard guard(lock_);
    // Returns copies, so callers keep a stable snapshot while a later load replaces the maps.
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard guard(lock_);
    return isLoaded_;
}

}  // namespace tessaphone
