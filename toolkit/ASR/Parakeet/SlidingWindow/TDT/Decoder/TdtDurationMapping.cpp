/*
 * Turns a joint-network duration class into a frame count by indexing the caller's bin table, and
 * throws an ASRError for any index outside that table.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"

#include <string>

#include "toolkit/ASR/Parakeet/ASRError.hpp"

namespace tessaphone {

int64_t TdtDurationMapping::mapDurationBin(int64_t index, std::span<const int64_t> durationBins) {
    if (index < 0 || index >= static_cast<int64_t>(durationBins.size()))
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    return durationBins[static_cast<std::size_t>(index)];
}

}  // namespace tessaphone
