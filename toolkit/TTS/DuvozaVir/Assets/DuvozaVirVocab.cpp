/*
 * Loads a phoneme vocabulary from a JSON object that maps single characters to integer ids, and
 * turns phoneme strings into id sequences framed by the begin and end token ids. `load` builds
 * `map` once. `encode`, `tokens` and `punctuation` only read it afterwards, so a loaded vocabulary
 * can be shared without change.
 */
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirVocab.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirConstants.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"

namespace tessaphone {

DuvozaVirVocab DuvozaVirVocab::load(const std::filesystem::path& url) {
    std::error_code error;
    // The error_code overload means a failed existence check counts as a missing file instead of
    // throwing a filesystem error.
    if (!std::filesystem::exists(url, error)) throw DuvozaVirError::vocabMissing(url);
    const auto text = platform::sys::readFile(url);
    const auto document = nlohmann::json::parse(text);
    if (!document.is_object()) throw DuvozaVirError::vocabParseFailed(url, "expected top-level JSON object");
    DuvozaVirVocab vocab;
    vocab.map.reserve(document.size());
    for (const auto& [key, value] : document.items()) {
        // Members are skipped silently, not rejected, when the value is not an integer (floats
        // included) or the key is more than one character.
        if (!value.is_number_integer() || !platform::text::isSingleCharacter(key)) continue;
        // Unsigned values are checked apart from signed ones. For example, 3000000000 arrives
        // unsigned, exceeds 2147483647 and throws, where reading it through int64 and casting to
        // int32 would wrap. Negative ids down to the int32 minimum pass.
        const bool fits = value.is_number_unsigned()
                              ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                              : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                    value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
        if (!fits) throw DuvozaVirError::vocabParseFailed(url, "token id of '" + key + "' is outside the 32-bit range");
        vocab.map[key] = static_cast<int32_t>(value.get<int64_t>());
    }
    return vocab;
}

std::vector<int32_t> DuvozaVirVocab::encode(std::string_view phonemes) const {
    const auto scalars = platform::text::scalars(phonemes);
    const auto count = static_cast<int64_t>(scalars.size());
    // The limit counts every input scalar, including ones later dropped as unknown, so 510 scalars
    // plus the two framing ids gives at most 512 ids.
    if (count > DuvozaVirConstants::maxPhonemeLength) throw DuvozaVirError::phonemeSequenceTooLong(count);
    std::vector<int32_t> ids;
    ids.reserve(scalars.size() + 2);
    ids.push_back(DuvozaVirConstants::bosTokenId);
    for (const char32_t scalar : scalars) {
        const auto found = map.find(platform::text::fromScalar(scalar));
        // Scalars without an entry are dropped without error. With '?' unknown, "ab?" encodes to
        // [0, id of a, id of b, 0].
        if (found != map.end()) ids.push_back(found->second);
    }
    ids.push_back(DuvozaVirConstants::eosTokenId);
    return ids;
}

// Counts scalars, not graphemes, the same measure `encode` applies its limit to.
int64_t DuvozaVirVocab::phonemeLength(std::string_view phonemes) {
    return static_cast<int64_t>(platform::text::scalarCount(phonemes));
}

std::set<std::string> DuvozaVirVocab::tokens() const {
    std::set<std::string> result;
    for (const auto& [key, id] : map)
        result.insert(key);
    return result;
}

std::set<std::string> DuvozaVirVocab::punctuation() const {
    std::set<std::string> result;
    for (const auto& [key, id] : map)
        if (!platform::text::isLetter(key) && !platform::text::isNumber(key) &&
            !platform::text::isWhitespace(key))
            result.insert(key);
    return result;
}

}  // namespace tessaphone
