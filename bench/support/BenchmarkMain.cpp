// The main function of every benchmark executable: runs the benchmarks with
// the console output, then prints the registered headline figures, one per
// line, as the last lines of the output.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <mutex>
#include <vector>

#include "bench/support/Figures.hpp"

namespace tessaphone::bench {

namespace {

// Returned from a function-local static so that figures registered from static initialisers in
// other translation units find the vector already constructed, whatever order those initialisers
// run in.
std::vector<std::function<std::optional<Figure>(const Measurements&)>>& figureFunctions() {
    static std::vector<std::function<std::optional<Figure>(const Measurements&)>> functions;
    return functions;
}

/// The console reporter, also keeping every measurement for the figures. Plain text: a reporter passed
/// in would otherwise colour its output even into a pipe, and the colour codes would run into the
/// first "figure" line.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // OO_Tabular without OO_Color: counters appear in columns, and no colour codes are written
    // wherever the output goes.
    RecordingReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    // Prints the runs first, then keeps each successful one under its full name; a later run with
    // the same name replaces the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Errored runs and runs of zero iterations are left out, which also keeps the division
            // below from dividing by zero.
            if (run.error_occurred || run.iterations == 0) continue;
            Measurement measurement;
            measurement.realSecondsPerIteration =
                run.real_accumulated_time / static_cast<double>(run.iterations);
            for (const auto& [name, counter] : run.counters)
                measurement.counters[name] = counter.value;
            measurements[run.benchmark_name()] = measurement;
        }
    }

    Measurements measurements;
};

}  // namespace

// Returns true only so that a call can initialise a static bool at namespace scope.
bool addFigure(std::function<std::optional<Figure>(const Measurements&)> compute) {
    figureFunctions().push_back(std::move(compute));
    return true;
}

std::optional<Measurement> find(const Measurements& measurements, const std::string& name) {
    auto found = measurements.find(name);
    if (found == measurements.end()) return std::nullopt;
    return found->second;
}

bool addRunFigure(std::string name, std::string benchmark, std::string unit,
                  std::function<double(const Measurement&)> value) {
    return addFigure([name = std::move(name), benchmark = std::move(benchmark), unit = std::move(unit),
                      value = std::move(value)](const Measurements& measurements) -> std::optional<Figure> {
        const auto run = find(measurements, benchmark);
        if (!run) return std::nullopt;
        return Figure{name, value(*run), unit};
    });
}

// For example, 2.5e-3 s per iteration with scale 1e6 and perIteration 1000 gives 2.5e-3 × 1e6 /
// 1000 = 2.5.
bool addTimeFigure(std::string name, std::string benchmark, double scale, std::string unit,
                   double perIteration) {
    return addRunFigure(std::move(name), std::move(benchmark), std::move(unit),
                        [scale, perIteration](const Measurement& run) {
                            return run.realSecondsPerIteration * scale / perIteration;
                        });
}

// The unit is fixed as "x": 3e-3 s over 1.5e-3 s prints 2.
bool addRatioFigure(std::string name, std::string numerator, std::string denominator) {
    return addFigure(
        [name = std::move(name), numerator = std::move(numerator),
         denominator = std::move(denominator)](const Measurements& measurements) -> std::optional<Figure> {
            const auto above = find(measurements, numerator);
            const auto below = find(measurements, denominator);
            if (!above || !below) return std::nullopt;
            return Figure{name, above->realSecondsPerIteration / below->realSecondsPerIteration, "x"};
        });
}

bool addCounterFigure(std::string name, std::string benchmark, std::string counter, std::string unit) {
    return addFigure([name = std::move(name), benchmark = std::move(benchmark), counter = std::move(counter),
                      unit = std::move(unit)](const Measurements& measurements) -> std::optional<Figure> {
        const auto run = find(measurements, benchmark);
        // contains is checked first because at would throw for a counter the benchmark never set.
        if (!run || !run->counters.contains(counter)) return std::nullopt;
        return Figure{name, run->counters.at(counter), unit};
    });
}

}  // namespace tessaphone::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Any flags left over after Initialize has removed its own end the program with status 1
    // before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tessaphone::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The tables are flushed before the figures are computed, since a figure may itself take time
    // to measure.
    std::fflush(stdout);
    // Figures run in registration order, and one that returns nothing prints no line. %.4g keeps
    // four significant digits, so 123456 prints as 1.235e+05.
    for (const auto& compute : tessaphone::bench::figureFunctions()) {
        if (auto figure = compute(reporter.measurements)) {
            std::printf("figure %s %.4g %s\n", figure->name.c_str(), figure->value, figure->unit.c_str());
        }
    }
    return 0;
}
