#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tessaphone::bench {

/// One benchmark's measurement, as the run reported it.
struct Measurement {
    double realSecondsPerIteration = 0;          ///< wall-clock time of one iteration
    std::map<std::string, double> counters;      ///< the benchmark's user counters
};

/// All measurements of the run, by benchmark name ("BM_Mel/60" ...).
using Measurements = std::map<std::string, Measurement>;

/// A headline figure, printed after all benchmarks as
/// "figure <name> <value> <unit>" so that scripts can read it.
struct Figure {
    std::string name;
    double value;
    std::string unit;
};

/// Registers a figure computed from the run's measurements. The function
/// returns nothing when the benchmarks it needs did not run (a filter).
/// Call it from a static initialiser beside the benchmarks:
///
///     static const bool registered = tessaphone::bench::addFigure([](const Measurements& m) { ... });
bool addFigure(std::function<std::optional<Figure>(const Measurements&)> compute);

/// The measurement of a benchmark, or nothing when it did not run.
std::optional<Measurement> find(const Measurements& measurements, const std::string& name);

/// Registers a figure computed from one benchmark's measurement (`benchmark` as the run names it,
/// "BM_Mel/iterations:3/real_time" ...); nothing is printed when that benchmark did not run.
bool addRunFigure(std::string name, std::string benchmark, std::string unit,
                  std::function<double(const Measurement&)> value);

/// Registers a figure of one benchmark's real time per iteration, times `scale` (1e3 for milliseconds,
/// 1e6 for microseconds ...), divided by `perIteration` (the units of work one iteration does).
bool addTimeFigure(std::string name, std::string benchmark, double scale, std::string unit,
                   double perIteration = 1);

/// Registers `name`: the real time per iteration of `numerator` over that of `denominator` ("x");
/// nothing is printed unless both ran.
bool addRatioFigure(std::string name, std::string numerator, std::string denominator);

/// Registers a figure that prints one counter of one benchmark as it was measured; nothing is printed
/// when the benchmark did not run or did not set the counter.
bool addCounterFigure(std::string name, std::string benchmark, std::string counter, std::string unit);

}  // namespace tessaphone::bench
