// The text side of the Kokoro manager: each variant's front end from text to a phoneme string.

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirResourceDownloader.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirManager.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseTextNormalizer.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Spanish/SpanishG2P.hpp"
#include "toolkit/TTS/Shared/EnglishTextNormalizer.hpp"
#include "toolkit/TTS/Shared/ScalarTrimming.hpp"
#include "toolkit/TTS/Shared/TextNormalizationBridge.hpp"

namespace tessaphone {

namespace {

// Falls back to the unchanged text whenever the bridge returns an empty optional.
std::string normalized(const std::string& text, std::string_view code) {
    auto spoken = TextNormalizationBridge::writtenToSpoken(text, code);
    return spoken ? std::move(*spoken) : text;
}

// For example, the digit '5' (0x35) falls in the gap between 0x2F and 0x3A, so any text containing
// a digit is not taken as ready phonemes.
bool inJapanesePhonemeAlphabet(char32_t c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x7E) || c == 0xAB || c == 0xBB ||
           (c >= 0xC0 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) || (c >= 0x2010 && c <= 0x2027) ||
           (c >= 0x2039 && c <= 0x203A);
}

std::string describe(const std::exception& error) { return error.what(); }

}  // namespace

// Empty text returns false and goes through the normal pipeline. Every scalar must be inside the
// alphabet for the text to skip G2P.
bool DuvozaVirManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
    const auto scalars = platform::text::scalars(text);
    if (scalars.empty()) return false;
    for (const char32_t c : scalars)
        if (!inJapanesePhonemeAlphabet(c)) return false;
    return true;
}

// Passes when at least one grapheme is a letter, so output made only of punctuation or spaces
// throws with the caller's original text in the message.
std::string DuvozaVirManager::nonEmpty(const std::string& phonemes, const std::string& text) {
    for (const auto character : platform::text::characters(phonemes))
        if (platform::text::isLetter(character)) return phonemes;
    throw DuvozaVirError::inputProcessingFailed("G2P produced no phonemes for '" + text + "'.");
}

// Returns the normalized text, or nullopt when the input passes through as phonemes, together with
// the phoneme string. Mandarin text that is not Hanzi after normalization is used directly as
// phonemes. The Japanese pass-through check runs on the raw text, before folding and
// normalization. Only the Spanish and French results go through `nonEmpty`.
DuvozaVirManager::Frontend DuvozaVirManager::resolveFrontend(const std::string& text) {
    switch (variant_) {
        case DuvozaVirVariant::english: {
            auto normalizedText = EnglishTextNormalizer::normalizeForFrontend(text);
            auto phonemes = phonemize(normalizedText);
            return {std::move(normalizedText), std::move(phonemes)};
        }
        case DuvozaVirVariant::mandarin: {
            store_->loadIfNeeded();
            auto t = normalized(text, "zh");
            if (!MandarinG2P::looksLikeHanzi(t)) return {std::nullopt, std::move(t)};
            auto phonemes = store_->mandarinG2PPipeline()->phonemize(t);
            return {std::move(t), std::move(phonemes)};
        }
        case DuvozaVirVariant::japanese: {
            if (looksLikePrecomputedJapaneseIPA(text)) return {std::nullopt, text};
            auto t = normalized(JapaneseCutlet::foldingHalfWidthForms(text), "ja");
            auto phonemes = store_->japaneseG2PPipeline()->phonemize(t);
            return {std::move(t), std::move(phonemes)};
        }
        case DuvozaVirVariant::spanish: {
            auto t = normalized(text, "es");
            const auto lexicon = store_->spanishLexicon();
            auto phonemes = nonEmpty(SpanishG2P::phonemize(t, lexicon), text);
            return {std::move(t), std::move(phonemes)};
        }
        case DuvozaVirVariant::french: {
            auto t = normalized(text, "fr");
            auto phonemes = nonEmpty(store_->frenchG2PPipeline()->phonemize(t), text);
            return {std::move(t), std::move(phonemes)};
        }
    }
    throw DuvozaVirError::inputProcessingFailed("unknown variant");
}

