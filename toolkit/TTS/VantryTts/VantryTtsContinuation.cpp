/*
 * Plans and checks the span-by-span synthesis of long inputs. maxSpanTokens sizes a span from the
 * prompt's remaining token room and its frame rate. chunks cuts token ids into spans of near-equal
 * length that prefer to end on boundary tokens. The pause helpers compare the pauses the text and
 * tokens lead one to expect with the silent gaps that speechRuns and innerPauseCount find in
 * generated audio. fitPromptLength and appendWithCrossfade shape the prompt audio and join the
 * audio of consecutive spans.
 */
#include "toolkit/TTS/VantryTts/VantryTtsContinuation.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "platform/text/Graphemes.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsConstants.hpp"

namespace tessaphone::VantryTtsContinuation {

// Starts from the smaller of the token room beside the prompt and continuationSpanTokens, then
// caps that by how many tokens the frame budget holds at the prompt's frames per token, scaled by
// speed. Example: 300 frames over 50 tokens at speed 1 give min(205, 102) = 102, then floor(468 /
// 6) = 78. The result is at least 1.
int64_t maxSpanTokens(int64_t promptFrames, int64_t promptTokenCount, double speed) {
    double c = std::min<double>(static_cast<double>(VantryTtsConstants::maxTokens - 1 - promptTokenCount),
                                static_cast<double>(VantryTtsConstants::continuationSpanTokens));
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
        const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
        c = std::min(c, std::floor(speed * static_cast<double>(VantryTtsConstants::continuationSpanFrameBudget) /
                                   framesPerToken));
    }
    return std::max<int64_t>(static_cast<int64_t>(c), 1);
}

// Makes s = ceil(n / m) spans. Each cut aims at an equal share of what remains and stays in the
// range that keeps every later span between 1 and m tokens. Within a quarter of m of that aim, the
// cut moves to the nearest point just after a boundary token, the earlier one on a tie. Example: n
// = 10 and m = 4 with no boundaries give cuts at 3 and then 7 (3.5 rounds to 4), so the spans hold
// 3, 4 and 3 tokens.
std::vector<std::vector<int64_t>> chunks(const std::vector<int64_t>& tokenIds, int64_t maxTokens,
                                         const std::set<int64_t>& boundaryTokenIds) {
    if (maxTokens < 1) throw std::invalid_argument("chunks needs a span size of at least 1");
    const auto n = static_cast<int64_t>(tokenIds.size());
    const int64_t m = maxTokens;
    std::vector<std::vector<int64_t>> spans;
    if (n == 0) return spans;
    if (m >= n) return {tokenIds};
    const int64_t s = (n + m - 1) / m;
    int64_t d = 0;
    for (int64_t i = 0; i <= s - 2; ++i) {
        const auto ideal = d + static_cast<int64_t>(std::round(static_cast<double>(n - d) / static_cast<double>(s - i)));
        const int64_t r = s - i - 1;
        const int64_t lowest = std::max(n - m * r, d + 1);
        const int64_t highest = std::min(n - r, d + m);
        const int64_t w = std::max<int64_t>(m, 4) / 4;
        std::optional<int64_t> best;
        for (int64_t e = std::max(lowest, ideal - w); e <= std::min(ideal + w, highest); ++e) {
            if (boundaryTokenIds.count(tokenIds[static_cast<std::size_t>(e - 1)]) == 0) continue;
            if (!best || std::llabs(e - ideal) < std::llabs(*best - ideal)) best = e;
        }
        const int64_t end = best.value_or(std::min(highest, std::max(lowest, ideal)));
        spans.emplace_back(tokenIds.begin() + d, tokenIds.begin() + end);
        d = end;
    }
    spans.emplace_back(tokenIds.begin() + d, tokenIds.end());
    return spans;
}

int64_t expectedPauseCount(const std::vector<int64_t>& span, const std::set<int64_t>& pauseTokenIds,
                           const std::set<int64_t>& boundaryTokenIds) {
    std::size_t end = span.size();
    while (end > 0 && boundaryTokenIds.count(span[end - 1]) != 0) --end;
    int64_t count = 0;
    for (std::size_t i = 0; i < end; ++i) count += pauseTokenIds.count(span[i]) != 0 ? 1 : 0;
    return count;
}

// Each position is a character index divided by the character count, so it lies in [0, 1). Three
// dots in a row count once, at the first dot, and are consumed together.
std::vector<double> textPausePositions(std::string_view text) {
    const auto characters = platform::text::characters(text);
    const auto count = static_cast<int64_t>(characters.size());
    std::vector<double> positions;
    for (int64_t i = 0; i < count;) {
        const auto at = [&](int64_t k) { return characters[static_cast<std::size_t>(k)]; };
        if (i + 2 < count && at(i) == "." && at(i + 1) == "." && at(i + 2) == ".") {
            positions.push_back(static_cast<double>(i) / static_cast<double>(count));
            i += 3;
            continue;
        }
        const auto c = at(i);
        if (c == "\xE2\x80\xA6" || c == "\"" || c == "(" || c == ")" || c == "[" || c == "]" || c == "«" ||
            c == "»") {
            positions.push_back(static_cast<double>(i) / static_cast<double>(count));
        }
        ++i;
    }
    return positions;
}

