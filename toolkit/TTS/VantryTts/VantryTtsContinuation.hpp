#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaphone {

/// Windows of 10 ms where speech was found: half-open ranges of window indices, ascending and not
/// touching, and the samples per window.
struct SpeechRuns {
    std::vector<std::pair<int64_t, int64_t>> runs;
    int64_t windowSize = 1;
};

/// The pure parts of speaking long text span by span: the span size a prompt allows, balanced spans
/// that end at a boundary token, the pauses a span's text explains, speech runs and inner pauses of
/// audio, prompt fitting and crossfading.
namespace VantryTtsContinuation {

int64_t maxSpanTokens(int64_t promptFrames, int64_t promptTokenCount, double speed);
/// Spans of at most maxTokens tokens (maxTokens at least 1), each ending near its balanced length
/// after a boundary token where one is close.
std::vector<std::vector<int64_t>> chunks(const std::vector<int64_t>& tokenIds, int64_t maxTokens,
                                         const std::set<int64_t>& boundaryTokenIds);
/// The pause tokens of a span once its trailing boundary tokens are dropped.
int64_t expectedPauseCount(const std::vector<int64_t>& span, const std::set<int64_t>& pauseTokenIds,
                           const std::set<int64_t>& boundaryTokenIds);
/// Positions (fractions of the characters) of ellipses, quotes and brackets in the text.
std::vector<double> textPausePositions(std::string_view text);
/// How many of the positions fall in each span.
std::vector<int64_t> spanPauseAllowances(const std::vector<int64_t>& spanLengths, const std::vector<double>& positions);
/// Pads with zeros or cuts to frames × 256 samples.
void fitPromptLength(std::vector<float>& samples, int64_t frames);
/// Whether the last token that is not a plain boundary (the space) is a pause token.
bool endsWithPausePunctuation(const std::vector<int64_t>& span, const std::set<int64_t>& pauseTokenIds,
                              const std::set<int64_t>& boundaryTokenIds);
SpeechRuns speechRuns(const std::vector<float>& samples, int64_t sampleRate);
/// Gaps of at least 80 ms between neighbouring speech runs.
int64_t innerPauseCount(const SpeechRuns& speech, int64_t sampleRate);
/// Appends the slice, blending its first samples with the destination's last ones.
void appendWithCrossfade(std::vector<float>& destination, const float* slice, std::size_t sliceLength,
                         int64_t crossfadeSamples);

}  // namespace VantryTtsContinuation

}  // namespace tessaphone