// Keeps only the phoneme half of the front end's result.
std::string DuvozaVirManager::phonemes(const std::string& text) { return resolveFrontend(text).phonemes; }

// The lock is dropped during the downloads, so two callers may both run the ensure steps. The flag
// is set only after all three return, so if one throws, the next call retries.
void DuvozaVirManager::prepareEnglishFrontend() {
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_) return;
    }
    DuvozaVirResourceDownloader::ensureG2PAssets(store_->directory());
    englishG2P_->ensureModelsAvailable();
    // The result is ignored: a missing lexicon does not keep the front end from counting as ready.
    DuvozaVirResourceDownloader::ensureEnglishLexicon(store_->directory(), false);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

std::string DuvozaVirManager::englishPhonemes(const std::string& text) {
    prepareEnglishFrontend();
    return phonemize(EnglishTextNormalizer::normalizeForFrontend(text));
}

void DuvozaVirManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    // Clearing the cached phonemizer makes the next `ensureEnglishPhonemizer` rebuild it with the
    // new lexicon.
    englishPhonemizer_.reset();
}

// Words are phonemized through the lexicon-based phonemizer with the G2P model as its callback.
// The flap U+027E is then replaced by 'T' across the whole result.
std::string DuvozaVirManager::phonemize(const std::string& text) {
    const auto phonemizer = ensureEnglishPhonemizer();
    const auto model = englishG2P_;
    auto phonemes = phonemizer.phonemize(text, [model](const std::string& word) { return model->phonemize(word); });
    // The voices speak a flap as "T".
    return replacingScalar(phonemes, U'\u027E', 'T');
}

// Returns the cached phonemizer if there is one. Otherwise it builds one outside the lock, so
// concurrent callers may each build one and the last to finish is stored. Only a phonemizer with
// loaded lexicons is cached. The weaker fallbacks are returned uncached, so each later call tries
// again to load the vocabulary and lexicon.
DuvozaVirEnglishPhonemizer DuvozaVirManager::ensureEnglishPhonemizer() {
    std::unordered_map<std::string, std::string> custom;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return *englishPhonemizer_;
        custom = englishCustomLexicon_;
    }
    const auto weaker = [&](std::set<std::string> punctuation) {
        return DuvozaVirEnglishPhonemizer({}, {}, custom, std::move(punctuation), false);
    };
    const auto warn = [&](const std::exception& failure) {
        logger_.warning("English lexicon unavailable (" + describe(failure) + "); using BART G2P only");
    };
    std::optional<DuvozaVirVocab> vocab;
    try {
        store_->loadIfNeeded();
        vocab = store_->vocabulary();
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        warn(failure);
        // Without a vocabulary there is no punctuation set, so the fallback keeps none.
        return weaker({});
    }
    const auto punctuation = vocab->punctuation();
    const auto tokens = vocab->tokens();
    const auto folder = DuvozaVirResourceDownloader::ensureEnglishLexicon(store_->directory(), false);
    // No lexicon folder: the fallback still keeps the vocabulary's punctuation. No warning is
    // logged here because the downloader logs it.
    if (!folder) return weaker(punctuation);
    try {
        englishLexiconCache_->ensureLoaded(*folder, tokens, "us_lexicon_cache.json");
    } catch (const std::exception& failure) {
        warn(failure);
        return weaker(punctuation);
    }
    // The lexicons are filtered by the vocabulary's tokens, which `ensureLoaded` received above.
    auto lexicons = englishLexiconCache_->lexicons();
    DuvozaVirEnglishPhonemizer phonemizer(std::move(lexicons.word), std::move(lexicons.caseSensitive), custom,
                                          std::move(punctuation), false);
    std::lock_guard lock(mutex_);
    englishPhonemizer_ = phonemizer;
    return phonemizer;
}

}  // namespace tessaphone
