/*
 * Groups subword pieces into words, where a piece that begins with the word marker or a space
 * starts a new word, and compares words by a lowercased core with outer punctuation stripped.
 * reconcileFinalWindowSeam uses these helpers at the seam between a previous window and a final
 * window. It decides whether to drop the previous window's trailing word in favour of the final
 * window's version, and how many leading final-window tokens to skip as repeats. Repeats are
 * judged by word cores or token ids whose frames lie within frameTolerance, and a word from the
 * final window is considered only up to a frame bound widened by jitterFrames.
 */
#include <algorithm>
#include <cstdlib>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

namespace tessaphone {

namespace {

using platform::text::CharacterSet;

const std::string wordMarker = "\xE2\x96\x81";

bool beginsWord(const std::string& piece) {
    return piece.starts_with(wordMarker) || piece.starts_with(' ');
}

std::string trimmedWhitespace(std::string_view text) {
    return platform::text::trimmingCharacters(text, CharacterSet::whitespaces());
}

// Empty text counts as all punctuation, which is why callers test for emptiness separately.
bool allPunctuation(std::string_view text) {
    const auto scalars = platform::text::scalars(text);
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return CharacterSet::punctuationCharacters().contains(scalar);
    });
}

// Pieces that may join two parts of one word.
bool isJoiner(std::string_view text) {
    return text == "'" || text == "\xE2\x80\x99" || text == "-";
}

/// Not a pure punctuation piece: empty after trimming, or holding some other scalar.
bool continuesWord(const std::string& piece) {
    const auto trimmed = trimmedWhitespace(piece);
    return trimmed.empty() || !allPunctuation(trimmed);
}

// The search resumes after the inserted text, so a replacement is never rescanned.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/// Steps of the word-extent scan from position `a`: where the word that continues there ends.
int64_t scanContinuation(const std::vector<std::string>& pieces, int64_t a) {
    const auto count = static_cast<int64_t>(pieces.size());
    while (a < count) {
        const auto& piece = pieces[static_cast<size_t>(a)];
        if (beginsWord(piece)) break;
        if (continuesWord(piece)) {
            ++a;
            continue;
        }
        // A joiner and the piece after it are absorbed together only if that piece continues the
        // word; e.g. the pieces for don, an apostrophe and t form one extent. Any other
        // punctuation ends the word.
        if (isJoiner(piece) && a + 1 < count && !beginsWord(pieces[static_cast<size_t>(a + 1)]) &&
            continuesWord(pieces[static_cast<size_t>(a + 1)])) {
            a += 2;
            continue;
        }
        break;
    }
    return a;
}

}  // namespace

std::string AsrManager::wordCore(std::span<const std::string> pieces) {
    std::string text;
    for (const auto& piece : pieces)
        text += piece;
    // The other apostrophe form becomes "'", so both spellings of a word give the same core.
    text = replacingAll(replacingAll(std::move(text), wordMarker, " "), "\xE2\x80\x99", "'");
    text = platform::text::lowercased(text);
    auto scalars = platform::text::scalars(text);
    auto strip = [](char32_t scalar) {
        return CharacterSet::whitespaces().contains(scalar) ||
               CharacterSet::punctuationCharacters().contains(scalar);
    };
    // Only leading and trailing whitespace and punctuation are stripped, so inner apostrophes and
    // hyphens survive; e.g. the pieces "▁Don", "'", "t", "," give "don't".
    size_t first = 0, last = scalars.size();
    while (first < last && strip(scalars[first]))
        ++first;
    while (last > first && strip(scalars[last - 1]))
        --last;
    return platform::text::fromScalars(std::u32string_view(scalars).substr(first, last - first));
}

std::optional<int64_t> AsrManager::trailingWordStartIndex(const std::vector<std::string>& pieces) {
    for (auto i = static_cast<int64_t>(pieces.size()) - 1; i >= 0; --i) {
        if (beginsWord(pieces[static_cast<size_t>(i)]))
            return i >= 1 ? std::optional<int64_t>(i) : std::nullopt;
    }
    return std::nullopt;
}

bool AsrManager::isPunctuationPiece(const std::string& piece) {
    std::string_view text = piece;
    // One leading word marker is ignored, so "▁," counts as punctuation while a bare marker does
    // not.
    if (text.starts_with(wordMarker)) text.remove_prefix(wordMarker.size());
    const auto trimmed = trimmedWhitespace(text);
    return !trimmed.empty() && allPunctuation(trimmed);
}

