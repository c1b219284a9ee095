// Text tools of the vocabulary rescorer: normalization, similarity, capitalization, word boundaries,
// lexical byte ranges and the normalized forms of terms.

#include <algorithm>
#include <array>
#include <unordered_set>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/GeneralCategory.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "toolkit/Shared/StringUtils.hpp"

namespace tessaphone {

namespace {

// Supports matching custom vocabulary terms against transcribed text. Tokens are checked for
// word-start prefixes. Text is reduced to lowercase letters, marks, numbers, apostrophes and
// hyphens. Similarity is one minus the edit distance divided by the longer length. Base words are
// placed back onto the exact bytes of the base text by a backtracking search that accepts only a
// unique placement, and each placed range is then trimmed of quotes and sentence punctuation. The
// normalized forms of a term combine its canonical text with the aliases of every term that shares
// its lowercased text, and they can be precomputed into a map that later lookups reuse.
constexpr std::string_view kWordBoundaryMarker = "\xE2\x96\x81";  // U+2581

// True only when the character decodes to exactly one scalar found in members, so a base letter
// followed by a combining mark never matches.
bool inSet(std::string_view character, std::u32string_view members) {
    const std::u32string scalars = platform::text::scalars(character);
    return scalars.size() == 1 && members.find(scalars[0]) != std::u32string_view::npos;
}

// Leading and trailing wrappers are stripped independently at each end of a range, so an unmatched
// quote is removed too.
constexpr std::u32string_view kLeadingQuotationWrappers = U"\"\u201C\u00AB\u2039\u300C\u300E";
constexpr std::u32string_view kTrailingQuotationWrappers = U"\"\u201D\u00BB\u203A\u300D\u300F";
constexpr std::u32string_view kTrailingSentencePunctuation = U".,;\u2026\u3002\u3001\uFF1B";
constexpr std::u32string_view kTechnicalPunctuation = U"#.@%&*/\\_-`'\u2019^";

bool isLetterOrNumber(std::string_view character) {
    return platform::text::isLetter(character) || platform::text::isNumber(character);
}

}  // namespace

// A token starts a new word when it begins with either the U+2581 marker or a plain space.
bool isWordBoundary(std::string_view token) {
    return token.starts_with(kWordBoundaryMarker) || token.starts_with(' ');
}

// Removes one prefix only: two markers followed by a letter keep one marker, and a token with
// neither prefix comes back unchanged.
std::string stripWordBoundaryPrefix(std::string_view token) {
    if (token.starts_with(kWordBoundaryMarker)) return std::string(token.substr(kWordBoundaryMarker.size()));
    if (token.starts_with(' ')) return std::string(token.substr(1));
    return std::string(token);
}

// Tabs, newlines and spaces collapse to a single space, and any other scalar is dropped without
// leaving a space: "Hello,  World!" becomes "hello world", while "rock,roll" becomes "rockroll".
std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    const std::u32string lowered = platform::text::scalars(platform::text::lowercased(text));
    std::u32string kept;
    kept.reserve(lowered.size());
    // Starting as true suppresses leading whitespace, and together with the check below it turns a
    // whitespace run into one space.
    bool lastWasSpace = true;
    for (const char32_t scalar : lowered) {
        const auto category = platform::text::scalar::generalCategory(scalar);
        if (platform::text::isLetterCategory(category) || platform::text::isMarkCategory(category) ||
            platform::text::isNumberCategory(category) || scalar == U'\'' || scalar == U'-') {
            kept.push_back(scalar);
            lastWasSpace = false;
        } else if (scalar == U'\t' || scalar == U'\n' || scalar == U' ') {
            if (!lastWasSpace) {
                kept.push_back(U' ');
                lastWasSpace = true;
            }
        }
    }
    // Trailing whitespace can leave one space here, and dropping it makes "a " and "a" normalize
    // alike.
    while (!kept.empty() && kept.back() == U' ')
        kept.pop_back();
    return platform::text::fromScalars(kept);
}

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// ASCII text without "\r\n" is one character per byte, so the distance can be taken on the bytes.
std::optional<float> asciiSimilarity(std::string_view a, std::string_view b) {
    // Any non-ASCII byte or carriage return sends the pair to the Unicode path in
    // stringSimilarity.
    if (!isAscii(a) || !isAscii(b) || a.find('\r') != std::string_view::npos ||
        b.find('\r') != std::string_view::npos)
        return std::nullopt;
    auto lower = [](std::string_view text) {
        std::string lowered(text);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lowered;
    };
    const std::string lowerA = lower(a);
    const std::string lowerB = lower(b);
    const size_t longer = std::max(lowerA.size(), lowerB.size());
    // Two empty strings count as identical rather than dividing by zero.
    if (longer == 0) return 1.0F;
    int64_t distance = 0;
    constexpr size_t kShort = 64;
    // A row needs lowerB.size() + 1 entries, which fits the 64-entry arrays only while lowerB is
    // shorter than 64 bytes, so longer inputs go to StringUtils.
    if (lowerB.size() < kShort) {
        // Two rows on the stack: the common case of words and terms.
        std::array<int64_t, kShort> previous{};
        std::array<int64_t, kShort> current{};
        for (size_t j = 0; j <= lowerB.size(); ++j)
            previous[j] = static_cast<int64_t>(j);
        // previous holds the distances for the first i-1 bytes of lowerA, current is filled for i,
        // and the swap leaves the newest row in previous.
        for (size_t i = 1; i <= lowerA.size(); ++i) {
            current[0] = static_cast<int64_t>(i);
            for (size_t j = 1; j <= lowerB.size(); ++j) {
                const int64_t substitution = previous[j - 1] + (lowerA[i - 1] == lowerB[j - 1] ? 0 : 1);
                current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            }
            std::swap(previous, current);
        }
        // After the final swap, the last entry of previous is the full edit distance.
        distance = previous[lowerB.size()];
    } else {
        distance =
            StringUtils::levenshteinDistance(std::span<const char>(lowerA), std::span<const char>(lowerB));
    }
    // For example, "Kitten" and "sitting" lower to "kitten" and "sitting", with distance 3 and
    // longer 7, so the similarity is 1 - 3/7 ≈ 0.571.
    return 1.0F - static_cast<float>(distance) / static_cast<float>(longer);
}

}  // namespace

