#pragma once

#include <cstdint>

#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// Turns the byte count of sequentially downloaded files into progress reports. It keeps no state:
/// the caller makes one callback per file, passing the bytes of the files before it.
struct ProgressReporter {
    /// The handler to report to; empty: nothing is reported.
    ProgressHandler handler;
    /// Share of the whole 0-to-1 range the byte download covers (0.5 for the repository download, whose
    /// loaders report compiling in the upper half; 1.0 for the folder download).
    double downloadPhaseWeight = 1.0;
    /// Whether the reports name `totalBytes` in their phase (the repository download does).
    bool reportsTotalBytes = false;

    /// Empty when there is no handler. Otherwise a callback for file `fileIndex` that reports, for
    /// bytesWritten, weight x min((baseBytes + bytesWritten) / totalBytes, 1) (or the full weight when
    /// totalFiles < 1) with phase downloading(fileIndex, totalFiles); nothing when totalBytes < 1. The
    /// callback ignores its second argument and calls the handler on the caller's thread.
    ByteProgressCallback liveBytesCallback(int64_t baseBytes, int64_t totalBytes, int64_t fileIndex,
                                           int64_t totalFiles) const;
};

}  // namespace tessaphone
