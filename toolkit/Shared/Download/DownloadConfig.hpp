#pragma once

#include <cstdint>

namespace tessaphone {

/// Per-download settings.
struct DownloadConfig {
    /// Time-out given to each file request, in seconds.
    double timeout = 1800;
    /// Fewest bytes that must arrive within one stall window; below 1 the stall watchdog is off.
    int64_t minStallBytes = 1'048'576;
    /// Length of one stall window in seconds; 0 or less turns the watchdog off.
    double stallWindow = 120;
    /// Most files in flight at once in the concurrent folder download.
    int64_t maxConcurrentFiles = 4;

    /// The values above (`DownloadConfig.default`; `default` is a C++ keyword).
    static DownloadConfig defaultConfig() { return {}; }

    bool operator==(const DownloadConfig&) const = default;
};

}  // namespace tessaphone
