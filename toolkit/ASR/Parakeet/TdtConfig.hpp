#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// Settings of the greedy token-and-duration decoder. Values are stored as
/// given, without clamping.
struct TdtConfig {
    /// Carried for callers; the greedy decoder records durations whatever its value.
    bool includeTokenDuration = true;
    /// Symbol budget per encoder frame, and step budget of the last-window tail.
    int64_t maxSymbolsPerStep = 10;
    /// Frames advanced for each duration class the joint network returns.
    std::vector<int64_t> durationBins = {0, 1, 2, 3, 4};
    /// Id of the blank token.
    int64_t blankId = 8192;
    /// How many leading positions of a new window's tokens the duplicate
    /// search at window seams tries (the decoder itself does not read it).
    int64_t boundarySearchFrames = 20;
    /// Most tokens (recorded or suppressed) one decode call's main loop takes.
    int64_t maxTokensPerChunk = 150;
    /// Blanks in a row that end the last-window tail.
    int64_t consecutiveBlankLimit = 5;

    /// The values above (`default` is a C++ keyword), built once per process.
    static const TdtConfig& defaultConfig();

    bool operator==(const TdtConfig&) const = default;
};

}  // namespace tessaphone
