/*
 * Aggregates per-file byte counts under one mutex and turns them into a weighted download-phase
 * fraction that only rises.
 */
#include "toolkit/Shared/Download/ConcurrentProgress.hpp"

#include <algorithm>

namespace tessaphone {

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, int64_t totalBytes, int64_t totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteProgressCallback ConcurrentProgress::liveBytesCallback(int64_t fileIndex) {
    if (!reporter_.handler) return {};
    return [this, fileIndex](int64_t bytesWritten, int64_t) {
        // Without a byte total, the fraction is based on completed files, so live byte updates
        // would change nothing.
        if (totalBytes_ <= 0) return;
        std::lock_guard lock(mutex_);
        // The entry is overwritten rather than added to, so a retry that restarts at zero lowers
        // it instead of counting bytes twice.
        counters_.inFlightBytes[fileIndex] = bytesWritten;
        emitLocked(counters_.completedFiles);
    };
}

int64_t ConcurrentProgress::fileCompleted(int64_t fileIndex, int64_t size) {
    std::lock_guard lock(mutex_);
    // Erasing the in-flight entry first keeps the file's bytes from being counted both as live and
    // as completed.
    counters_.inFlightBytes.erase(fileIndex);
    counters_.completedBytes += std::max<int64_t>(size, 0);
    counters_.completedFiles += 1;
    emitLocked(counters_.completedFiles);
    return counters_.completedFiles;
}

void ConcurrentProgress::emitLocked(int64_t phaseFiles) {
    if (!reporter_.handler) return;
    int64_t done = counters_.completedBytes;
    for (const auto& [index, bytes] : counters_.inFlightBytes)
        done += bytes;
    double fraction;
    if (totalFiles_ < 1) {
        fraction = 1.0;
    } else if (totalBytes_ < 1) {
        fraction = static_cast<double>(phaseFiles) / static_cast<double>(totalFiles_);
    } else {
        // For example, 50 of 200 bytes gives 0.25, which a phase weight of 0.9 scales to 0.225.
        fraction = static_cast<double>(done) / static_cast<double>(totalBytes_);
    }
    fraction = std::min(fraction, 1.0);
    const double value = reporter_.downloadPhaseWeight * fraction;
    counters_.maxFraction = std::max(counters_.maxFraction, value);
    reporter_.handler(
        DownloadProgress{counters_.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
}

}  // namespace tessaphone
