/*
 * Embeds arbitrary time spans of audio apart from the segmentation stream. sampleRange checks a
 * span and turns it into a clamped sample range, and spanPieces cuts that range into near-equal
 * pieces no longer than one segmentation window. embedWindows loops each piece to a full window,
 * runs the filter-bank and embedding models in batches with uniform frame weights, and averages
 * the embeddings per span. embedSpan embeds only the first window of its span, while embedSpans
 * averages over every piece.
 */
#include <algorithm>
#include <cmath>

#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

namespace tessaphone {

namespace {

using platform::text::swiftDescription;

std::string spanText(double start, double end) {
    return "span [" + swiftDescription(start) + "s, " + swiftDescription(end) + "s)";
}

// Rounds to the nearest sample and clamps to [0, sampleCount]; at 16000 Hz, 1.00004 s gives sample
// 16001.
int64_t roundedClamped(double value, int64_t sampleCount) {
    const double rounded = std::round(value);
    if (rounded <= 0) return 0;
    if (rounded >= static_cast<double>(sampleCount)) return sampleCount;
    return static_cast<int64_t>(rounded);
}

}  // namespace

std::pair<int64_t, int64_t> OfflineEmbeddingExtractor::sampleRange(double startSeconds, double endSeconds,
                                                                   double sampleRate, int64_t sampleCount) {
    // Checked in order: non-finite bounds, then reversed bounds, then a start at or past the
    // audio's end; each throws invalidSpan.
    if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds))
        throw OfflineDiarizationError::invalidSpan(spanText(startSeconds, endSeconds) + " is not finite");
    if (startSeconds > endSeconds)
        throw OfflineDiarizationError::invalidSpan(spanText(startSeconds, endSeconds) + " ends before it starts");
    const double duration = static_cast<double>(sampleCount) / sampleRate;
    if (startSeconds >= duration)
        throw OfflineDiarizationError::invalidSpan(spanText(startSeconds, endSeconds) +
                                                   " starts after the audio ends (" + swiftDescription(duration) +
                                                   "s)");
    const int64_t lo = roundedClamped(startSeconds * sampleRate, sampleCount);
    const int64_t hi = roundedClamped(endSeconds * sampleRate, sampleCount);
    // Rounding can still meet at one sample: at 16000 Hz a span from 0.00001 s to 0.00002 s maps
    // to 0 and 0 and fails here.
    if (lo >= hi)
        throw OfflineDiarizationError::processingFailed("embedSpan: empty " + spanText(startSeconds, endSeconds));
    return {lo, hi};
}

std::vector<std::pair<int64_t, int64_t>> OfflineEmbeddingExtractor::spanPieces(std::pair<int64_t, int64_t> range,
                                                                               int64_t windowLength) {
    const auto [lo, hi] = range;
    // An empty range or a window below 1 gives no pieces.
    if (hi <= lo || windowLength < 1) return {};
    const int64_t length = hi - lo;
    // n is the ceiling of length over window, and the integer boundaries spread the remainder so
    // piece lengths differ by at most 1: 25 samples with a window of 10 give pieces of 8, 8 and 9.
    const int64_t n = (length + windowLength - 1) / windowLength;
    std::vector<std::pair<int64_t, int64_t>> pieces;
    pieces.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        pieces.emplace_back(lo + length * i / n, lo + length * (i + 1) / n);
    return pieces;
}

