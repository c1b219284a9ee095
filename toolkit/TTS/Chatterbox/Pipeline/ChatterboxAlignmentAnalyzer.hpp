#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaphone {

/// Decides from the language model's attention over the text when one request's speech is complete:
/// keeps the stop token away while the text is not yet spoken, and forces it once the end has been
/// reached and the attention lingers on the last positions or returns to earlier text, or when the
/// same token was sampled twice in a row. One per request.
struct ChatterboxAlignmentAnalyzer {
    int64_t textStart = 0;
    int64_t textEnd = 0;
    int64_t eosIndex = 0;
    std::vector<std::vector<float>> alignment;
    int64_t currFramePos = 0;
    int64_t textPosition = 0;
    bool complete = false;
    std::optional<int64_t> completedAt;
    std::vector<int64_t> generatedTokens;

    ChatterboxAlignmentAnalyzer(int64_t textStart, int64_t textEnd, int64_t eosIndex)
        : textStart(textStart), textEnd(textEnd), eosIndex(eosIndex) {}

    /// One token step: records the rows (two at the first step, one afterwards, over key positions)
    /// and the previously sampled token, then edits the guided logits.
    void step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
              std::optional<int64_t> nextToken);
};

}  // namespace tessaphone
