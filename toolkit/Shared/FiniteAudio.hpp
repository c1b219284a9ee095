#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Samples that are not finite (NaN, infinities), or finite but absurdly far outside full scale,
/// where audio enters the toolkit.
///
/// Such a sample carries no sound, yet a single one spreads through a window's per-band feature
/// normalisation (and through a resampler's filter) and silences or garbles everything around it,
/// without an error: a NaN or an infinity directly, a value like 1e30 because its power overflows.
/// So every place where audio enters the toolkit (the audio converter's conversions and the
/// recognizers' sample entry points) passes its samples through here:
/// - a non-finite sample becomes 0;
/// - a finite sample whose magnitude exceeds `outOfRangeBound` (32,768, the full scale of 16-bit
///   samples, about 90 dB above float full scale) is clipped to full scale, -1 or 1 by its sign. Float
///   audio is full scale at ±1; samples somewhat above it (a resampler's overshoot, a hot mix) and
///   16-bit samples handed over unscaled stay as they are, but nothing beyond the bound is sound in
///   any convention, so a corrupt burst costs only its own stretch.
/// Each call that replaced any sample logs one warning with the counts ("Replaced 1 non-finite audio
/// sample with 0", "Clipped 400 audio samples beyond ±32768 to full scale") on the caller's logger.
/// Audio within the bound costs one scan and no copy, and is passed on bit for bit.
namespace FiniteAudio {

/// The largest magnitude passed on unchanged.
inline constexpr float outOfRangeBound = 32768.0f;

/// How many samples one cleaning replaced.
struct Replaced {
    /// NaNs and infinities, now 0.
    int64_t nonFinite = 0;
    /// Finite samples beyond ±`outOfRangeBound`, now ±1.
    int64_t outOfRange = 0;

    int64_t total() const { return nonFinite + outOfRange; }
    Replaced& operator+=(const Replaced& other) {
        nonFinite += other.nonFinite;
        outOfRange += other.outOfRange;
        return *this;
    }
};

/// Cleans the samples in place (non-finite to 0, beyond the bound to ±1) and returns how many it
/// replaced; logs nothing (for a caller that cleans several buffers in one call and reports once).
Replaced zeroNonFinite(std::span<float> samples);

/// The one warning of a call that replaced samples; nothing when it replaced none.
void reportZeroed(const Replaced& replaced, const AppLogger& logger);

/// `samples` themselves when all are finite and within the bound; otherwise a cleaned copy in
/// `storage`, and the warning.
std::span<const float> finite(std::span<const float> samples, std::vector<float>& storage,
                              const AppLogger& logger);

/// Cleans every channel of a planar float buffer in place and returns how many samples it
/// replaced; other layouts are left as they are.
Replaced zeroNonFinite(platform::audio::PCMBuffer& buffer);

/// Null when the planar float channels of `buffer` are all finite and within the bound (or it has
/// none); otherwise a cleaned copy of it, its counts added to `zeroed`. Throws
/// `AudioConverterError::failedToCreateBuffer` when the copy cannot be made.
std::shared_ptr<platform::audio::PCMBuffer> finiteCopy(const platform::audio::PCMBuffer& buffer,
                                                       Replaced& zeroed);

}  // namespace FiniteAudio
}  // namespace tessaphone