// Without the byte fast path, text is lowercased by Unicode rules and the distance is divided by
// the longer length in characters from characterCount.
float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
    if (const auto ascii = asciiSimilarity(a, b)) return *ascii;
    const std::string lowerA = platform::text::lowercased(a);
    const std::string lowerB = platform::text::lowercased(b);
    const int64_t longer =
        std::max(platform::text::characterCount(lowerA), platform::text::characterCount(lowerB));
    if (longer == 0) return 1.0F;
    const int64_t distance = StringUtils::levenshteinDistance(lowerA, lowerB);
    return 1.0F - static_cast<float>(distance) / static_cast<float>(longer);
}

// Copies only an uppercase first character of original onto a lowercase first character of
// replacement. Original "Paris" with replacement "london" gives "London", while a replacement
// starting "3d" or an original "paris" leaves the replacement unchanged.
std::string VocabularyRescorer::preserveCapitalization(std::string_view original,
                                                       std::string_view replacement) {
    if (original.empty() || replacement.empty()) return std::string(replacement);
    // The first character is a whole grapheme, so a letter with combining marks is tested and
    // uppercased as one unit.
    const size_t originalFirst = platform::text::characterBoundaryAfter(original, 0);
    const size_t replacementFirst = platform::text::characterBoundaryAfter(replacement, 0);
    const std::string_view firstOriginal = original.substr(0, originalFirst);
    const std::string_view firstReplacement = replacement.substr(0, replacementFirst);
    if (!platform::text::isUppercase(firstOriginal) || !platform::text::isLowercase(firstReplacement))
        return std::string(replacement);
    return platform::text::uppercased(firstReplacement) + std::string(replacement.substr(replacementFirst));
}

