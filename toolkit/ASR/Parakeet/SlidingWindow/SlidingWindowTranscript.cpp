/*
 * Keeps the confirmed and the volatile text of a stream and edits their tails. `apply` moves the
 * text for each decoded window. `removeRedecoded` strips a word that the next window decodes
 * again, matching it only as a whole trailing word; removal counts user-visible characters rather
 * than bytes.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTranscript.hpp"

#include <vector>

#include "platform/text/Graphemes.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

namespace tessaphone {

namespace {

/// Removes " " + candidate (or the whole text when it equals the candidate) from the end of `text`.
bool removeTrailing(std::string& text, const std::string& candidate) {
    // The leading space in the suffix stops "cat" from matching the end of "concat".
    if (text == candidate) {
        text.clear();
        return true;
    }
    const std::string suffix = " " + candidate;
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // Drops by character count rather than byte count, so multi-byte text is cut at a
        // character edge. Example: "hello world" with "world" loses 6 characters and becomes
        // "hello".
        text = platform::text::dropLast(text, platform::text::characterCount(candidate) + 1);
        return true;
    }
    return false;
}

}  // namespace

void SlidingWindowTranscript::apply(const std::string& windowText, bool shouldConfirm) {
    // Example: confirmed "a", volatile "b c" and a confirmed window "d" give confirmed "a b c" and
    // volatile "d"; an unconfirmed "d" would give volatile "b c d".
    if (shouldConfirm) {
        if (!volatileText.empty()) confirmed = SlidingWindowAsrManager::appendingVolatile(confirmed, volatileText);
        volatileText = windowText;
    } else {
        volatileText = SlidingWindowAsrManager::appendingVolatile(volatileText, windowText);
    }
}

bool SlidingWindowTranscript::removeRedecoded(const std::string& redecoded,
                                              const std::optional<std::string>& renderedLastWord) {
    std::vector<std::string> candidates{redecoded};
    if (renderedLastWord) candidates.push_back(*renderedLastWord);
    // Tries the candidates in order (the redecoded text first), and for each one checks the
    // volatile text before the confirmed text; it stops at the first removal.
    for (const auto& candidate : candidates) {
        if (removeTrailing(volatileText, candidate)) return true;
        if (removeTrailing(confirmed, candidate)) return true;
    }
    return false;
}

std::string SlidingWindowTranscript::joined() const {
    return SlidingWindowAsrManager::appendingVolatile(confirmed, volatileText);
}

}  // namespace tessaphone
