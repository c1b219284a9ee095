/*
 * Computes the encoder's input for one window. The shared front end produces time-major log-mel
 * frames. The first n valid frames of each band are normalised to zero mean and unit sample
 * deviation, and the result is written band-major into a zeroed [1, nMels, totalFrames] array. A
 * [1] int32 array carrying n accompanies it.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include <algorithm>
#include <cmath>

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// 160 samples per frame, which is 10 ms at 16 kHz. make passes the same value as hopLength, so
// frame counts and the front end agree.
constexpr int64_t unifiedHop = 160;

}  // namespace

// Every call builds a new front end. Only copies of one extractor share it.
std::shared_ptr<AudioMelSpectrogram> UnifiedMelExtractor::makeFrontEnd(int64_t nMels) {
    // The conformer recognizers' usual 16 kHz front end (25 ms windows, 0 to 8 kHz).
    return std::make_shared<AudioMelSpectrogram>(AudioMelSpectrogram::Settings{.nMels = nMels, .hopLength = unifiedHop});
}

// Example: a streaming window of 122,880 samples gives 122,880 / 160 + 1 = 769 frames. The extra
// frame comes from centre padding.
UnifiedMelExtractor UnifiedMelExtractor::make(int64_t nMels, int64_t windowSamples) {
    return UnifiedMelExtractor(makeFrontEnd(nMels), nMels, unifiedHop, windowSamples,
                               windowSamples / unifiedHop + 1);
}

UnifiedMelExtractor::UnifiedMelExtractor(std::shared_ptr<AudioMelSpectrogram> mel, int64_t nMels,
                                         int64_t hopLength, int64_t windowSamples, int64_t totalFrames)
    : mel_(std::move(mel)),
      nMels_(nMels),
      hopLength_(hopLength),
      windowSamples_(windowSamples),
      totalFrames_(totalFrames) {}

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>> UnifiedMelExtractor::features(
    std::span<const float> window, int64_t validCount) const {
    // Asks the front end for exactly totalFrames centre-padded frames over the whole zero-padded
    // window.
    const auto flat =
        mel_->computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center, totalFrames_).mel;
    // Example: 16,000 valid samples give 100 frames, and fewer than 160 give 0. The min keeps n
    // within the array, and the max guards against a negative validCount.
    const int64_t n = std::max<int64_t>(0, std::min(totalFrames_, validCount / hopLength_));

    auto melArray = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, nMels_, totalFrames_},
                                                   MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(melArray->dataPointer());
    // Zeroing the array first leaves frames from n on, and the whole array when n is 0, at exactly
    // 0.
    std::fill_n(out, nMels_ * totalFrames_, 0.0f);
    // The front end's frames are time-major: band b of frame f at f × nMels + b.
    const auto value = [&](int64_t frame, int64_t band) {
        const auto index = static_cast<size_t>(frame * nMels_ + band);
        // An index past the front end's output reads as 0 instead of going out of bounds.
        return index < flat.size() ? flat[index] : 0.0f;
    };
    if (n > 0) {
        // Sums run in double, so that a constant band gives a mean equal to its value and
        // normalises to exact zeros; the results are single precision.
        const double divisor = n > 1 ? static_cast<double>(n - 1) : 1.0;
        for (int64_t band = 0; band < nMels_; ++band) {
            double sum = 0;
            for (int64_t frame = 0; frame < n; ++frame)
                sum += value(frame, band);
            // The mean is rounded to float before the deviations are taken, so they are computed
            // against the same value that is later subtracted.
            const auto mean = static_cast<float>(sum / static_cast<double>(n));
            double squares = 0;
            for (int64_t frame = 0; frame < n; ++frame) {
                const float deviation = value(frame, band) - mean;
                squares += static_cast<double>(deviation) * deviation;
            }
            // The 0.00001 keeps the divisor positive. A constant band has deviation 0 and
            // normalises to 0 / 0.00001 = 0.
            const float std = static_cast<float>(std::sqrt(squares / divisor)) + 0.00001f;
            // The output is band-major: band b's row starts at b × totalFrames.
            float* row = out + band * totalFrames_;
            for (int64_t frame = 0; frame < n; ++frame)
                row[frame] = (value(frame, band) - mean) / std;
        }
    }

    auto lengthArray = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
    // "mel_length" reports n, so the encoder sees only the normalised frames.
    static_cast<int32_t*>(lengthArray->dataPointer())[0] = static_cast<int32_t>(n);
    return {melArray, lengthArray};
}

}  // namespace tessaphone