// Accepts a letter or number, a single technical punctuation scalar, or a character made of math
// or currency symbols and marks that has at least one symbol. So "$" passes, while "!" and a lone
// combining mark do not.
bool VocabularyRescorer::isSafeLexicalBoundary(std::string_view character) {
    if (isLetterOrNumber(character)) return true;
    if (inSet(character, kTechnicalPunctuation)) return true;
    bool sawSymbol = false;
    for (const char32_t scalar : platform::text::scalars(character)) {
        const auto category = platform::text::scalar::generalCategory(scalar);
        if (platform::text::isMarkCategory(category)) continue;
        if (category == platform::text::GeneralCategory::mathSymbol ||
            category == platform::text::GeneralCategory::currencySymbol) {
            sawSymbol = true;
            continue;
        }
        return false;
    }
    return sawSymbol;
}

// Rejects empty, reversed or out-of-text ranges, trims leading quotes and trailing quotes or
// sentence punctuation, then requires both end characters to pass isSafeLexicalBoundary. For
// “Hello.” (3 + 5 + 1 + 3 = 12 bytes), the whole range becomes {3, 8}.
std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::lexicalUTF8Range(IndexRange range,
                                                                                   std::string_view text) {
    if (range.lowerBound < 0 || range.upperBound > static_cast<int64_t>(text.size()) ||
        range.upperBound <= range.lowerBound)
        return std::nullopt;
    auto lower = static_cast<size_t>(range.lowerBound);
    auto upper = static_cast<size_t>(range.upperBound);
    auto first = [&] {
        return text.substr(lower, platform::text::characterBoundaryAfter(text, lower) - lower);
    };
    auto last = [&] {
        // Clamping to lower keeps the last character inside the range.
        const size_t start = std::max(lower, platform::text::characterBoundaryBefore(text, upper));
        return text.substr(start, upper - start);
    };
    while (inSet(first(), kLeadingQuotationWrappers)) {
        lower = platform::text::characterBoundaryAfter(text, lower);
        if (lower >= upper) return std::nullopt;
    }
    while (true) {
        const std::string_view character = last();
        if (!inSet(character, kTrailingQuotationWrappers) && !inSet(character, kTrailingSentencePunctuation))
            break;
        upper -= character.size();
        if (upper <= lower) return std::nullopt;
    }
    if (!isSafeLexicalBoundary(first()) || !isSafeLexicalBoundary(last())) return std::nullopt;
    return IndexRange{static_cast<int64_t>(lower), static_cast<int64_t>(upper)};
}

namespace {

// Offsets 0 and text.size() always count and offsets past the end never do; any other offset is
// compared with the neighbouring platform character boundaries.
bool isCharacterBoundary(std::string_view text, size_t offset) {
    if (offset == 0 || offset == text.size()) return true;
    if (offset > text.size()) return false;
    return platform::text::characterBoundaryAfter(
               text, platform::text::characterBoundaryBefore(text, offset)) == offset ||
           platform::text::characterBoundaryBefore(text, offset) == offset;
}

}  // namespace

// Unlike lexicalUTF8Range this accepts an empty range, but both ends must fall on character
// boundaries so no grapheme is split.
std::optional<std::string> VocabularyRescorer::substring(std::string_view text, IndexRange utf8Range) {
    if (utf8Range.lowerBound < 0 || utf8Range.upperBound < utf8Range.lowerBound ||
        utf8Range.upperBound > static_cast<int64_t>(text.size()))
        return std::nullopt;
    const auto lower = static_cast<size_t>(utf8Range.lowerBound);
    const auto upper = static_cast<size_t>(utf8Range.upperBound);
    if (!isCharacterBoundary(text, lower) || !isCharacterBoundary(text, upper)) return std::nullopt;
    return std::string(text.substr(lower, upper - lower));
}