int64_t OfflineEmbeddingExtractor::spanWindowLength() const {
    const double product =
        config.segmentation.windowDurationSeconds * static_cast<double>(config.segmentation.sampleRate);
    // A product below one sample, NaN included, gives 0, which embedWindows rejects; a product too
    // large for int64 saturates instead of overflowing the cast.
    if (!(product >= 1)) return 0;
    return product >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(product);
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds,
                                                        const platform::concurrency::CancellationToken& token) const {
    const auto [lo, hi] = sampleRange(startSeconds, endSeconds, static_cast<double>(config.segmentation.sampleRate),
                                      audioSource.sampleCount());
    const int64_t window = spanWindowLength();
    // A span longer than one window is cut to its first window here, unlike embedSpans, which
    // covers all of it.
    const int64_t end = window < 1 ? hi : std::min(hi, lo + window);
    auto results = embedWindows(audioSource, {SpanPiece{0, {lo, end}}}, 1, token);
    if (results.empty()) throw OfflineDiarizationError::processingFailed("embedSpan: no embedding produced");
    return std::move(results.front());
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedSpans(
    const AudioSampleSource& audioSource, const std::vector<std::pair<double, double>>& spans,
    const platform::concurrency::CancellationToken& token) const {
    if (spans.empty()) return {};
    const int64_t window = spanWindowLength();
    std::vector<SpanPiece> pieces;
    for (size_t index = 0; index < spans.size(); ++index) {
        const auto range = sampleRange(spans[index].first, spans[index].second,
                                       static_cast<double>(config.segmentation.sampleRate), audioSource.sampleCount());
        for (const auto& piece : spanPieces(range, window))
            pieces.push_back({index, piece});
    }
    return embedWindows(audioSource, pieces, spans.size(), token);
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedWindows(
    const AudioSampleSource& audioSource, const std::vector<SpanPiece>& pieces, size_t spanCount,
    const platform::concurrency::CancellationToken& token) const {
    const int64_t window = spanWindowLength();
    if (window < 1)
        throw OfflineDiarizationError::invalidConfiguration(
            "segmentation.windowDurationSeconds must be positive to embed spans");
    // All frames are weighted 1, and one array is shared by every piece.
    const std::vector<float> uniform(static_cast<size_t>(std::max<int64_t>(weightFrameCount, 0)), 1.0f);
    const auto weights = prepareWeightsInput(uniform);

    std::vector<std::vector<float>> sums(spanCount);
    std::vector<int64_t> counts(spanCount, 0);
    const size_t batchSize = static_cast<size_t>(std::clamp<int64_t>(modelBatchLimit, 1, 32));
    std::vector<float> samples;
    std::vector<float> looped(static_cast<size_t>(window));
    for (size_t first = 0; first < pieces.size(); first += batchSize) {
        token.throwIfCancelled();
        const size_t last = std::min(pieces.size(), first + batchSize);
        std::vector<std::shared_ptr<platform::ml::MLMultiArray>> arrays;
        arrays.reserve(last - first);
        for (size_t p = first; p < last; ++p) {
            const auto [lo, hi] = pieces[p].samples;
            const int64_t length = std::max<int64_t>(0, hi - lo);
            samples.assign(static_cast<size_t>(length), 0.0f);
            if (length > 0) audioSource.copySamples(samples, lo, length);
            // An empty piece gives a silent window.
            if (samples.empty()) {
                std::fill(looped.begin(), looped.end(), 0.0f);
            } else {
                // A short piece is repeated end to end until the window is full: 6000 samples in a
                // 16000-sample window are copied at 0, 6000 and 12000, with the last copy cut to
                // 4000.
                for (size_t i = 0; i < looped.size(); i += samples.size())
                    std::copy_n(samples.begin(), std::min(samples.size(), looped.size() - i), looped.begin() + i);
            }
            arrays.push_back(prepareFbankInput(looped.data(), window));
        }
        const auto features = runFbankBatch(arrays);
        const auto embeddings = runEmbeddingBatch(features, weights);
        // Outputs pair with the batch's pieces by position; extra outputs are ignored.
        for (size_t j = 0; j < embeddings.size() && first + j < last; ++j) {
            const size_t span = pieces[first + j].span;
            if (span >= spanCount) continue;
            auto& sum = sums[span];
            if (sum.empty()) {
                sum = embeddings[j];
            } else {
                // Later embeddings are added over the length both vectors share.
                const size_t n = std::min(sum.size(), embeddings[j].size());
                for (size_t i = 0; i < n; ++i)
                    sum[i] += embeddings[j][i];
            }
            ++counts[span];
        }
    }
    for (size_t span = 0; span < spanCount; ++span) {
        // Each span's sum is divided by its count; a span that got no embedding stays empty.
        const float divisor = static_cast<float>(std::max<int64_t>(1, counts[span]));
        for (auto& value : sums[span])
            value /= divisor;
    }
    return sums;
}

}  // namespace tessaphone
