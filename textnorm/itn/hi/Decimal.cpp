/*
 * Rewrites a spoken decimal (number words, then "दशमलव", then digit words) as Devanagari digits
 * with a point. When the marker is reached, its integer words have already been copied out as
 * plain pieces, so the rewrite takes them back from the NumberPieces output and adds one piece in
 * their place.
 */
#include "textnorm/itn/hi/Decimal.hpp"

#include <span>

#include "textnorm/itn/hi/NumberPieces.hpp"

namespace wordshaper::itn::hi::decimal {

std::string process(std::string_view text) {
    return rewriteWords<NumberPieces>(text, [](const Words& words, std::size_t i,
                                                NumberPieces& out) -> std::size_t {
        if (words[i] == "दशमलव") {
            // The integer part: the number-like words just before, at most 15, none of them
            // already part of an earlier rewrite.
            const std::size_t k = out.plainRunBefore(words, i, cardinal::MAX_NUMBER_WORDS, isNumberLike);
            std::size_t end = i + 1;
            while (end < words.size() && isDigitWord(words[end])) ++end;
            const auto whole =
                k > 0 ? cardinal::words_to_number(std::span(words).subspan(i - k, k)) : std::nullopt;
            if (whole && end > i + 1) {
                std::string piece = cardinal::to_devanagari(*whole);
                piece.push_back('.');
                for (std::size_t d = i + 1; d < end; ++d)
                    piece += cardinal::to_devanagari_digit(
                        static_cast<std::uint8_t>(cardinal::word_to_value(words[d]).value_or(0)));
                // The k integer words were already copied unchanged, so they are removed here to
                // keep them from appearing twice: "तीन दशमलव एक चार" becomes the single piece
                // "३.१४".
                out.takeBack(k);
                out.addRewrite(piece);
                return end;
            }
        }
        return i;
    });
}

}  // namespace wordshaper::itn::hi::decimal
