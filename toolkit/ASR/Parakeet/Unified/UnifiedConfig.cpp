/*
 * Validates a unified recognizer's parameters once, at construction, and derives sample counts,
 * latency and a bundle-name suffix from the three frame counts. The constructor stores every
 * argument first, taking the blank id from the family when none is given. It then runs checks that
 * throw std::invalid_argument with a "UnifiedConfig: " prefix. The last two checks evaluate the
 * window and latency products with overflow detection and discard the results, so the plain
 * arithmetic in the derived getters cannot overflow afterwards.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <limits>
#include <stdexcept>

namespace tessaphone {

namespace {

// Uses the compiler's overflow builtin, so an overflowing product throws instead of wrapping.
int64_t checkedProduct(int64_t a, int64_t b) {
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        throw std::invalid_argument("UnifiedConfig: frame arithmetic overflows");
    return product;
}

// Same rule as checkedProduct, for addition.
int64_t checkedSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw std::invalid_argument("UnifiedConfig: frame arithmetic overflows");
    return sum;
}

// Prefixes the message so every rejection names this class.
void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(std::string("UnifiedConfig: ") + what);
}

}  // namespace

UnifiedConfig::UnifiedConfig(int64_t leftFrames, int64_t chunkFrames, int64_t rightFrames, int64_t sampleRate,
                             int64_t frameSamples, int64_t melFeatures, int64_t decoderLayers,
                             int64_t decoderHidden, std::optional<int64_t> blankIdx, int64_t maxSymbolsPerFrame,
                             bool seamTimingRealignment, UnifiedModelFamily family)
    : family_(family),
      leftFrames_(leftFrames),
      chunkFrames_(chunkFrames),
      rightFrames_(rightFrames),
      sampleRate_(sampleRate),
      frameSamples_(frameSamples),
      melFeatures_(melFeatures),
      decoderLayers_(decoderLayers),
      decoderHidden_(decoderHidden),
      blankIdx_(blankIdx.value_or(family.blankIdx())),
      maxSymbolsPerFrame_(maxSymbolsPerFrame),
      seamTimingRealignment_(seamTimingRealignment) {
    require(sampleRate > 0, "sampleRate must be positive");
    require(frameSamples > 0, "frameSamples must be positive");
    require(melFeatures > 0 && decoderLayers > 0 && decoderHidden > 0,
            "melFeatures, decoderLayers and decoderHidden must be positive");
    require(leftFrames >= 0 && chunkFrames >= 0 && rightFrames >= 0, "frame counts must not be negative");
    require(maxSymbolsPerFrame >= 0, "maxSymbolsPerFrame must not be negative");
    // Checks the stored blankIdx_, not the parameter, so a value taken from the family default is
    // covered too.
    require(blankIdx_ >= std::numeric_limits<int32_t>::min() && blankIdx_ <= std::numeric_limits<int32_t>::max(),
            "blankIdx must fit in 32 bits");
    // Every derived value must be computable.
    checkedProduct(checkedSum(checkedSum(leftFrames, chunkFrames), rightFrames), frameSamples);
    // Checks the latency numerator before division. With chunk 13, right 13 and 1280 samples per
    // frame it is 26 × 1280 × 1000 = 33,280,000, well within range.
    checkedProduct(checkedProduct(checkedSum(chunkFrames, rightFrames), frameSamples), 1000);
}

int64_t UnifiedConfig::windowSamples() const {
    // Example: (70 + 13 + 13) × 1280 = 122,880 samples. The constructor has already proved that
    // this cannot overflow.
    return (leftFrames_ + chunkFrames_ + rightFrames_) * frameSamples_;
}

// Bounded by windowSamples because all frame counts are non-negative, so this cannot overflow
// either; the same holds for rightSamples.
int64_t UnifiedConfig::chunkSamples() const { return chunkFrames_ * frameSamples_; }

int64_t UnifiedConfig::rightSamples() const { return rightFrames_ * frameSamples_; }

int64_t UnifiedConfig::latencyMs() const {
    // Multiplies before dividing to keep precision, then truncates. Example: 33,280,000 / 16000 =
    // 2080 ms. sampleRate_ is positive, so the division is defined.
    return (chunkFrames_ + rightFrames_) * frameSamples_ * 1000 / sampleRate_;
}

std::string UnifiedConfig::contextSuffix() const {
    // The model loader uses this suffix in both the streaming encoder file name and the variant
    // name, so different frame counts pick different bundles.
    return std::to_string(leftFrames_) + "_" + std::to_string(chunkFrames_) + "_" + std::to_string(rightFrames_);
}

}  // namespace tessaphone