std::vector<std::optional<VocabularyRescorer::IndexRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    std::string_view baseText, const std::vector<std::string>& baseWords) {
    using Ranges = std::vector<std::optional<IndexRange>>;
    if (baseWords.empty()) return {};
    // An empty word, no placement or more than one placement all return this all-nullopt vector,
    // sized like baseWords.
    const Ranges none(baseWords.size());
    if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& w) { return w.empty(); }))
        return none;

    // Character boundaries of the text, and for each boundary the first boundary at or after it that starts
    // a letter or number.
    std::vector<size_t> bounds;
    // Every character start is recorded, then the text end, so bounds is strictly increasing and
    // boundary marks each valid place for a word to end.
    for (size_t offset = 0; offset < baseText.size();
         offset = platform::text::characterBoundaryAfter(baseText, offset))
        bounds.push_back(offset);
    bounds.push_back(baseText.size());
    std::vector<bool> boundary(baseText.size() + 1, false);
    for (const size_t b : bounds)
        boundary[b] = true;
    std::vector<size_t> nextLexical(baseText.size() + 1, baseText.size());
    // Filled backwards so each entry can reuse the next one; offsets with no later letter or
    // number keep baseText.size().
    for (size_t i = bounds.size() - 1; i-- > 0;) {
        const std::string_view character = baseText.substr(bounds[i], bounds[i + 1] - bounds[i]);
        nextLexical[bounds[i]] = isLetterOrNumber(character) ? bounds[i] : nextLexical[bounds[i + 1]];
    }
    auto after = [&](size_t p) { return platform::text::characterBoundaryAfter(baseText, p); };

    // A state is the index of the next word to place and the byte offset where the previous word
    // ended.
    struct State {
        size_t wordIndex;
        size_t cursor;
        bool operator==(const State&) const = default;
    };
    struct StateHash {
        size_t operator()(const State& s) const { return s.wordIndex * 1000003U ^ s.cursor; }
    };
    // A frame tries start offsets from next up to and including limit, the first letter or number
    // at or after its cursor, so a word may skip spaces and punctuation but never a letter or
    // number. alignmentsAtEntry shows whether anything beneath the frame succeeded.
    struct Frame {
        State state;
        size_t limit;
        std::optional<size_t> next;
        int64_t alignmentsAtEntry;
    };
    // States from which no complete alignment was found; reaching one again by another path is
    // skipped.
    std::unordered_set<State, StateHash> dead;
    std::vector<Frame> stack{Frame{State{0, 0}, nextLexical[0], size_t{0}, 0}};
    std::vector<IndexRange> placed;
    std::vector<IndexRange> firstAlignment;
    int64_t alignments = 0;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // A full placement counts only if no letter or number follows the last word, which is when
        // its limit equals the text size. A second placement ends the search because the result is
        // already ambiguous.
        if (frame.state.wordIndex == baseWords.size()) {
            if (frame.limit == baseText.size()) {
                ++alignments;
                if (alignments == 1)
                    firstAlignment = placed;
                else
                    break;
            }
            stack.pop_back();
            // Each non-root frame pushed one range, so popping it removes that range, while the
            // root pushed none.
            if (!placed.empty()) placed.pop_back();
            continue;
        }
        if (!frame.next || *frame.next >= baseText.size()) {
            if (alignments == frame.alignmentsAtEntry) dead.insert(frame.state);
            stack.pop_back();
            if (!placed.empty()) placed.pop_back();
            continue;
        }
        const size_t p = *frame.next;
        // The cursor moves before the candidate is tried, so the frame resumes at the next
        // character after a failure or after its subtree returns.
        frame.next = p < frame.limit ? std::optional<size_t>(after(p)) : std::nullopt;
        const std::string& word = baseWords[frame.state.wordIndex];
        // The byte match must end on a character boundary, so "e" cannot match just the start of
        // an e followed by a combining accent.
        if (p + word.size() > baseText.size() || baseText.compare(p, word.size(), word) != 0 ||
            !boundary[p + word.size()])
            continue;
        const size_t end = p + word.size();
        const State state{frame.state.wordIndex + 1, end};
        if (dead.contains(state)) continue;
        placed.push_back(IndexRange{static_cast<int64_t>(p), static_cast<int64_t>(end)});
        stack.push_back(Frame{state, nextLexical[end], end, alignments});
    }
    // Each range of the unique placement is still trimmed, and a single word can come back
    // nullopt.
    if (alignments != 1) return none;
    Ranges ranges;
    ranges.reserve(firstAlignment.size());
    for (const IndexRange& range : firstAlignment)
        ranges.push_back(lexicalUTF8Range(range, baseText));
    return ranges;
}

