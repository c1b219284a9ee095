/*
 * Watches where the language model's attention sits in the text during decoding and edits each
 * step's guided logits. It bans the stop token while attention is still short of the end. Once the
 * end is reached, it forces the stop token if attention lingers on the last positions or goes back
 * to earlier text, or if the same token was sampled twice in a row. State builds up across calls,
 * so step must be called once per decode step, in order.
 */
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <algorithm>

namespace tessaphone {

void ChatterboxAlignmentAnalyzer::step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<int64_t> nextToken) {
    const int64_t span = textEnd - textStart;
    const int64_t frame = currFramePos;
    for (const auto& row : alignRows) {
        // Each row is cut down to the text window [textStart, textEnd) and re-indexed from 0. If a
        // row is shorter than textEnd, its missing positions stay 0.
        std::vector<float> text(static_cast<size_t>(std::max<int64_t>(span, 0)), 0.0f);
        const int64_t stop = std::min<int64_t>(static_cast<int64_t>(row.size()), textEnd);
        for (int64_t k = textStart; k < stop; ++k) text[static_cast<size_t>(k - textStart)] = row[static_cast<size_t>(k)];
        // Masks out text positions after the current frame. At frame 0 only position 0 survives,
        // and at frame 2 only positions 0 to 2, so early attention cannot point far ahead.
        if (frame + 1 < span) std::fill(text.begin() + frame + 1, text.end(), 0.0f);
        alignment.push_back(std::move(text));
    }
    const auto rows = static_cast<int64_t>(alignment.size());
    const auto& last = alignment.back();
    int64_t position = 0;
    // Argmax of the newest row; on ties the strict comparison keeps the lowest index. An empty row
    // gives 0.
    for (size_t i = 1; i < last.size(); ++i) {
        if (last[i] > last[static_cast<size_t>(position)]) position = static_cast<int64_t>(i);
    }
    const int64_t jump = position - textPosition;
    // Jumps outside -3 to 6 are ignored. From textPosition 4, a peak at 12 (jump 8) leaves it at
    // 4, but a peak at 9 moves it.
    if (jump >= -3 && jump <= 6) textPosition = position;
    if (!complete) {
        complete = textPosition >= span - 3;
        // completedAt counts the rows held so far, so only rows appended after completion feed the
        // tail and repetition sums below.
        if (complete && !completedAt) completedAt = rows;
    }
    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        float tail[3] = {0, 0, 0};
        float repetition = 0;
        for (int64_t r = *completedAt; r < rows; ++r) {
            const auto& row = alignment[static_cast<size_t>(r)];
            // tail[2] sums the last text position, tail[1] the one before, tail[0] the third from
            // the end. Any of them reaching 5 means attention has stayed on the ending for a long
            // time.
            for (int64_t j = 0; j < 3 && j < span; ++j) tail[2 - j] += row[static_cast<size_t>(span - 1 - j)];
            if (span >= 6) {
                float best = 0;
                // Takes the strongest attention on text before the last five positions, so
                // returning to earlier text builds up repetition.
                for (int64_t j = 0; j < span - 5; ++j) best = std::max(best, row[static_cast<size_t>(j)]);
                repetition += best;
            }
        }
        longTail = std::max({tail[0], tail[1], tail[2]}) >= 5.0f;
        alignmentRepetition = span >= 6 && repetition > 5.0f;
    }
    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        // Only the last 8 tokens are kept.
        if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin());
    }
    const size_t tokens = generatedTokens.size();
    const bool tokenRepetition = tokens >= 3 && generatedTokens[tokens - 1] == generatedTokens[tokens - 2];
    const auto eos = static_cast<size_t>(eosIndex);
    // This uses this step's raw peak, not the smoothed textPosition. With span 20 and a peak at
    // 10, the stop token is banned.
    if (span >= 6 && position < span - 3 && eos < logits.size()) logits[eos] = -32768.0f;
    if (longTail || alignmentRepetition || tokenRepetition) {
        // The stop token is forced: every logit is lowered and the stop token's logit is raised.
        std::fill(logits.begin(), logits.end(), -32768.0f);
        if (eos < logits.size()) logits[eos] = 32768.0f;
    }
    ++currFramePos;
}

}  // namespace tessaphone
