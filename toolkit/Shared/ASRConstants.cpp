/*
 * Builds the set of sentence-final marks once, on first use, and derives frame counts, minimum
 * sample counts and punctuation token ids from the fixed numbers in the header.
 */
#include "toolkit/Shared/ASRConstants.hpp"

#include <cmath>

namespace tessaphone::ASRConstants {

const std::set<std::string, std::less<>>& sentenceFinalPunctuation() {
    static const std::set<std::string, std::less<>> marks = {".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
    return marks;
}

// Rounds a partial frame up, so 1280 samples give 1 frame, 1281 give 2 and 0 give 0.
int64_t calculateEncoderFrames(int64_t samples) {
    return static_cast<int64_t>(
        std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

int64_t minimumRequiredSamples(int64_t sampleRate) {
    // The product is truncated toward zero, so a fractional sample count is dropped.
    return static_cast<int64_t>(static_cast<double>(sampleRate) * minimumAudioDurationSeconds);
}

std::set<int64_t> punctuationTokenIds(const std::unordered_map<int64_t, std::string>& vocabulary) {
    const auto& marks = sentenceFinalPunctuation();
    std::set<int64_t> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view text = piece;
        if (text.starts_with(sentencePieceWordBoundary)) {
            text.remove_prefix(sentencePieceWordBoundary.size());
        } else if (text.starts_with(' ')) {
            text.remove_prefix(1);
        }
        if (marks.find(text) != marks.end()) ids.insert(id);
    }
    return ids;
}

}  // namespace tessaphone::ASRConstants
