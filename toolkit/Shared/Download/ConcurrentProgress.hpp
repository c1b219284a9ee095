#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "toolkit/Shared/Download/ProgressReporter.hpp"

namespace tessaphone {

/// Progress of a folder download whose files are fetched concurrently: shared by the file tasks, it
/// adds up the bytes of the files in flight and of the finished ones and reports a fraction that never
/// decreases (a retried file that starts again from zero does not pull it back) and never exceeds 1.
///
/// One mutex guards the counters and the handler is called while it is held, so reports are serialised;
/// the handler must not block for long nor call back into this object. The callbacks handed out keep a
/// reference to this object: it must outlive them (it lives for one folder download).
class ConcurrentProgress {
public:
    /// `totalBytes`: sum of the listed sizes of the files to fetch (negative sizes counted as 0).
    ConcurrentProgress(ProgressReporter reporter, int64_t totalBytes, int64_t totalFiles);
    ConcurrentProgress(const ConcurrentProgress&) = delete;
    ConcurrentProgress& operator=(const ConcurrentProgress&) = delete;

    /// Empty when the reporter has no handler. The callback records the file's bytes written so far and
    /// reports (nothing when totalBytes <= 0); it ignores its second argument.
    ByteProgressCallback liveBytesCallback(int64_t fileIndex);

    /// Moves the file from in flight to completed (adding max(size, 0) bytes), reports, and returns the
    /// number of completed files.
    int64_t fileCompleted(int64_t fileIndex, int64_t size);

private:
    struct Counters {
        std::map<int64_t, int64_t> inFlightBytes;
        int64_t completedBytes = 0;
        int64_t completedFiles = 0;
        double maxFraction = 0;
    };

    void emitLocked(int64_t phaseFiles);

    std::mutex mutex_;
    Counters counters_;
    ProgressReporter reporter_;
    int64_t totalBytes_;
    int64_t totalFiles_;
};

}  // namespace tessaphone