std::vector<int64_t> spanPauseAllowances(const std::vector<int64_t>& spanLengths,
                                         const std::vector<double>& positions) {
    std::vector<int64_t> allowances(spanLengths.size(), 0);
    int64_t total = 0;
    for (const auto length : spanLengths) total += length;
    if (total <= 0 || spanLengths.empty()) return allowances;
    for (const double p : positions) {
        // Maps each fraction onto a token index of the concatenated spans and credits the span
        // that holds that index. Example: lengths 3, 4 and 3 with position 0.35 give index 3,
        // which falls in the second span. An index past the end goes to the last span.
        const auto index = static_cast<int64_t>(std::trunc(p * static_cast<double>(total)));
        std::size_t span = spanLengths.size() - 1;
        int64_t cumulative = 0;
        for (std::size_t k = 0; k < spanLengths.size(); ++k) {
            cumulative += spanLengths[k];
            if (cumulative > index) {
                span = k;
                break;
            }
        }
        ++allowances[span];
    }
    return allowances;
}

void fitPromptLength(std::vector<float>& samples, int64_t frames) {
    // Truncates or zero-pads to exactly frames times hopLength samples; a negative frame count
    // empties the vector.
    samples.resize(static_cast<std::size_t>(std::max<int64_t>(frames, 0) * VantryTtsConstants::hopLength), 0.0f);
}

bool endsWithPausePunctuation(const std::vector<int64_t>& span, const std::set<int64_t>& pauseTokenIds,
                              const std::set<int64_t>& boundaryTokenIds) {
    // Scans from the end and skips boundary tokens that are not pause tokens; the first other
    // token decides the result.
    for (auto token = span.rbegin(); token != span.rend(); ++token) {
        const bool pause = pauseTokenIds.count(*token) != 0;
        if (boundaryTokenIds.count(*token) != 0 && !pause) continue;
        return pause;
    }
    return false;
}

SpeechRuns speechRuns(const std::vector<float>& samples, int64_t sampleRate) {
    SpeechRuns result;
    if (sampleRate <= 0 || samples.empty()) return result;
    // Each window is a hundredth of a second long, at least one sample, and a trailing partial
    // window is ignored. A window counts as speech when its mean square exceeds a threshold scaled
    // by the squared peak, so the test is relative to the loudest sample. An all-zero or NaN
    // signal gives no runs.
    result.windowSize = std::max<int64_t>(sampleRate / 100, 1);
    const int64_t windows = static_cast<int64_t>(samples.size()) / result.windowSize;
    if (windows == 0) return result;
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::fabs(s));
    if (!(peak > 0)) return result;
    const float threshold = peak * peak * 3.1622778e-5f;
    // Runs are half-open window ranges. A run shorter than minimumWindows is dropped when it
    // closes, and this includes a run still open at the end.
    const int64_t minimumWindows = std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(static_cast<double>(sampleRate) * 0.05 / static_cast<double>(result.windowSize))));
    std::optional<int64_t> open;
    const auto close = [&](int64_t end) {
        if (open && end - *open >= minimumWindows) result.runs.emplace_back(*open, end);
        open.reset();
    };
    for (int64_t w = 0; w < windows; ++w) {
        const float* window = samples.data() + w * result.windowSize;
        double sum = 0;
        for (int64_t k = 0; k < result.windowSize; ++k) sum += static_cast<double>(window[k]) * window[k];
        const auto meanSquare = static_cast<float>(sum / static_cast<double>(result.windowSize));
        if (meanSquare > threshold) {
            if (!open) open = w;
        } else {
            close(w);
        }
    }
    close(windows);
    return result;
}

int64_t innerPauseCount(const SpeechRuns& speech, int64_t sampleRate) {
    if (speech.runs.size() < 2) return 0;
    // A gap counts when the windows between two consecutive runs reach pauseMinimumSeconds. At
    // 24000 Hz with 240-sample windows, that is ceil(1920 / 240) = 8 windows.
    const int64_t minimumGap = std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(static_cast<double>(sampleRate) * VantryTtsConstants::pauseMinimumSeconds /
                                          static_cast<double>(speech.windowSize))));
    int64_t count = 0;
    for (std::size_t i = 1; i < speech.runs.size(); ++i) {
        if (speech.runs[i].first - speech.runs[i - 1].second >= minimumGap) ++count;
    }
    return count;
}

void appendWithCrossfade(std::vector<float>& destination, const float* slice, std::size_t sliceLength,
                         int64_t crossfadeSamples) {
    if (destination.empty()) {
        destination.assign(slice, slice + sliceLength);
        return;
    }
    if (sliceLength == 0) return;
    // The overlap k is bounded by both lengths, and a negative crossfade means no overlap. The
    // last k destination samples are blended with the first k slice samples on a linear ramp; for
    // k = 3 the slice weights are 0, 0.5 and 1. A one-sample overlap is averaged because the ramp
    // would divide by zero. The destination grows by sliceLength minus k.
    const std::size_t k = std::min({sliceLength, destination.size(),
                                    static_cast<std::size_t>(std::max<int64_t>(crossfadeSamples, 0))});
    const std::size_t base = destination.size() - k;
    if (k == 1) {
        destination[base] = (destination[base] + slice[0]) / 2.0f;
    } else {
        for (std::size_t j = 0; j < k; ++j) {
            const float w = static_cast<float>(j) / static_cast<float>(k - 1);
            destination[base + j] = (1.0f - w) * destination[base + j] + w * slice[j];
        }
    }
    destination.insert(destination.end(), slice + k, slice + sliceLength);
}

}  // namespace tessaphone::VantryTtsContinuation