// Index must be in range. A word-beginning piece starts a word unless it is punctuation, and a
// marked joiner starts one only when followed by a piece that continues a word without beginning
// one.
bool AsrManager::startsWordPiece(const std::vector<std::string>& pieces, int64_t index) {
    const auto& piece = pieces[static_cast<size_t>(index)];
    if (!beginsWord(piece)) return false;
    if (!isPunctuationPiece(piece)) return true;
    const auto core = trimmedWhitespace(replacingAll(piece, wordMarker, ""));
    if (!isJoiner(core) || index + 1 >= static_cast<int64_t>(pieces.size())) return false;
    const auto& next = pieces[static_cast<size_t>(index + 1)];
    return !beginsWord(next) && !isPunctuationPiece(next);
}

// Exclusive end index of the word starting at start.
int64_t AsrManager::wordExtent(const std::vector<std::string>& pieces, int64_t start) {
    return scanContinuation(pieces, start + 1);
}

std::vector<AsrManager::TimedWord> AsrManager::words(const std::vector<std::string>& pieces,
                                                     const std::vector<int64_t>& timestamps, int64_t limit) {
    // Only the first min(pieces, timestamps, limit) entries are used, and word extents are clipped
    // to that bound.
    const int64_t c =
        std::min({static_cast<int64_t>(pieces.size()), static_cast<int64_t>(timestamps.size()), limit});
    std::vector<TimedWord> result;
    for (int64_t i = 0; i < c;) {
        if (startsWordPiece(pieces, i)) {
            const int64_t e = std::min(c, wordExtent(pieces, i));
            result.push_back(
                {wordCore(std::span(pieces).subspan(static_cast<size_t>(i), static_cast<size_t>(e - i))),
                 timestamps[static_cast<size_t>(i)]});
            i = e;
        } else {
            ++i;
        }
    }
    return result;
}

std::vector<std::string> AsrManager::firstWordPieces(const std::vector<std::string>& pieces) {
    for (int64_t i = 0; i < static_cast<int64_t>(pieces.size()); ++i) {
        // Pieces of the first word that startsWordPiece accepts; empty when there is none.
        if (startsWordPiece(pieces, i)) return {pieces.begin() + i, pieces.begin() + wordExtent(pieces, i)};
    }
    return {};
}