// The canonical term comes first with no alias, and each alias keeps its original text. Empty or
// already-seen normalized texts are dropped, so an alias that normalizes like the term adds
// nothing. wordCount counts space-separated parts, for example 2 for "new york".
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    std::string_view canonicalTerm, const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view text, std::optional<std::string> alias) {
        std::string normalized = normalizeForSimilarity(text);
        if (normalized.empty() || !seen.insert(normalized).second) return;
        const auto wordCount = static_cast<int64_t>(StringUtils::splitOnSpaces(normalized).size());
        forms.push_back(NormalizedForm{std::move(normalized), wordCount, std::move(alias)});
    };
    add(canonicalTerm, std::nullopt);
    for (const std::string& alias : aliases)
        add(alias, alias);
    return forms;
}

namespace {

// A term without an aliases list counts as having none.
std::vector<std::string> aliasesOf(const CustomVocabularyTerm& term) {
    return term.aliases.value_or(std::vector<std::string>{});
}

}  // namespace

std::map<VocabularyRescorer::TermFormKey, std::vector<VocabularyRescorer::NormalizedForm>>
VocabularyRescorer::prepareNormalizedForms(const CustomVocabularyContext& vocabulary) {
    // The first pass pools, in vocabulary order, the aliases of all terms that share a lowercased
    // text.
    std::map<std::string, std::vector<std::string>> gathered;
    for (const auto& term : vocabulary.terms) {
        auto& list = gathered[term.textLowercased];
        const auto aliases = aliasesOf(term);
        list.insert(list.end(), aliases.begin(), aliases.end());
    }
    std::map<TermFormKey, std::vector<NormalizedForm>> forms;
    for (const auto& term : vocabulary.terms) {
        // The pooled list already includes this term's own aliases, and appending them again only
        // adds duplicates that normalizedForms drops.
        std::vector<std::string> aliases = gathered[term.textLowercased];
        const auto own = aliasesOf(term);
        aliases.insert(aliases.end(), own.begin(), own.end());
        // Keyed by exact text and own aliases, so terms differing only in case get separate
        // entries built from the same pooled aliases.
        forms[TermFormKey{term.text, own}] = normalizedForms(term.text, aliases);
    }
    return forms;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term) const {
    // Uses the precomputed map when it is filled and holds this term. Otherwise it builds the
    // pooled alias list from the vocabulary member in the same way prepareNormalizedForms does.
    if (!normalizedTermForms.empty()) {
        const auto found = normalizedTermForms.find(TermFormKey{term.text, aliasesOf(term)});
        if (found != normalizedTermForms.end()) return found->second;
    }
    std::vector<std::string> aliases;
    for (const auto& other : vocabulary.terms) {
        if (other.textLowercased != term.textLowercased) continue;
        const auto otherAliases = aliasesOf(other);
        aliases.insert(aliases.end(), otherAliases.begin(), otherAliases.end());
    }
    const auto own = aliasesOf(term);
    aliases.insert(aliases.end(), own.begin(), own.end());
    return normalizedForms(term.text, aliases);
}

}  // namespace tessaphone
