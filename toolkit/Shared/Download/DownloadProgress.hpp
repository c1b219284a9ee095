#pragma once

#include <functional>

#include "toolkit/Shared/Download/DownloadPhase.hpp"

namespace tessaphone {

/// The one value every progress handler of the toolkit receives.
struct DownloadProgress {
    /// 0 to 1.
    double fractionCompleted = 0;
    DownloadPhase phase;

    bool operator==(const DownloadProgress&) const = default;
};

/// A progress handler; it may be called from any thread and must return quickly.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

/// Bytes of one file written so far and the expected total (-1 when unknown). An empty function stands
/// for "no callback".
using ByteProgressCallback = std::function<void(int64_t bytesWritten, int64_t expectedTotal)>;

}  // namespace tessaphone
