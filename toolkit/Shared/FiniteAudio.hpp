#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Samples that are not finite (NaN, infinities) where audio enters the toolkit.
///
/// Such a sample carries no sound, yet a single one spreads through a window's per-band feature
/// normalisation (and through a resampler's filter) and silences everything around it, without an
/// error. So every place where audio enters the toolkit (the audio converter's conversions and the
/// recognizers' sample entry points) passes its samples through here: a non-finite sample becomes 0,
/// and each call that replaced any logs one warning with the count ("Replaced 1 non-finite audio
/// sample with 0") on the caller's logger. Finite audio costs one scan and no copy.
namespace FiniteAudio {

/// Replaces non-finite samples with 0 in place and returns how many there were; logs nothing (for a
/// caller that cleans several buffers in one call and reports once).
int64_t zeroNonFinite(std::span<float> samples);

/// The one warning of a call that replaced `count` samples; nothing when `count` is 0.
void reportZeroed(int64_t count, const AppLogger& logger);

/// `samples` themselves when all are finite; otherwise a copy in `storage` with the non-finite ones
/// replaced by 0, and the warning.
std::span<const float> finite(std::span<const float> samples, std::vector<float>& storage,
                              const AppLogger& logger);

/// Replaces non-finite samples with 0 in place in every channel of a planar float buffer and
/// returns how many there were; other layouts are left as they are.
int64_t zeroNonFinite(platform::audio::PCMBuffer& buffer);

/// Null when the planar float channels of `buffer` are all finite (or it has none); otherwise a copy
/// of it with the non-finite samples replaced by 0, their count added to `zeroed`. Throws
/// `AudioConverterError::failedToCreateBuffer` when the copy cannot be made.
std::shared_ptr<platform::audio::PCMBuffer> finiteCopy(const platform::audio::PCMBuffer& buffer,
                                                       int64_t& zeroed);

}  // namespace FiniteAudio
}  // namespace tessaphone