AsrManager::SeamDrops AsrManager::reconcileFinalWindowSeam(
    const std::vector<int64_t>& previousTokens, const std::vector<int64_t>& previousTimestamps,
    int64_t trailingWordStart, const std::vector<int64_t>& currentTokens,
    const std::vector<int64_t>& currentTimestamps, const std::vector<std::string>& currentPieces,
    const std::vector<std::string>& previousPieces, const std::vector<std::string>& suppressedPieces,
    const std::vector<int64_t>& suppressedTimestamps, int64_t jitterFrames, int64_t frameTolerance) {
    const auto n = static_cast<int64_t>(previousTokens.size());
    const auto m = static_cast<int64_t>(currentTokens.size());
    const int64_t t = trailingWordStart, J = jitterFrames, F = frameTolerance;
    // Needs a trailing word start t with 1 ≤ t < n, matching array lengths and at least one
    // current token; otherwise nothing is dropped.
    if (t < 1 || t >= n || static_cast<int64_t>(previousTimestamps.size()) != n ||
        static_cast<int64_t>(previousPieces.size()) != n ||
        static_cast<int64_t>(currentTimestamps.size()) != m ||
        static_cast<int64_t>(currentPieces.size()) != m || m < 1)
        return {};
    const auto& PT = previousTimestamps;
    const auto& PP = previousPieces;
    const auto& CT = currentTimestamps;
    const auto& CP = currentPieces;
    auto at = [](const auto& values, int64_t i) -> const auto& {
        return values[static_cast<size_t>(i)];
    };
    auto slice = [](const std::vector<std::string>& pieces, int64_t from, int64_t to) {
        return std::span(pieces).subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
    };

    // T is the trailing word's start frame, L the previous window's last frame, and M the furthest
    // frame reached by the current window.
    const int64_t T = at(PT, t), L = at(PT, n - 1);
    const int64_t M = *std::max_element(CT.begin(), CT.end());
    // w1 ends the pieces that continue a word cut at the start of the current window.
    const int64_t w1 = scanContinuation(CP, 0);
    const auto earlierWords = words(PP, PT, t);

    int64_t w = w1;
    // Skips leading punctuation at or before T, then whole words that start by T + J and repeat an
    // earlier previous word within F frames; stops at the first other piece.
    while (w < m) {
        if (isPunctuationPiece(at(CP, w)) && !startsWordPiece(CP, w) && at(CT, w) <= T) {
            ++w;
            continue;
        }
        if (!startsWordPiece(CP, w)) break;
        const int64_t e = wordExtent(CP, w);
        const auto core = wordCore(slice(CP, w, e));
        if (at(CT, w) > T + J || core.empty()) break;
        const bool repeated =
            std::any_of(earlierWords.begin(), earlierWords.end(), [&](const TimedWord& word) {
                return word.core == core && std::llabs(word.frame - at(CT, w)) <= F;
            });
        if (!repeated) break;
        w = e;
    }
    const int64_t w2 = w;

    const auto previousCore = wordCore(slice(PP, t, n));
    const std::vector<std::string> rest(CP.begin() + w2, CP.end());
    const auto currentCore = wordCore(firstWordPieces(rest));
    // beyond holds when the current window reaches more than J frames past the previous window's
    // end.
    const bool beyond = M > L + J;
    std::optional<int64_t> j;
    for (int64_t k = w2; k < m; ++k) {
        if (startsWordPiece(CP, k)) {
            j = k;
            break;
        }
    }

    bool prefer = false;
    // The current version replaces the trailing word only when both cores are non-empty and differ
    // and the new word starts by L + J. It must also extend the old word (e.g. "run" becoming
    // "running"), or have no continuation pieces before it, or be in a window that starts before
    // T.
    if (beyond && j && !previousCore.empty() && !currentCore.empty() && previousCore != currentCore)
        prefer = at(CT, *j) <= L + J && (currentCore.starts_with(previousCore) || w1 == 0 || at(CT, 0) < T);
    const int64_t droppedPrevious = prefer ? n - t : 0;
    const int64_t kept = prefer ? t : n;
    // K is the last kept previous frame and bounds the duplicate scan below.
    const int64_t K = at(PT, kept - 1);

    bool confirmed = false;
    // A match in the suppressed output near T confirms the trailing word and turns off skipping
    // its copy in the current window.
    if (suppressedPieces.size() == suppressedTimestamps.size()) {
        for (const auto& word :
             words(suppressedPieces, suppressedTimestamps, static_cast<int64_t>(suppressedPieces.size())))
            if (word.core == previousCore && std::llabs(word.frame - T) <= F) confirmed = true;
    }

    // When the current window repeats the same trailing word near T, that word is skipped, plus
    // trailing punctuation if the previous window ended with punctuation.
    if (!prefer && !confirmed && j && currentCore == previousCore && std::llabs(at(CT, *j) - T) <= F) {
        w = wordExtent(CP, *j);
        if (isPunctuationPiece(at(PP, n - 1))) {
            while (w < m && isPunctuationPiece(at(CP, w)) && !startsWordPiece(CP, w))
                ++w;
        }
    } else {
        w = w2;
    }

    int64_t i = w;
    // Skips each following word, or lone piece, whose every token appears among the kept previous
    // tokens with a frame within F, stopping past K + J or at the first new token.
    while (i < m) {
        if (isPunctuationPiece(at(CP, i)) && !startsWordPiece(CP, i) && at(CT, i) <= T) {
            ++i;
            continue;
        }
        if (at(CT, i) > K + J) break;
        const int64_t e = startsWordPiece(CP, i) ? wordExtent(CP, i) : i + 1;
        bool present = true;
        for (int64_t k = i; k < e && present; ++k) {
            present = false;
            for (int64_t p = 0; p < kept; ++p) {
                if (at(previousTokens, p) == at(currentTokens, k) && std::llabs(at(PT, p) - at(CT, k)) <= F) {
                    present = true;
                    break;
                }
            }
        }
        if (!present) break;
        i = e;
    }
    return {droppedPrevious, i};
}

}  // namespace tessaphone
