#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Shared/TTSError.hpp"

namespace tessaphone {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("LexiconAssetCache");
    return instance;
}

/// A decoding failure, described as the platform's decoder describes it.
struct DecodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* missingData = "The data couldn\u2019t be read because it is missing.";
constexpr const char* wrongFormat = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

PhonemeLexicon decodeFiltered(const nlohmann::json& document, const char* key, const std::set<std::string>& allowed) {
    const auto found = document.find(key);
    if (found == document.end()) throw DecodeFailure(missingData);
    if (!found->is_object()) throw DecodeFailure(wrongFormat);
    PhonemeLexicon lexicon;
    lexicon.reserve(found->size());
    for (const auto& [word, list] : found->items()) {
        if (!list.is_array()) throw DecodeFailure(wrongFormat);
        std::vector<std::string> tokens;
        tokens.reserve(list.size());
        for (const auto& token : list) {
            if (!token.is_string()) throw DecodeFailure(wrongFormat);
            const auto& text = token.get_ref<const std::string&>();
            if (allowed.count(text) != 0) tokens.push_back(text);
        }
        lexicon.emplace(word, std::move(tokens));
    }
    return lexicon;
}

}  // namespace

std::string LexiconAssetCache::englishFileName(bool british) {
    return british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::set<std::string>& allowedTokens, const std::string& fileName) {
    std::lock_guard guard(lock_);
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;
    const auto file = kokoroDirectory / fileName;
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        throw TTSError::processingFailed("Missing lexicon cache (expected " + fileName + ")");
    PhonemeLexicon lower;
    PhonemeLexicon caseSensitive;
    try {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) throw DecodeFailure("The file \u201c" + fileName + "\u201d couldn\u2019t be opened.");
        std::stringstream text;
        text << stream.rdbuf();
        const auto document = nlohmann::json::parse(text.str(), nullptr, false);
        if (document.is_discarded()) throw DecodeFailure(wrongFormat);
        if (!document.is_object()) throw DecodeFailure(wrongFormat);
        lower = decodeFiltered(document, "lower", allowedTokens);
        caseSensitive = decodeFiltered(document, "caseSensitive", allowedTokens);
    } catch (const std::exception& failure) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
    }
    if (lower.empty()) throw TTSError::processingFailed(fileName + " had no entries within the allowed token set");
    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    logger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard guard(lock_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard guard(lock_);
    return isLoaded_;
}

}  // namespace tessaphone
