#pragma once

#include <cstdint>
#include <span>

namespace tessaphone {

/// Frames advanced for a duration class of the joint network.
struct TdtDurationMapping {
    /// durationBins[index]; ASRError processingFailed "Duration bin index out of range: <index>" for an
    /// index outside the bins.
    static int64_t mapDurationBin(int64_t index, std::span<const int64_t> durationBins);
};

}  // namespace tessaphone
