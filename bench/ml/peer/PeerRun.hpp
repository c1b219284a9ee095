#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"

/// What the peer benchmarks share: the two workers' line protocol (ModelWorkerMain.cpp on our
/// runtime, runner.js on ONNX Runtime), finding ONNX Runtime and the converter's Python, the
/// interleaved timings and the comparison of outputs.
namespace tessaphone::bench::peer {

/// A worker spoken to one line at a time: each command is answered by one line, the expected word
/// ("ok", "ready") and the answer's words, or "error <message>". Its error output is the benchmark's
/// own, so that its complaints are seen.
class Worker {
public:
    Worker(const std::filesystem::path& program, std::vector<std::string> arguments,
           std::map<std::string, std::optional<std::string>> environment = {});

    /// Writes `command`, then reads its answer (answer()).
    std::vector<std::string> request(const std::string& command, const std::string& expected = "ok");

    /// The words after `expected` of the next answer; an error, no answer or another word throw
    /// std::runtime_error naming the worker.
    std::vector<std::string> answer(const std::string& expected);

    /// Every time-consuming step of a worker answers with a number of seconds as its first word.
    static double seconds(const std::vector<std::string>& words);

private:
    std::string name_;
    tessaphone::testing::ChildProcess process_;
};

/// ONNX Runtime (node with onnxruntime-node under BUILD/peer/node_modules, installed by
/// scripts/bench) and a Python with the onnx package for the converter, found once for the run.
class PeerRuntime {
public:
    static PeerRuntime& shared();

    /// Why ONNX Runtime cannot run, or empty.
    const std::string& problem() const { return problem_; }
    /// The Python that runs mil_to_onnx.py, or empty.
    const std::filesystem::path& python() const { return python_; }
    /// Notes a reason the peer cannot run (the first one is kept and printed).
    void skip(const std::string& why);

    /// Starts their runner on `model` at `threads`.
    std::unique_ptr<Worker> startPeer(const std::filesystem::path& model, size_t threads,
                                      const std::vector<std::string>& configuration = {}) const;
    /// Starts our worker on `bundle` with `units` at `threads`.
    static std::unique_ptr<Worker> startOurs(const std::filesystem::path& bundle, const std::string& units,
                                             size_t threads);

private:
    PeerRuntime();

    std::filesystem::path node_, nodeModules_, python_;
    std::string problem_;
};

/// The source tree and the build folder of the benchmark.
std::filesystem::path sourceDir();
std::filesystem::path buildDir();

/// A pause between the two sides' runs. Both runtimes' worker threads may keep spinning for a while
/// after a run (ONNX Runtime's do by default); without the pause they take the cores the other
/// side's next run needs, which penalises whichever side runs second, most of all on small models.
void settle();

double median(std::vector<double> values);

/// The answers to "run": wall-clock and CPU seconds of each prediction.
struct Timings {
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;  ///< of the whole process, each prediction
    double wall = 0, cpu = 0;

    void add(const std::vector<std::string>& answer);
    /// Cores kept busy on average while predicting.
    double busyCores() const { return wall > 0 ? cpu / wall : 0.0; }
};

/// `warmUps` + `runs` predictions of ours and of theirs (when there is a peer) alternately, ours first,
/// with a pause after each; the timed runs' answers go to `oursTimings` and `theirsTimings`.
void runAlternately(Worker& ours, Worker* theirs, int warmUps, int runs, Timings& oursTimings,
                    Timings& theirsTimings);

std::vector<float> readFloats(const std::filesystem::path& path);

/// ‖output − reference‖ / ‖reference‖, in percent.
double relativeL2Percent(const std::filesystem::path& output, const std::filesystem::path& reference);

/// "D0,D1,..." of a shape.
std::string dimsText(const std::vector<int64_t>& shape);

}  // namespace tessaphone::bench::peer
