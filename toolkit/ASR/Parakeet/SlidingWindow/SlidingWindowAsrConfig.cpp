/*
 * Builds the settings of a sliding-window stream, converts their lengths in seconds to sample
 * counts at 16 kHz, and checks them before a stream starts. The two preset factories return
 * function-local statics that are built once. `custom` and the two-argument constructor place
 * fixed contexts around a caller's chunk and threshold. The `applying` overloads return changed
 * copies and leave the receiver as it was. `validate` must pass before the sample counts mean
 * anything, because `samplesOf` truncates a double straight to an integer. `asrConfig` hands the
 * decoding settings on to the recognizer.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include <algorithm>
#include <cmath>

#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

namespace tessaphone {

namespace {

// Every conversion from seconds to samples uses this rate, so 1 s is 16,000 samples.
constexpr double sampleRate = 16000;
// The model's input cap, which is 15 s at 16 kHz; `validate` rejects windows above it and accepts
// one exactly at it.
constexpr int64_t maximumWindowSamples = 240000;
/// Far below the largest integer, so that positions of a stream of days stay exact.
constexpr double largestSeconds = 1e9;

// Truncates toward zero: 0.00005 s gives 0 samples and 2.99999 s gives 47,999. The cast is defined
// only for values that `validate` accepts, because a NaN or an out-of-range double has no integer
// form.
int64_t samplesOf(double seconds) {
    return static_cast<int64_t>(seconds * sampleRate);
}

}  // namespace

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold,
                                               std::optional<TdtConfig> tdtConfig,
                                               std::optional<Language> language)
    : chunkSeconds(chunkSeconds),
      hypothesisChunkSeconds(hypothesisChunkSeconds),
      leftContextSeconds(leftContextSeconds),
      rightContextSeconds(rightContextSeconds),
      minContextForConfirmation(minContextForConfirmation),
      confirmationThreshold(confirmationThreshold),
      tdtConfig(std::move(tdtConfig)),
      language(language) {}

// Takes the threshold first; `custom` swaps its own arguments into this order.
SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration)
    : SlidingWindowAsrConfig(chunkDuration, 1.0, 2.0, 2.0, 10.0, confirmationThreshold, std::nullopt,
                             std::nullopt) {
    const double half = chunkDuration * 0.5;
    // Example: a chunk of 11 gives a half of 5.5, which is capped to 1.0, and a chunk of 1.5 gives
    // 0.75. A NaN chunk makes the half NaN, and std::min would return that NaN, so 1.0 is used
    // instead.
    hypothesisChunkSeconds = std::isnan(half) ? 1.0 : std::min(half, 1.0);
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    return SlidingWindowAsrConfig(confirmationThreshold, chunkDuration);
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
    // Built on the first call and then shared; callers who need changes go through `applying`,
    // which copies.
    static const SlidingWindowAsrConfig config(11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt, std::nullopt);
    return config;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig config(11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt);
    return config;
}

// Copies and then sets, so the receiver keeps its own value even when it is one of the shared
// presets.
SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig& config) const {
    auto copy = *this;
    copy.tdtConfig = config;
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> hint) const {
    auto copy = *this;
    copy.language = hint;
    return copy;
}

int64_t SlidingWindowAsrConfig::chunkSamples() const { return samplesOf(chunkSeconds); }
int64_t SlidingWindowAsrConfig::leftContextSamples() const { return samplesOf(leftContextSeconds); }
int64_t SlidingWindowAsrConfig::rightContextSamples() const { return samplesOf(rightContextSeconds); }

// Each part is truncated before the sum, so the total can be up to two samples below the
// conversion of the summed seconds.
int64_t SlidingWindowAsrConfig::windowSamples() const {
    return leftContextSamples() + chunkSamples() + rightContextSamples();
}

void SlidingWindowAsrConfig::validate() const {
    using platform::text::swiftDescription;
    // Only the three lengths that become sample counts are checked here; minContextForConfirmation
    // and the threshold are only ever compared as doubles.
    const struct {
        const char* name;
        double value;
    } lengths[] = {{"chunkSeconds", chunkSeconds},
                   {"leftContextSeconds", leftContextSeconds},
                   {"rightContextSeconds", rightContextSeconds}};
    for (const auto& length : lengths) {
        // Checked before any conversion to samples: a NaN or huge value has no integer form.
        if (!std::isfinite(length.value) || std::fabs(length.value) > largestSeconds)
            throw SlidingWindowAsrError::invalidConfiguration(std::string(length.name) + " must be a finite " +
                                                              "number of seconds, got " +
                                                              swiftDescription(length.value));
    }
    // Runs after the finiteness check, so the conversion is defined. A negative chunk also fails
    // here, because it truncates below 1.
    if (chunkSamples() < 1)
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " + swiftDescription(chunkSeconds) +
                                                          "s holds no sample at 16 kHz");
    if (leftContextSeconds < 0 || rightContextSeconds < 0)
        throw SlidingWindowAsrError::invalidConfiguration(
            "context lengths must not be negative (left " + swiftDescription(leftContextSeconds) +
            "s, right " + swiftDescription(rightContextSeconds) + "s)");
    // Example: the default lengths 2 + 11 + 2 = 15 s give exactly 240,000 samples and pass.
    if (windowSamples() > maximumWindowSamples)
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            swiftDescription(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" +
            std::to_string(windowSamples()) + " samples) exceeds the model's maximum input of 15.0s (240000 " +
            "samples at 16 kHz)");
}

// Sets only the sample rate and the decoding settings. The language hint stays in this struct, and
// the manager passes it with each chunk.
ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    ASRConfig config;
    config.sampleRate = 16000;
    config.tdtConfig = tdtConfig.value_or(TdtConfig::defaultConfig());
    return config;
}

}  // namespace tessaphone
