#pragma once

#include <optional>
#include <string>
#include <utility>

#include "bench/support/Figures.hpp"

namespace tessaphone::bench {

/// A benchmark's wall time per iteration in milliseconds and in microseconds, for `addRunFigure`.
inline double realMilliseconds(const Measurement& run) { return run.realSecondsPerIteration * 1e3; }
inline double realMicroseconds(const Measurement& run) { return run.realSecondsPerIteration * 1e6; }

/// Registers the real-time factor of one benchmark: seconds of audio over seconds of wall time, unit "x".
/// The audio is `secondsPerCount` times the benchmark's counter `counter`, or `secondsPerCount` alone when
/// `counter` is empty. Nothing is printed when the benchmark did not run, took no time or lacks the counter.
inline bool addRealTimeFactorFigure(std::string name, std::string benchmark, std::string counter,
                                    double secondsPerCount = 1.0) {
    return addFigure([name = std::move(name), benchmark = std::move(benchmark), counter = std::move(counter),
                      secondsPerCount](const Measurements& measurements) -> std::optional<Figure> {
        const auto run = find(measurements, benchmark);
        if (!run || run->realSecondsPerIteration <= 0) return std::nullopt;
        if (counter.empty()) return Figure{name, secondsPerCount / run->realSecondsPerIteration, "x"};
        const auto count = run->counters.find(counter);
        if (count == run->counters.end()) return std::nullopt;
        return Figure{name, count->second * secondsPerCount / run->realSecondsPerIteration, "x"};
    });
}

}  // namespace tessaphone::bench
