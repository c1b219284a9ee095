#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaphone {

/// Cuts the text of one request into chunks of at most `maxLen` characters (grapheme clusters),
/// preferring paragraph breaks, then sentence ends, then commas, then spaces. Paragraphs are never
/// merged; a single word longer than the limit stays whole. Every chunk is non-empty and trimmed.
class Supertonic3TextChunker {
public:
    /// A full stop after one of these (a plain case-sensitive suffix test) does not end a sentence.
    static constexpr std::array<std::string_view, 21> abbreviations = {
        "Dr.",   "Mr.",  "Mrs.", "Ms.",  "Prof.", "Sr.", "Jr.",  "St.",  "Ave.", "Rd.", "Blvd.",
        "Dept.", "Inc.", "Ltd.", "Co.",  "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

    static std::vector<std::string> chunk(std::string_view text, int64_t maxLen);

private:
    static std::vector<std::string> splitParagraphs(std::string_view text);
    static std::vector<std::string> splitSentences(std::string_view text);
    static void packSentences(std::string_view text, int64_t maxLen, std::vector<std::string>& into);
    static void packCommas(std::string_view text, int64_t maxLen, std::vector<std::string>& into);
    static void packWords(std::string_view text, int64_t maxLen, std::vector<std::string>& into);
};

}  // namespace tessaphone
