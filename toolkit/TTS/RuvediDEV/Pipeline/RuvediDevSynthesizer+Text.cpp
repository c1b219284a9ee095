// Text cleanup, normalisation and chunking of the Pocket engine.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Graphemes.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevConstants.hpp"

namespace tessaphone {

namespace {

using TextChunk = RuvediDevSynthesizer::TextChunk;
namespace text = platform::text;

// Strips only ASCII spaces and tabs from both ends. Other whitespace, such as newlines, is left in
// place, which is enough for text that has already been through cleanCharacters.
std::string trimSpacesAndTabs(std::string_view value) {
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && (value[begin] == ' ' || value[begin] == '\t')) ++begin;
    while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t')) --end;
    return std::string(value.substr(begin, end - begin));
}

/// The pieces between single spaces, empty pieces left out.
std::vector<std::string> spaceSeparated(std::string_view value) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Using `<=` lets a value that ends in a space run one more pass, which finds an empty tail
    // and drops it. For example, "a  b " gives ["a", "b"]; an empty value gives no pieces.
    while (start <= value.size()) {
        const auto end = value.find(' ', start);
        const auto piece = value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& words) {
    std::string result;
    for (const auto& word : words) {
        if (!result.empty()) result += ' ';
        result += word;
    }
    return result;
}

std::string replaceAll(std::string value, std::string_view from, std::string_view to) {
    // The next search starts after the inserted text, so a replacement that contains `from` is not
    // replaced again. Replacing "'" with "''" in "a'b" gives "a''b" rather than looping.
    for (std::size_t at = value.find(from); at != std::string::npos; at = value.find(from, at + to.size())) {
        value.replace(at, from.size(), to);
    }
    return value;
}

/// Trims, straightens typographic quotes (and, in French, guillemets and narrow spaces) and folds
/// every whitespace run into one space.
std::string cleanCharacters(std::string_view input, RuvediDevLanguage language) {
    // Trimming happens before the quote and space replacements, so whitespace runs are folded only
    // after every replacement has turned into a plain space.
    std::string value = text::trimmingCharacters(input, text::CharacterSet::whitespacesAndNewlines());
    value = replaceAll(std::move(value), "\u2018", "'");
    value = replaceAll(std::move(value), "\u2019", "'");
    value = replaceAll(std::move(value), "\u201C", "\"");
    value = replaceAll(std::move(value), "\u201D", "\"");
    if (language == RuvediDevLanguage::french24L) {
        value = replaceAll(std::move(value), "\u00AB", "\"");
        value = replaceAll(std::move(value), "\u00BB", "\"");
        value = replaceAll(std::move(value), "\u00A0", " ");
        value = replaceAll(std::move(value), "\u202F", " ");
    }
    std::string folded;
    bool inRun = false;
    // The loop walks whole characters, not bytes, so multi-byte characters are copied intact. Any
    // run of whitespace, such as "a \t\n b", becomes one space: "a b".
    for (const auto character : text::characters(value)) {
        if (text::isWhitespace(character)) {
            if (!inRun) folded += ' ';
            inRun = true;
        } else {
            folded += character;
            inRun = false;
        }
    }
    return folded;
}

// An empty text counts as zero tokens without calling the tokenizer.
int64_t tokenCount(const SentencePieceTokenizer& tokenizer, const std::string& value) {
    return value.empty() ? 0 : static_cast<int64_t>(tokenizer.encode(value).size());
}

/// The chunk limits every splitting step checks against.
struct Limits {
    const SentencePieceTokenizer& tokenizer;
    int64_t maxTokens;
    // When absent, fits checks only the token limit and skips the cache-room test.
    std::optional<int64_t> voiceCachePosition;
    RuvediDevLanguage language;
    int64_t cacheLen;

