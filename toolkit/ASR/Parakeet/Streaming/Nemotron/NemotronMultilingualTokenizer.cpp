/*
 * Turns runs of multilingual token ids into display text plus a detected language, and finds the
 * tag id for a language code. Decoding walks the ids once: tag ids feed language detection, and
 * all other pieces are concatenated. The joined text then goes to the word-marker spacing helper,
 * is trimmed at both ends scalar by scalar, and has repeated spaces collapsed while it is copied.
 */
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"

#include <vector>

#include "platform/text/Graphemes.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone {

namespace {

/// Whether the text is one pair of angle brackets around anything (user-perceived characters).
bool isBracketed(std::string_view text) {
    const auto characters = platform::text::characters(text);
    // Compared as grapheme clusters, so a ">" carrying a combining mark does not count as a
    // closing bracket.
    return characters.size() >= 2 && characters.front() == "<" && characters.back() == ">";
}

bool isTrimmed(char32_t scalar) {
    // Line breaks are not space separators, so they are kept.
    return scalar == U'\t' || platform::text::scalar::generalCategory(scalar) == platform::text::GeneralCategory::spaceSeparator;
}

/// Trims space separators and tabs at both ends.
std::string_view trimmed(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = platform::text::decodeScalar(text, begin);
        if (!isTrimmed(decoded.scalar)) break;
        begin += decoded.length;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last scalar.
        size_t start = end - 1;
        // UTF-8 continuation bytes have the top bits 10, so stepping back over them lands on the
        // scalar's lead byte; start never goes below begin.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (!isTrimmed(platform::text::decodeScalar(text, start).scalar)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const int64_t> ids) const {
    NemotronMultilingualDecoded result;
    std::string joined;
    for (const auto id : ids) {
        const auto piece = base_.piece(id);
        // A tag id never adds text, even when it has no piece.
        if (langTagTokenIds_.contains(id)) {
            // Only a tag that has a piece can set the language, so an earlier tag without a piece
            // does not block a later one.
            if (!result.detectedLanguage && piece) result.detectedLanguage = stripAngleBrackets(*piece);
            continue;
        }
        if (piece) joined += *piece;
    }
    const std::string spaced = spacingWordMarkers(joined);
    const auto text = trimmed(spaced);
    result.text.reserve(text.size());
    for (const char c : text) {
        // Skips a space whenever the last character written is already a space, so "a   b" becomes
        // "a b"; the trim above leaves no leading space to handle here.
        if (c == ' ' && !result.text.empty() && result.text.back() == ' ') continue;
        result.text += c;
    }
    return result;
}

std::optional<int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view forLanguage) const {
    const std::string tag = "<" + std::string(forLanguage) + ">";
    for (const auto id : langTagTokenIds_) {
        // An id without a piece compares unequal to the tag and is passed over.
        if (base_.piece(id) == tag) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view text) {
    if (!isBracketed(text)) return std::string(text);
    // Both brackets are single bytes, so dropping the first and last byte removes exactly them.
    return std::string(text.substr(1, text.size() - 2));
}

}  // namespace tessaphone
