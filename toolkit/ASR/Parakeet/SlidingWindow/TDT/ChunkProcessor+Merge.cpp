/*
 * Joins the token streams of two overlapping decode windows into one stream, then cleans up that
 * joined stream. mergeChunks collects the tokens of both streams that fall near their time
 * overlap. It pairs them by the longest run of matching tokens, or else by a common subsequence,
 * and passes the pairs to mergeUsingMatches. When too few tokens overlap or nothing matches,
 * midpointCut splits both streams at the middle of the overlap instead. The splice-safe and
 * case-variant id sets built from the vocabulary decide where cuts may fall and which tokens count
 * as equal. collapseSeamWordDuplicates and enforceMonotonicTimestamps work on a merged stream,
 * dropping case-variant repeats of a word and making timestamps non-decreasing.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "toolkit/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "toolkit/Shared/ASRConstants.hpp"

namespace tessaphone {

namespace {

using SpliceSafeIds = ChunkProcessor::SpliceSafeIds;
using Tokens = std::vector<DecodedToken>;

// Each token's time span is taken as exactly one encoder frame from its timestamp, so token starts
// and overlap bounds are all counted in these frames.
constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;

/// Pairs of positions in the two overlap lists, ascending in both.
using Pairs = std::vector<std::pair<size_t, size_t>>;

/// A token of an overlap region with its position in its whole stream and its
/// time span (one frame, whatever its duration).
struct IndexedToken {
    size_t index = 0;
    DecodedToken token;
    double start = 0;
    double end = 0;
};

double startSeconds(const DecodedToken& token) {
    return static_cast<double>(token.timestamp) * frameSeconds;
}

/// Whether a piece begins with the word mark "▁" or a blank.
bool beginsWord(std::string_view piece) {
    return piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ');
}

/// The piece without its leading word mark, if any.
std::string_view withoutWordMark(std::string_view piece) {
    if (piece.starts_with(ASRConstants::sentencePieceWordBoundary)) {
        return piece.substr(ASRConstants::sentencePieceWordBoundary.size());
    }
    if (piece.starts_with(' ')) return piece.substr(1);
    return piece;
}

// A token counts as a word start, or a punctuation piece, exactly when its id is in the
// splice-safe set built by spliceSafeTokenIds.
bool isMember(const SpliceSafeIds& safe, const DecodedToken& token) {
    return safe.contains(token.token);
}

// Appends tokens[from..]. A from at or past the end appends nothing, so callers may pass one past
// the last index.
void append(Tokens& output, const Tokens& tokens, size_t from) {
    if (from < tokens.size())
        output.insert(output.end(), tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.end());
}

/// Scanning from `position` down to 0, the first token that starts a word.
std::optional<size_t> wordInitialIndex(const Tokens& tokens, size_t position, const SpliceSafeIds& safe) {
    // i starts at min(position + 1, size) and is decremented before use. The first index checked
    // is therefore position, or the last token when position is out of range; for example,
    // position 4 in 3 tokens checks 2, 1, 0.
    for (size_t i = std::min(position + 1, tokens.size()); i-- > 0;) {
        if (isMember(safe, tokens[i])) return i;
    }
    return std::nullopt;
}

/// Removes the stream's last word (from its last word start to the end); false
/// and unchanged when the stream holds no word start.
bool popSeamWord(Tokens& tokens, const SpliceSafeIds& safe) {
    const auto start = tokens.empty() ? std::nullopt : wordInitialIndex(tokens, tokens.size() - 1, safe);
    if (!start) return false;
    // Truncating at the word start drops that word and everything after it; a word start at index
    // 0 empties the stream.
    tokens.resize(*start);
    return true;
}

/// Joins the streams at the given pairs of overlap positions. The output is
/// built in place on `left`'s head (the tokens before the first pair).
Tokens mergeUsingMatches(const Pairs& matches, const std::vector<IndexedToken>& overlapLeft,
                         const std::vector<IndexedToken>& overlapRight, Tokens left, const Tokens& right,
                         const SpliceSafeIds* safe, const std::optional<ChunkProcessor::SeamWindows>& seam) {
    // First resolves each pair to whole-stream indices and builds its output token. That token is
    // the left token, whose timing is taken from the right token when seam windows are given,
    // except in the case tested below.
    const size_t count = matches.size();
    std::vector<size_t> leftIndex(count);
    std::vector<size_t> rightIndex(count);
    Tokens matched(count);
    for (size_t k = 0; k < count; ++k) {
        leftIndex[k] = overlapLeft[matches[k].first].index;
        rightIndex[k] = overlapRight[matches[k].second].index;
        const DecodedToken& leftToken = left[leftIndex[k]];
        const DecodedToken& rightToken = right[rightIndex[k]];
        matched[k] = leftToken;
        if (seam) {
            // Keep the left timing only for a right token at the very start of its
            // window (under 6 frames deep) that lies at least as deep inside the left one.
            const int64_t depthInRight = rightToken.timestamp - seam->right.decodeStart;
            // Example: right decodeStart 100 with the token at 103 gives depth 3, and left end 110
            // with the token at 104 gives depth 6, so the left timing stays. A right token at 108,
            // depth 8, supplies its own timestamp and duration.
            const int64_t depthInLeft = seam->left.end - leftToken.timestamp;
            if (!(depthInRight <= 5 && depthInLeft >= depthInRight)) {
                matched[k].timestamp = rightToken.timestamp;
                matched[k].duration = rightToken.duration;
            }
        }
    }

    // Left tokens before the first matched left token are kept as they are. The rest are copied to
    // leftRest because left is then moved into output and cut back to that head.
    const size_t head = leftIndex[0];
    const Tokens leftRest(left.begin() + static_cast<std::ptrdiff_t>(head), left.end());
    // Maps a whole-stream left index into leftRest; valid only for indices at or after head.
    auto leftAt = [&](size_t index) -> const DecodedToken& { return leftRest[index - head]; };
    Tokens output = std::move(left);
    output.resize(head);

    for (size_t k = 0; k < count; ++k) {
        output.push_back(matched[k]);
        if (k + 1 == count) break;
        const size_t leftBegin = leftIndex[k] + 1;
        // The max keeps a range from running backwards, so an empty gap gives begin equal to end.
        const size_t leftEnd = std::max(leftBegin, leftIndex[k + 1]);
        const size_t rightBegin = rightIndex[k] + 1;
        const size_t rightEnd = std::max(rightBegin, rightIndex[k + 1]);
        // Between two matched tokens, the side holding more unmatched tokens fills the gap, and
        // ties go to left; for example, 2 left tokens against 1 right token takes the two left
        // ones.
        const bool useLeft = leftEnd - leftBegin >= rightEnd - rightBegin;
        // Left gap tokens move by as much as the matched token's timestamp moved when it took
        // right timing. Right tokens already carry right timing, so their shift is 0.
        const int64_t shift = useLeft ? matched[k].timestamp - leftAt(leftIndex[k]).timestamp : 0;
        const size_t begin = useLeft ? leftBegin : rightBegin;
        const size_t end = useLeft ? leftEnd : rightEnd;
        for (size_t i = begin; i < end; ++i) {
            DecodedToken token = useLeft ? leftAt(i) : right[i];
            if (seam) {
                // With seam windows, each gap token is shifted and then clamped to at least the
                // earlier matched timestamp and at most the later one. Without seam windows,
                // timestamps are left untouched, including the shift.
                token.timestamp = std::min(std::max(token.timestamp + shift, matched[k].timestamp),
                                           matched[k + 1].timestamp);
            }
            output.push_back(token);
        }
    }

    const size_t last = rightIndex[count - 1];
    const size_t next = last + 1;
    // Nothing in right follows the last match, so the left tokens after it are dropped as well.
    if (next >= right.size()) return output;
    // Without splice-safe ids, or when the right tail starts a new word, the tail is appended as
    // it is.
    if (safe == nullptr || isMember(*safe, right[next])) {
        append(output, right, next);
        return output;
    }
    // The right tail begins inside a word: take the word holding the last matched
    // token whole from the right stream, in place of the output's last word.
    if (const auto wordStart = wordInitialIndex(right, last, *safe);
        wordStart && popSeamWord(output, *safe)) {
        append(output, right, *wordStart);
        return output;
    }
    // Otherwise finish the left word and resume the right at its next word start.
    for (size_t i = leftIndex[count - 1] + 1; i < head + leftRest.size() && !isMember(*safe, leftAt(i));
         ++i) {
        output.push_back(leftAt(i));
    }
    // If right has no later word start, its whole tail from next is still appended, after the
    // completed left word.
    size_t resume = next;
    while (resume < right.size() && !isMember(*safe, right[resume]))
        ++resume;
    append(output, right, resume < right.size() ? resume : next);
    return output;
}

/// Cuts both streams at the midpoint of their overlap, moved forward to word
/// starts when the splice-safe ids are known.
Tokens midpointCut(Tokens left, const Tokens& right, double leftEnd, double rightStart,
                   const SpliceSafeIds* safe) {
    // Example: leftEnd 10.0 s and rightStart 9.0 s give mid 9.5 s. Each stream is cut at its first
    // token starting at or after 9.5 s: left keeps what lies before its cut, and right supplies
    // what follows its cut.
    const double mid = (leftEnd + rightStart) / 2;
    auto firstAtOrAfterMid = [mid](const Tokens& tokens) {
        const auto found = std::find_if(tokens.begin(), tokens.end(), [mid](const DecodedToken& token) {
            return startSeconds(token) >= mid;
        });
        return static_cast<size_t>(found - tokens.begin());
    };
    size_t cutLeft = firstAtOrAfterMid(left);
    size_t cutRight = firstAtOrAfterMid(right);
    if (safe != nullptr) {
        // The left cut moves forward only when it falls strictly inside the stream, so the word it
        // lands in is kept whole; the cut may reach the end of left.
        if (cutLeft > 0 && cutLeft < left.size()) {
            while (cutLeft < left.size() && !isMember(*safe, left[cutLeft]))
                ++cutLeft;
        }
        size_t wordStart = cutRight;
        while (wordStart < right.size() && !isMember(*safe, right[wordStart]))
            ++wordStart;
        // The right cut moves to the next word start only if one exists; otherwise the midpoint
        // cut stands.
        if (wordStart < right.size()) cutRight = wordStart;
    }
    left.resize(cutLeft);
    append(left, right, cutRight);
    return left;
}

}  // namespace

// Collects the ids whose piece begins with the word mark or a blank, or consists only of
// punctuation and symbol scalars; these are the places where streams may be cut or joined. Empty
// pieces never qualify, and an empty vocabulary gives nullopt rather than an empty set.
std::optional<ChunkProcessor::SpliceSafeIds> ChunkProcessor::spliceSafeTokenIds(
    const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    static const platform::text::CharacterSet punctuationOrSymbols =
        platform::text::CharacterSet::punctuationCharacters().unionWith(
            platform::text::CharacterSet::symbols());
    SpliceSafeIds ids;
    for (const auto& [id, piece] : vocabulary) {
        if (piece.empty()) continue;
        bool safe = beginsWord(piece);
        if (!safe) {
            safe = true;
            // Decodes one scalar at a time and stops at the first one that is neither punctuation
            // nor a symbol.
            for (size_t offset = 0; offset < piece.size() && safe;) {
                const auto scalar = platform::text::decodeScalar(piece, offset);
                safe = punctuationOrSymbols.contains(scalar.scalar);
                offset += scalar.length;
            }
        }
        if (safe) ids.insert(id);
    }
    return ids;
}

// Maps every id whose lowercased piece is shared with another id to one canonical id for that
// group, so mergeChunks can treat case variants as one token. The canonical id is the lowest id
// whose piece is already lowercase, or else the group's lowest id; for example, The (5), the (9)
// and THE (12) all map to 9. Returns nullopt for an empty vocabulary or when no lowercased piece
// is shared.
std::optional<ChunkProcessor::CaseVariantIds> ChunkProcessor::caseVariantCanonicalIds(
    const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    // Ordered by id so that the canonical choice does not depend on hashing.
    std::unordered_map<std::string, std::vector<int64_t>> groups;
    for (const auto& [id, piece] : std::map<int64_t, std::string>(vocabulary.begin(), vocabulary.end())) {
        groups[platform::text::lowercased(piece)].push_back(id);
    }
    CaseVariantIds canonical;
    for (const auto& [lowercase, ids] : groups) {
        if (ids.size() < 2) continue;
        const auto alreadyLowercase =
            std::find_if(ids.begin(), ids.end(),
                         [&, &lowercase = lowercase](int64_t id) { return vocabulary.at(id) == lowercase; });
        const int64_t target = alreadyLowercase != ids.end() ? *alreadyLowercase : ids.front();
        for (int64_t id : ids)
            canonical[id] = target;
    }
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

std::vector<DecodedToken> ChunkProcessor::mergeChunks(std::vector<DecodedToken> left,
                                                      const std::vector<DecodedToken>& right,
                                                      const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
                                                      const std::optional<CaseVariantIds>& caseVariantIds,
                                                      const std::optional<SeamWindows>& seam) const {
    if (left.empty()) return right;
    if (right.empty()) return left;

    // left ends one frame after its last token's start; when that is at or before right's first
    // start, right is simply appended.
    const double leftEnd = startSeconds(left.back()) + frameSeconds;
    const double rightStart = startSeconds(right.front());
    if (leftEnd <= rightStart) {
        append(left, right, 0);
        return left;
    }

    const SpliceSafeIds* safe = spliceSafeTokenIds ? &*spliceSafeTokenIds : nullptr;
    std::vector<IndexedToken> overlapLeft;
    std::vector<IndexedToken> overlapRight;
    for (size_t i = 0; i < left.size(); ++i) {
        const double start = startSeconds(left[i]);
        // The overlap is widened by overlapSeconds on each side. It takes left tokens whose frame
        // ends after rightStart - overlapSeconds, and right tokens starting before leftEnd +
        // overlapSeconds.
        if (start + frameSeconds > rightStart - overlapSeconds) {
            overlapLeft.push_back({i, left[i], start, start + frameSeconds});
        }
    }
    for (size_t i = 0; i < right.size(); ++i) {
        const double start = startSeconds(right[i]);
        if (start < leftEnd + overlapSeconds)
            overlapRight.push_back({i, right[i], start, start + frameSeconds});
    }
    // With fewer than two overlap tokens on either side there is too little to align, so the
    // streams are cut at the midpoint.
    if (overlapLeft.size() < 2 || overlapRight.size() < 2) {
        return midpointCut(std::move(left), right, leftEnd, rightStart, safe);
    }

    const bool useCaseVariants = caseVariantIds && !caseVariantIds->empty();
    // Two ids are equal when they are identical or when both map to the same canonical case
    // variant; an id absent from the map equals only itself.
    auto sameToken = [&](int64_t a, int64_t b) {
        if (a == b) return true;
        if (!useCaseVariants) return false;
        const auto first = caseVariantIds->find(a);
        const auto second = caseVariantIds->find(b);
        return first != caseVariantIds->end() && second != caseVariantIds->end() &&
               first->second == second->second;
    };
    // A match also needs starts less than half the overlap margin apart, which keeps a repeated
    // word from pairing with a distant copy.
    const double tolerance = overlapSeconds / 2;
    auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
        return sameToken(a.token.token, b.token.token) && std::abs(a.start - b.start) < tolerance;
    };

    // Longest run of consecutive pairs; of equal runs the earliest wins.
    Pairs best;
    Pairs run;
    for (size_t i = 0; i < overlapLeft.size(); ++i) {
        for (size_t j = 0; j < overlapRight.size(); ++j) {
            run.clear();
            for (size_t k = 0; i + k < overlapLeft.size() && j + k < overlapRight.size() &&
                               matches(overlapLeft[i + k], overlapRight[j + k]);
                 ++k) {
                run.emplace_back(i + k, j + k);
            }
            // The strict comparison keeps the earlier run when two runs are equally long.
            if (run.size() > best.size()) best = run;
        }
    }
    // The run must cover about half of the left overlap, and at least 1 token: 2 or 3 left overlap
    // tokens need 1, and 10 need 5.
    const size_t required = std::max<size_t>(overlapLeft.size(), 3) / 2;
    if (best.size() >= required) {
        return mergeUsingMatches(best, overlapLeft, overlapRight, std::move(left), right, safe, seam);
    }

    // Otherwise falls back to a common subsequence of matching tokens, whose pairs need not be
    // adjacent; each match's start indices become one pair.
    const auto subsequence =
        SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches);
    if (subsequence.empty()) return midpointCut(std::move(left), right, leftEnd, rightStart, safe);
    Pairs pairs;
    pairs.reserve(subsequence.size());
    for (const SequenceMatch& match : subsequence) {
        pairs.emplace_back(static_cast<size_t>(match.leftStartIndex),
                           static_cast<size_t>(match.rightStartIndex));
    }
    return mergeUsingMatches(pairs, overlapLeft, overlapRight, std::move(left), right, safe, seam);
}

// Drops one of two adjacent words that differ only in letter case and start within the overlap
// window of each other. Such a pair is kept when the later word begins with a non-letter or the
// earlier word ends a sentence.
std::vector<DecodedToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                                     const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    // The window is overlapSeconds rounded to whole frames.
    const int64_t window = std::llround(overlapSeconds / frameSeconds);
    static const platform::text::CharacterSet trimmed =
        platform::text::CharacterSet::punctuationCharacters().unionWith(
            platform::text::CharacterSet::whitespaces());

    struct Word {
        size_t begin = 0;  // first token
        size_t end = 0;    // one past the last token
        std::string text;
        std::string core;
        int64_t startTimestamp = 0;
        bool endsSentence = false;
        bool kept = true;
    };
    std::vector<Word> words;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const auto piece = vocabulary.find(tokens[i].token);
        const std::string_view text = piece == vocabulary.end() ? std::string_view() : piece->second;
        // A word starts at the first token and at each piece with a word mark. Tokens missing from
        // the vocabulary add empty text to the current word.
        if (words.empty() || beginsWord(text)) {
            words.push_back({i, i, {}, {}, tokens[i].timestamp});
        }
        words.back().end = i + 1;
        words.back().text += withoutWordMark(text);
    }
    for (Word& word : words) {
        // core is the word without surrounding punctuation and whitespace, so "Hello," and "hello"
        // compare alike. endsSentence instead looks at the untrimmed text.
        word.core = platform::text::trimmingCharacters(word.text, trimmed);
        if (!word.text.empty()) {
            const std::string last = platform::text::suffix(word.text, 1);
            word.endsSentence = last == "." || last == "?" || last == "!" || last == ":";
        }
    }

    Word* previous = nullptr;
    for (Word& current : words) {
        // Words with empty cores, or with exactly equal cores, only move the comparison on; that
        // pair is left alone.
        if (previous == nullptr || previous->core.empty() || current.core.empty() ||
            previous->core == current.core) {
            previous = &current;
            continue;
        }
        const std::string lowercase = platform::text::lowercased(current.core);
        if (platform::text::lowercased(previous->core) != lowercase) {
            previous = &current;
            continue;
        }
        const bool duplicate = platform::text::isLetter(platform::text::prefix(current.core, 1)) &&
                               !previous->endsSentence &&
                               current.startTimestamp - previous->startTimestamp <= window;
        // The variant that is not all lowercase is dropped: hello then Hello drops Hello, and
        // Hello then hello also drops Hello. If neither word is lowercase, the later one goes. A
        // dropped current word leaves previous as the anchor for the next comparison.
        if (!duplicate) {
            previous = &current;
        } else if (current.core != lowercase) {
            current.kept = false;
        } else {
            previous->kept = false;
            previous = &current;
        }
    }

    std::vector<DecodedToken> result;
    result.reserve(tokens.size());
    for (const Word& word : words) {
        if (word.kept)
            result.insert(result.end(), tokens.begin() + static_cast<std::ptrdiff_t>(word.begin),
                          tokens.begin() + static_cast<std::ptrdiff_t>(word.end));
    }
    return result;
}

// Raises each timestamp to at least the one before it, so [5, 3, 7] becomes [5, 5, 7]; order and
// durations are unchanged.
std::vector<DecodedToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<DecodedToken> tokens) {
    for (size_t i = 1; i < tokens.size(); ++i) {
        tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    }
    return tokens;
}

}  // namespace tessaphone