    // Measures the candidate as it will be synthesised: normalised, then tokenised. It must also
    // fit the cache. Example: voice at position 100, 20 tokens, 4 words gives 100 + 20 + ceil((4 ×
    // 0.5 + 2) × 12.5) = 170, which fits when cacheLen is 512 or more. By default a candidate is
    // measured as a sentence start, with its added full stop and any short-text padding.
    bool fits(const std::string& candidate, bool isMidSentence = false) const {
        const auto normalized = RuvediDevSynthesizer::normalizeText(candidate, isMidSentence, language).text;
        const auto tokens = tokenCount(tokenizer, normalized);
        if (tokens > maxTokens) return false;
        if (!voiceCachePosition) return true;
        return *voiceCachePosition + tokens + RuvediDevSynthesizer::estimateRequiredCacheFrames(normalized) <= cacheLen;
    }
};

// Packs words greedily into pieces that fit. A value of fewer than two words is returned whole
// even if it is too long.
std::vector<std::string> splitAtWordBoundaries(const std::string& value, const Limits& limits) {
    const auto words = spaceSeparated(value);
    if (words.size() < 2) return {value};
    std::vector<std::vector<std::string>> pieces;
    std::vector<std::string> current;
    for (const auto& word : words) {
        auto candidate = current;
        candidate.push_back(word);
        if (limits.fits(joined(candidate))) {
            current = std::move(candidate);
        } else if (!current.empty()) {
            pieces.push_back(std::move(current));
            current = {word};
        } else {
            current.push_back(word);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    // A lone last word takes the word before it along when both pieces still fit.
    if (pieces.size() > 1 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() >= 2) {
        auto earlier = pieces[pieces.size() - 2];
        auto last = pieces.back();
        last.insert(last.begin(), earlier.back());
        earlier.pop_back();
        if (limits.fits(joined(earlier)) && limits.fits(joined(last))) {
            pieces[pieces.size() - 2] = std::move(earlier);
            pieces.back() = std::move(last);
        }
    }
    std::vector<std::string> result;
    for (const auto& piece : pieces) result.push_back(joined(piece));
    return result;
}

// Packs clauses into pieces that fit, in order. A clause too long by itself is split at words, and
// that closes the current piece.
std::vector<std::string> splitOversizedSentence(const std::string& sentence, const Limits& limits) {
    std::vector<std::string> emitted;
    std::string current;
    for (const auto& clause : RuvediDevSynthesizer::splitAtClauseBoundaries(sentence)) {
        const std::string candidate = current.empty() ? clause : current + " " + clause;
        if (limits.fits(candidate)) {
            current = candidate;
            continue;
        }
        if (!current.empty()) emitted.push_back(current);
        if (limits.fits(clause)) {
            current = clause;
        } else {
            for (auto& piece : splitAtWordBoundaries(clause, limits)) emitted.push_back(std::move(piece));
            current.clear();
        }
    }
    if (!current.empty()) emitted.push_back(current);
    // When the sentence yields no clauses, the sentence itself is returned, so callers always get
    // at least one piece.
    if (emitted.empty()) emitted.push_back(sentence);
    return emitted;
}

/// The pieces of `value` cut after every character at which `endsPiece(characters, index, piece so
/// far)` holds, each trimmed of spaces and tabs; empty pieces are dropped, the rest after the last cut
/// is the last piece.
template <class EndsPiece>
std::vector<std::string> cutAfter(std::string_view value, EndsPiece endsPiece) {
    std::vector<std::string> pieces;
    std::string current;
    // Each piece keeps the character that ended it, so punctuation stays at the end of its piece.
    auto close = [&] {
        auto trimmed = trimSpacesAndTabs(current);
        if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
        current.clear();
    };
    // The predicate gets the whole character list and an index, so it can look at the next
    // character.
    const auto characters = text::characters(value);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        current += characters[i];
        if (endsPiece(characters, i, current)) close();
    }
    close();
    return pieces;
}

}  // namespace

const std::set<std::string>& RuvediDevSynthesizer::abbreviations() {
    // A function-local static: the set is built on the first call and shared after that.
    static const std::set<std::string> words = {
        "dr",  "mr",  "mrs", "ms",  "prof", "sr",  "jr",  "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt", "capt", "lt",  "col", "maj", "cmdr", "adm", "rev", "sen", "rep"};
    return words;
}

const std::set<std::string>& RuvediDevSynthesizer::frenchAbbreviations() {
    static const std::set<std::string> words = {
        "m",  "mm", "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",  "prs", "me",
        "mes", "st", "ste", "sts", "stes", "etc", "cf", "ibid", "op", "cit", "ndlr", "nb", "p", "pp",
        "vol", "chap", "tome", "fig", "av", "bd", "bld", "rte", "no", "nos"};
    return words;
}

// Example for a sentence start: "  hello world,  " becomes "Hello world." and, if its two words
// fall below shortTextWordThreshold, it gets eight leading spaces and shortTextPadFrames.
// Mid-sentence text is only cleaned and is never padded.
RuvediDevSynthesizer::NormalizedText RuvediDevSynthesizer::normalizeText(std::string_view input, bool isMidSentence,
                                                                         RuvediDevLanguage language) {
    std::string value = cleanCharacters(input, language);
    if (!isMidSentence) {
        while (!value.empty() && (value.back() == ',' || value.back() == ';' || value.back() == ':')) value.pop_back();
        value = trimSpacesAndTabs(value);
        const auto characters = text::characters(value);
        if (!characters.empty() && text::isLetter(characters.front())) {
            // Only the first character is uppercased, and the rest of the string resumes after
            // that character's byte length.
            value = text::uppercased(characters.front()) + value.substr(characters.front().size());
        }
        if (!value.empty() && value.back() != '.' && value.back() != '!' && value.back() != '?') value += '.';
    }
    // The count comes from the unpadded value, after any full stop has been added.
    const auto words = static_cast<int64_t>(spaceSeparated(value).size());
    if (!isMidSentence && words < RuvediDevConstants::shortTextWordThreshold) {
        return {"        " + value, RuvediDevConstants::shortTextPadFrames};
    }
    return {value, RuvediDevConstants::longTextExtraFrames};
}

int64_t RuvediDevSynthesizer::estimateRequiredCacheFrames(std::string_view value) {
    const auto words = text::components(value, text::CharacterSet::whitespacesAndNewlines());
    const auto count = std::count_if(words.begin(), words.end(), [](const std::string& w) { return !w.empty(); });
    // Example: 4 words gives ceil((2 + 2) × 12.5) = 50; an empty text gives 25.
    const double frames = std::ceil((static_cast<double>(count) * 0.5 + 2.0) * 12.5);
    return std::max<int64_t>(1, static_cast<int64_t>(frames));
}

int64_t RuvediDevSynthesizer::effectiveMaxTokensPerChunk(int64_t requested, int64_t voiceCachePosition,
                                                         int64_t cacheLen) {
    if (requested < 1) throw RuvediDEVError::processingFailed("RuvediDEV maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0) {
        throw RuvediDEVError::processingFailed("RuvediDEV voice cache position cannot be negative");
    }
    // One position is held back. Example: cacheLen 512, position 300, requested 400 gives 211;
    // position 511 leaves 0 and throws.
    const int64_t available = cacheLen - voiceCachePosition - 1;
    if (available > 0) return std::min(available, requested);
    throw RuvediDEVError::processingFailed("RuvediDEV voice conditioning uses " + std::to_string(voiceCachePosition) +
                                           " of " + std::to_string(cacheLen) +
                                           " cache positions, leaving too little room for generation");
}

int64_t RuvediDevSynthesizer::voiceCachePosition(const RuvediDevVoiceData& voice) {
    // With a snapshot, the largest layer offset is used, or cacheSeqLen when it has no layers.
    // Otherwise it is one past the prompt length, or 0 for no prompt.
    if (voice.cacheSnapshot) {
        if (voice.cacheSnapshot->layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
        int64_t largest = voice.cacheSnapshot->layers.front().offset;
        for (const auto& layer : voice.cacheSnapshot->layers) largest = std::max(largest, layer.offset);
        return largest;
    }
    return voice.promptLength <= 0 ? 0 : voice.promptLength + 1;
}

std::vector<std::string> RuvediDevSynthesizer::splitSentences(std::string_view value, RuvediDevLanguage language) {
    const auto& known = language == RuvediDevLanguage::french24L ? frenchAbbreviations() : abbreviations();
    // "!" and "?" always end a sentence. A "." ends one unless the word before it is a known
    // abbreviation (compared in lowercase), a single capital letter such as an initial, or the
    // next character is a digit. So "Dr. Lee paid 3.5 each." stays whole.
    return cutAfter(value, [&](const std::vector<std::string_view>& characters, std::size_t i,
                               const std::string& current) {
        const auto character = characters[i];
        if (character == "!" || character == "?") return true;
        if (character != ".") return false;
        std::string before = trimSpacesAndTabs(current);
        // `current` ends with the "." just appended, and trimming removes only spaces and tabs, so
        // this drops exactly that full stop.
        before.pop_back();  // the full stop
        const auto pieces = spaceSeparated(before);
        const std::string lastWord = pieces.empty() ? before : pieces.back();
        if (known.contains(text::lowercased(lastWord))) return false;
        const auto wordCharacters = text::characters(lastWord);
        if (wordCharacters.size() == 1 && text::isUppercase(wordCharacters.front())) return false;
        return !(i + 1 < characters.size() && text::isNumber(characters[i + 1]));
    });
}

std::vector<std::string> RuvediDevSynthesizer::splitAtClauseBoundaries(std::string_view value) {
    return cutAfter(value, [](const std::vector<std::string_view>& characters, std::size_t i, const std::string&) {
        const auto character = characters[i];
        if (character == ";" || character == ":") return true;
        if (character != ",") return false;
        // A comma between two digits, as in "1,000", is not a clause boundary.
        const bool between = i > 0 && i + 1 < characters.size() && text::isNumber(characters[i - 1]) &&
                             text::isNumber(characters[i + 1]);
        return !between;
    });
}

std::vector<RuvediDevSynthesizer::TextChunk> RuvediDevSynthesizer::chunkTextWithMetadata(
    std::string_view input, const SentencePieceTokenizer& tokenizer, int64_t maxTokens,
    std::optional<int64_t> preferredMaxTokens, std::optional<int64_t> voiceCachePosition, RuvediDevLanguage language,
    int64_t cacheLen) {
    // Packing aims for the smaller of the preferred and the hard limit, while each single item is
    // held only to maxTokens.
    const int64_t packLimit = preferredMaxTokens && *preferredMaxTokens < maxTokens ? *preferredMaxTokens : maxTokens;
    const Limits limits{tokenizer, maxTokens, voiceCachePosition, language, cacheLen};
    const std::string cleaned = cleanCharacters(input, language);
    // Text that fits whole is returned as one sentence-start chunk without any splitting.
    if (tokenCount(tokenizer, cleaned) <= packLimit && limits.fits(cleaned)) return {{cleaned, false}};

    std::vector<TextChunk> items;
    for (const auto& sentence : splitSentences(cleaned, language)) {
        if (limits.fits(sentence)) {
            items.push_back({sentence, false});
            continue;
        }
        const auto pieces = splitOversizedSentence(sentence, limits);
        // Only the first piece of a split sentence starts a sentence; the later pieces are marked
        // as continuing it.
        for (std::size_t i = 0; i < pieces.size(); ++i) items.push_back({pieces[i], i > 0});
    }
    // This happens, for example, when the cleaned text is empty or holds only spaces and tabs. It
    // keeps the result non-empty.
    if (items.empty()) return {{cleaned, false}};

    std::vector<TextChunk> chunks;
    TextChunk current = items.front();
    for (std::size_t i = 1; i < items.size(); ++i) {
        const auto& item = items[i];
        // Items are never merged across a change of the mid-sentence flag. A run of continuation
        // pieces therefore stays apart from whole sentences, and the next sentence always starts a
        // new chunk.
        if (item.isMidSentence != current.isMidSentence) {
            chunks.push_back(std::move(current));
            current = item;
            continue;
        }
        const std::string candidate = current.text + " " + item.text;
        // A merged chunk is checked in its own mode: a mid-sentence merge is measured without the
        // added full stop or padding.
        if (tokenCount(tokenizer, candidate) <= packLimit && limits.fits(candidate, current.isMidSentence)) {
            current.text = candidate;
        } else {
            chunks.push_back(std::move(current));
            current = item;
        }
    }
    chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace tessaphone
