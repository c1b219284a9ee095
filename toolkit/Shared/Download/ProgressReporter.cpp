/*
 * Builds, for each downloaded file, a byte callback that turns the running byte count into a
 * weighted fraction of the whole download and passes that fraction to the handler.
 */
#include "toolkit/Shared/Download/ProgressReporter.hpp"

#include <algorithm>

namespace tessaphone {

ByteProgressCallback ProgressReporter::liveBytesCallback(int64_t baseBytes, int64_t totalBytes,
                                                         int64_t fileIndex, int64_t totalFiles) const {
    if (!handler) return {};
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex, totalFiles,
            reportedBytes = reportsTotalBytes ? totalBytes : 0](int64_t bytesWritten, int64_t) {
        const int64_t done = baseBytes + bytesWritten;
        if (totalBytes < 1) return;
        // Example: weight 0.5, baseBytes 100, bytesWritten 50 and totalBytes 300 give 0.5 × 0.5 =
        // 0.25; a count past totalBytes stays at the full weight.
        const double fraction =
            totalFiles < 1 ? 1.0 : std::min(static_cast<double>(done) / static_cast<double>(totalBytes), 1.0);
        handler(DownloadProgress{weight * fraction,
                                 DownloadPhase::downloading(fileIndex, totalFiles, reportedBytes)});
    };
}

}  // namespace tessaphone
