// The confirmed and volatile texts of a sliding-window stream, and the last word of a window as it
// was shown.

#include <cstdio>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

namespace tessaphone {

namespace {

// Shows seconds with one decimal in log lines, so 9.96 gives 10.0.
std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

/// The words of a text split at spaces, without empty pieces.
std::vector<std::string> words(const std::string& text) {
    // Splits only at U+0020, so tabs and newlines stay inside words, and runs of spaces give no
    // empty entries: "a  b " gives a and b.
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= text.size()) {
        const auto space = text.find(' ', start);
        const auto end = space == std::string::npos ? text.size() : space;
        if (end > start) result.push_back(text.substr(start, end - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return result;
}

/// Lower-cased, without punctuation, space separators and tabs at either end.
std::string normalizedWord(const std::string& word) {
    using platform::text::CharacterSet;
    static const CharacterSet trimmed = CharacterSet::punctuationCharacters()
                                            .unionWith(CharacterSet::whitespaces());
    // Lets a raw last word be compared with a replacement's original word, so "Hello," matches
    // "hello".
    return platform::text::trimmingCharacters(platform::text::lowercased(word), trimmed);
}

}  // namespace

std::string SlidingWindowAsrManager::appendingVolatile(const std::string& volatileText,
                                                       const std::string& windowText) {
    // Joins the two with one space and leaves out the separator when either side is empty.
    if (volatileText.empty()) return windowText;
    if (windowText.empty()) return volatileText;
    return volatileText + " " + windowText;
}

void SlidingWindowAsrManager::updateTranscriptionState(const ASRResult& result, bool shouldConfirm) {
    using platform::text::swiftDescription;
    // Used only in the log lines; the caller has already decided whether to confirm.
    const double received = static_cast<double>(audio_.received()) / 16000.0;
    transcript_.apply(result.text, shouldConfirm);
    if (shouldConfirm) {
        logger_.debug("CONFIRMED (" + swiftDescription(result.confidence) + ", " + oneDecimal(received) +
                      "s context): promoted to confirmed; new volatile '" + result.text + "'");
    } else {
        // The received seconds show which rule failed: when there is enough context, the
        // confidence was too low.
        const std::string reason = received >= config_.minContextForConfirmation
                                       ? std::string("low confidence")
                                       : "insufficient context (" + oneDecimal(received) + "s)";
        logger_.debug("VOLATILE (" + swiftDescription(result.confidence) + "): " + reason +
                      " - updated volatile '" + result.text + "'");
    }
}

// Finds how the window's last raw word was shown. The newest accepted replacement whose original
// word matches it gives its replacement word; otherwise the last word of the rendered text is
// used. Example: for raw "call acme" with an accepted acme→ACME replacement, the result is ACME.
std::optional<std::string> SlidingWindowAsrManager::renderedLastWord(
    const std::string& rawText, const std::string& renderedText,
    const std::vector<VocabularyRescorer::RescoringResult>& replacements) {
    const auto rawWords = words(rawText);
    if (rawWords.empty()) return std::nullopt;
    const auto last = normalizedWord(rawWords.back());
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        if (!it->shouldReplace) continue;
        if (normalizedWord(it->originalWord) != last) continue;
        if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
        // The newest matching replacement decides. Without a usable replacement word, the search
        // stops and the rendered text's last word is used.
        break;
    }
    const auto renderedWords = words(renderedText);
    if (renderedWords.empty()) return std::nullopt;
    return renderedWords.back();
}

}  // namespace tessaphone
