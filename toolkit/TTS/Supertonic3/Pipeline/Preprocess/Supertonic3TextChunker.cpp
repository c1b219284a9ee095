/*
 * Splits text into chunks whose length in grapheme clusters stays within maxLen, working down a
 * ladder: whole paragraphs, then sentences joined with spaces, then comma clauses joined with ",
 * ", then words joined with spaces. A lower level runs only on a piece the level above found too
 * long; that piece reaches it as the `tooLong` callback of a Packer, which greedily fills one
 * chunk at a time into the caller's vector. Each regular expression is compiled once into a
 * function-local static, and if one fails to compile, its step returns the text unsplit.
 */
#include "toolkit/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"

#include <optional>
#include <stdexcept>

#include "platform/text/CharacterSet.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Regex.hpp"

namespace tessaphone {

namespace {

std::string trimmed(std::string_view text) {
    return platform::text::trimmingCharacters(text, platform::text::CharacterSet::whitespacesAndNewlines());
}

// Counts grapheme clusters, not bytes, so every length compared against maxLen is in user-visible
// characters.
int64_t length(std::string_view text) { return platform::text::characterCount(text); }

/// A compiled pattern, or nothing when it does not compile (the step then keeps the text whole).
std::optional<platform::text::Regex> compiled(std::string_view pattern) {
    try {
        return platform::text::Regex(pattern);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

/// The packing shared by the three levels: pieces join the current chunk with `separator` while the
/// joined length stays within `maxLen`; a piece that is itself too long goes to `tooLong` (when
/// given) after the current chunk is flushed.
class Packer {
public:
    // Only a view of the separator is kept, so it must outlive the Packer; the callers pass string
    // literals.
    Packer(int64_t maxLen, std::vector<std::string>& into, std::string_view separator)
        : maxLen_(maxLen), into_(into), separator_(separator), separatorLength_(length(separator)) {}

    // Example with maxLen 10 and separator " ": "abc" opens the chunk (length 3), and "defg" fits
    // because 3+1+4 = 8. "hij" would make 12, so "abc defg" is pushed and "hij" opens the next
    // chunk. With a null tooLong, an over-long piece is still added and ends up alone in its
    // chunk.
    void add(const std::string& piece, void (*tooLong)(std::string_view, int64_t, std::vector<std::string>&)) {
        const int64_t pieceLength = length(piece);
        if (tooLong != nullptr && pieceLength > maxLen_) {
            flush();
            tooLong(piece, maxLen_, into_);
            return;
        }
        if (current_.empty()) {
            current_ = piece;
            currentLength_ = pieceLength;
        } else if (currentLength_ + separatorLength_ + pieceLength <= maxLen_) {
            current_ += separator_;
            current_ += piece;
            currentLength_ += separatorLength_ + pieceLength;
        } else {
            // The chunk is full: it is emitted as it is and the piece opens the next one, so no
            // piece is ever split at this level.
            into_.push_back(current_);
            current_ = piece;
            currentLength_ = pieceLength;
        }
    }

    // Must be called after the last add, or the final chunk is lost. add also calls it before
    // handing an over-long piece down, which keeps the output in text order.
    void flush() {
        std::string rest = trimmed(current_);
        if (!rest.empty()) into_.push_back(std::move(rest));
        current_.clear();
        currentLength_ = 0;
    }

private:
    int64_t maxLen_;
    std::vector<std::string>& into_;
    std::string_view separator_;
    int64_t separatorLength_;
    std::string current_;
    int64_t currentLength_ = 0;
};

}  // namespace

// Empty or whitespace-only text yields no chunks. A paragraph within maxLen is emitted whole and
// never joined to a neighbour, so two short paragraphs give two chunks.
std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, int64_t maxLen) {
    std::vector<std::string> chunks;
    const std::string whole = trimmed(text);
    if (whole.empty()) return chunks;
    for (const auto& paragraph : splitParagraphs(whole)) {
        const std::string piece = trimmed(paragraph);
        if (piece.empty()) continue;
        if (length(piece) <= maxLen) {
            chunks.push_back(piece);
        } else {
            packSentences(piece, maxLen, chunks);
        }
    }
    return chunks;
}

std::vector<std::string> Supertonic3TextChunker::splitParagraphs(std::string_view text) {
    // [\s] is \s as a bracketed set, which ICU loops without a backtrack entry per character.
    static const auto pattern = compiled("\\n[\\s]*\\n");
    // If the pattern did not compile, the whole text counts as one paragraph.
    if (!pattern) return {std::string(text)};
    std::vector<std::string> pieces;
    size_t start = 0;
    for (const auto& match : pattern->matches(text)) {
        // A run such as three newlines is a single match, because [\s]* also takes newlines, so no
        // empty paragraph appears between them.
        pieces.emplace_back(text.substr(start, match.range.location - start));
        start = match.range.end();
    }
    if (start < text.size()) pieces.emplace_back(text.substr(start));
    // Only reached for empty text, which chunk never passes in.
    if (pieces.empty()) pieces.emplace_back(text);
    return pieces;
}

std::vector<std::string> Supertonic3TextChunker::splitSentences(std::string_view text) {
    static const auto pattern = compiled("([.!?])[\\s]+");
    if (!pattern) return {std::string(text)};
    static const auto spacesAndTabs = platform::text::CharacterSet::charactersIn(" \t");
    std::vector<std::string> sentences;
    size_t start = 0;
    for (const auto& match : pattern->matches(text)) {
        // candidate is the text from the last accepted break up to the mark, with the mark put
        // back, so the abbreviation test sees an ending such as "Dr.".
        const auto mark = match.group(text, 1);
        std::string candidate =
            platform::text::trimmingCharacters(text.substr(start, match.range.location - start), spacesAndTabs);
        if (mark) candidate += *mark;
        bool abbreviated = false;
        for (const auto abbreviation : abbreviations) {
            if (candidate.ends_with(abbreviation)) {
                abbreviated = true;
                break;
            }
        }
        // Skipping leaves start where it is, so the next sentence end takes this text in. In "Dr.
        // Smith came. He left." the match after "Dr." is skipped and the first sentence becomes
        // "Dr. Smith came. ".
        if (abbreviated) continue;
        // The sentence keeps its mark and the whitespace after it; packSentences trims that.
        sentences.emplace_back(text.substr(start, match.range.end() - start));
        start = match.range.end();
    }
    if (start < text.size()) sentences.emplace_back(text.substr(start));
    if (sentences.empty()) sentences.emplace_back(text);
    return sentences;
}

void Supertonic3TextChunker::packSentences(std::string_view text, int64_t maxLen, std::vector<std::string>& into) {
    Packer packer(maxLen, into, " ");
    for (const auto& sentence : splitSentences(text)) {
        const std::string piece = trimmed(sentence);
        // A sentence longer than maxLen goes to packCommas after the current chunk is flushed.
        if (!piece.empty()) packer.add(piece, &packCommas);
    }
    packer.flush();
}

void Supertonic3TextChunker::packCommas(std::string_view text, int64_t maxLen, std::vector<std::string>& into) {
    Packer packer(maxLen, into, ", ");
    size_t start = 0;
    // Each comma ends a piece, and the ", " separator puts commas back between pieces that share a
    // chunk. The comma at a chunk boundary is not kept, and empty pieces such as those from ",,"
    // are skipped.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        const std::string piece = trimmed(text.substr(start, end - start));
        if (!piece.empty()) packer.add(piece, &packWords);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    packer.flush();
}

void Supertonic3TextChunker::packWords(std::string_view text, int64_t maxLen, std::vector<std::string>& into) {
    Packer packer(maxLen, into, " ");
    for (const auto& word : platform::text::components(text, platform::text::CharacterSet::whitespacesAndNewlines())) {
        // There is no tooLong callback, so a word longer than maxLen becomes its own chunk instead
        // of being cut. With maxLen 0, every word is a separate chunk.
        if (!word.empty()) packer.add(word, nullptr);
    }
    packer.flush();
}

}  // namespace tessaphone
