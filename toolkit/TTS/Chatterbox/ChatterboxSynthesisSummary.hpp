#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tessaphone {

/// The log line of one finished Chatterbox or Chatterbox Nano synthesis: its length at `sampleRate`,
/// its tokens and the time of each stage.
template <class Result>
std::string chatterboxSynthesisSummary(const Result& result, int64_t sampleRate) {
    char line[256];
    const double seconds = static_cast<double>(result.samples.size()) / static_cast<double>(sampleRate);
    const auto ms = [](double s) { return static_cast<long long>(s * 1000.0); };
    std::snprintf(line, sizeof line,
                  "Synthesized %.2fs (%lld tokens): prefill %lldms, decode %.1fms/token, flow %lldms, vocoder %lldms",
                  seconds, static_cast<long long>(result.tokenCount), ms(result.prefillSeconds),
                  result.decodeSeconds * 1000.0 / static_cast<double>(std::max<int64_t>(result.decodeSteps, 1)),
                  ms(result.flowSeconds), ms(result.vocoderSeconds));
    return line;
}

}  // namespace tessaphone
