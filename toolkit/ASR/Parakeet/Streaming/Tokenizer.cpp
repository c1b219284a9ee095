/*
 * Loads a vocabulary file that maps decimal id names to pieces and turns id sequences back into
 * text. The constructor checks that every member is a string before filling either map. `decode`
 * joins the pieces of known ids and passes the result to `textFromPieces`, which spaces the word
 * markers through `spacingWordMarkers` and then trims.
 */
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/IntegerText.hpp"

namespace tessaphone {

namespace {

// The marker is matched byte by byte in UTF-8 text, so no character decoding is needed.
constexpr std::string_view wordMarker = "\xE2\x96\x81";

}  // namespace

std::string spacingWordMarkers(std::string_view pieces) {
    std::string text;
    text.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size();) {
        // `substr` stops at the end of the text, so an incomplete marker at the end is copied
        // through as bytes.
        if (pieces.substr(i, wordMarker.size()) == wordMarker) {
            text += ' ';
            i += wordMarker.size();
        } else {
            text += pieces[i++];
        }
    }
    return text;
}

std::string textFromPieces(std::string_view joined) {
    return platform::text::trimmingCharacters(spacingWordMarkers(joined),
                                              platform::text::CharacterSet::whitespaces());
}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    // Members in file order, so that of two names for one id the later wins.
    const auto json = nlohmann::ordered_json::parse(platform::sys::readFile(vocabPath));
    // A top-level array or scalar is rejected before any member is read.
    if (!json.is_object())
        throw std::invalid_argument("vocabulary is not a JSON object: " + vocabPath.string());
    for (const auto& [name, value] : json.items()) {
        if (!value.is_string())
            throw std::invalid_argument("vocabulary entry \"" + name +
                                        "\" is not a string: " + vocabPath.string());
    }
    for (const auto& [name, value] : json.items()) {
        const auto& piece = value.get_ref<const std::string&>();
        vocab_[name] = piece;
        // Names that do not parse as integers stay only in `vocab_` and are never decoded.
        if (const auto id = platform::text::parseInteger(name)) idToToken_[*id] = piece;
    }
}

std::string Tokenizer::decode(std::span<const int64_t> ids) const {
    std::string joined;
    for (const auto id : ids) {
        const auto found = idToToken_.find(id);
        // Ids not in the vocabulary are skipped without error, so unknown ids add no text.
        if (found != idToToken_.end()) joined += found->second;
    }
    return textFromPieces(joined);
}

std::optional<std::string> Tokenizer::piece(int64_t forId) const {
    const auto found = idToToken_.find(forId);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

}  // namespace tessaphone
