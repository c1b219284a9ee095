/*
 * Starts and talks to the two benchmark workers, our model worker and a node runner using
 * onnxruntime-node, over a line protocol on their pipes, and gathers their timings and outputs.
 * Worker turns each command into one answer line and throws on errors or silence; PeerRuntime is a
 * process-wide singleton that finds node, its modules and a Python that can import onnx and numpy,
 * keeping the first reason the peer cannot run. runAlternately interleaves both sides' "run"
 * requests with settle() pauses into Timings, and readFloats with relativeL2Percent compares raw
 * float32 output files.
 */
#include "bench/ml/peer/PeerRun.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessaphone::bench::peer {

namespace fs = std::filesystem;
using tessaphone::testing::ChildProcess;

fs::path sourceDir() {
    return TESSAPHONE_PEER_SOURCE_DIR;
}

fs::path buildDir() {
    return TESSAPHONE_PEER_BUILD_DIR;
}

Worker::Worker(const fs::path& program, std::vector<std::string> arguments,
               std::map<std::string, std::optional<std::string>> environment)
    : name_(program.filename().string()), process_([&] {
          ChildProcess::Options options;
          options.arguments = {program.string()};
          options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
          options.environment = std::move(environment);
          options.inheritOutput = true;
          options.pipes = true;
          return options;
      }()) {
    if (!process_.isStarted()) throw std::runtime_error("cannot start " + program.string());
}

std::vector<std::string> Worker::request(const std::string& command, const std::string& expected) {
    if (!process_.writeLine(command)) throw std::runtime_error(name_ + " stopped listening (" + command + ")");
    return answer(expected);
}

std::vector<std::string> Worker::answer(const std::string& expected) {
    // Waits up to 900 seconds; the message then tells a silent worker from one that has exited.
    const auto line = process_.readLine(std::chrono::seconds(900));
    if (!line)
        throw std::runtime_error(name_ +
                                 (process_.isRunning() ? " did not answer in time" : " ended without answering"));
    std::istringstream stream(*line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    // With expected "ok", the line "ok 0.012 0.040" returns {"0.012","0.040"}; "error model
    // missing" throws "<name>: model missing", and a bare "error" has no space, so npos + 1 wraps
    // to 0 and the whole line is kept.
    if (words.empty() || words.front() != expected) {
        const std::string message = !words.empty() && words.front() == "error"
                                        ? line->substr(line->find(' ') + 1)
                                        : "answered: " + *line;
        throw std::runtime_error(name_ + ": " + message);
    }
    words.erase(words.begin());
    return words;
}

double Worker::seconds(const std::vector<std::string>& words) {
    if (words.empty()) throw std::runtime_error("a worker answered without a time");
    // strtod gives 0 for a word that is not a number.
    return std::strtod(words.front().c_str(), nullptr);
}

PeerRuntime& PeerRuntime::shared() {
    // Built on the first call only, so the probing in the constructor runs once per process.
    static PeerRuntime runtime;
    return runtime;
}

PeerRuntime::PeerRuntime() {
    node_ = tessaphone::testing::findProgram("node");
    if (node_.empty()) node_ = tessaphone::testing::findProgram("nodejs");
    nodeModules_ = buildDir() / "peer" / "node_modules";
    // /usr/bin/python3 is tried before the one on PATH, and a candidate is taken only if it
    // imports onnx and numpy within two minutes; python_ is looked for whether or not node is
    // found.
    for (const fs::path& candidate : {fs::path("/usr/bin/python3"), tessaphone::testing::findProgram("python3")}) {
        if (candidate.empty() || !fs::exists(candidate)) continue;
        ChildProcess::Options options;
        options.arguments = {candidate.string(), "-c", "import onnx, numpy"};
        ChildProcess check(options);
        if (check.waitForExit(std::chrono::minutes(2)) == 0) {
            python_ = candidate;
            break;
        }
    }
    if (node_.empty())
        skip("node is not installed (scripts/bench installs it)");
    else if (!fs::exists(nodeModules_ / "onnxruntime-node" / "package.json"))
        skip("onnxruntime-node is not installed in " + nodeModules_.string() + " (scripts/bench installs it)");
}

void PeerRuntime::skip(const std::string& why) {
    // Later reasons are dropped, so only the first is printed.
    if (!problem_.empty()) return;
    problem_ = why;
    std::printf("peer benchmark: %s; ONNX Runtime is not run and its figures are skipped\n", why.c_str());
    std::fflush(stdout);
}

std::unique_ptr<Worker> PeerRuntime::startPeer(const fs::path& model, size_t threads,
                                               const std::vector<std::string>& configuration) const {
    std::vector<std::string> arguments{(sourceDir() / "bench/ml/peer/runner.js").string(), model.string(),
                                       std::to_string(threads)};
    arguments.insert(arguments.end(), configuration.begin(), configuration.end());
    // NODE_PATH lets runner.js resolve onnxruntime-node from the build folder's node_modules.
    return std::make_unique<Worker>(
        node_, arguments, std::map<std::string, std::optional<std::string>>{{"NODE_PATH", nodeModules_.string()}});
}

std::unique_ptr<Worker> PeerRuntime::startOurs(const fs::path& bundle, const std::string& units, size_t threads) {
    // The thread count reaches our worker through TESSAPHONE_THREADS rather than its arguments.
    return std::make_unique<Worker>(TESSAPHONE_PEER_WORKER, std::vector<std::string>{bundle.string(), units},
                                    std::map<std::string, std::optional<std::string>>{
                                        {"TESSAPHONE_THREADS", std::to_string(threads)}});
}

void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

double median(std::vector<double> values) {
    // Sorts its own copy: {3,1,2} gives 2, and {4,1,3,2} gives (2+3)/2 = 2.5.
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

void Timings::add(const std::vector<std::string>& answer) {
    seconds.push_back(Worker::seconds(answer));
    // The second word is CPU seconds, 0 when absent: the answer {"0.5","1.5"} adds 0.5 wall and
    // 1.5 CPU seconds, a busyCores of 3.
    cpuSeconds.push_back(answer.size() > 1 ? std::strtod(answer[1].c_str(), nullptr) : 0.0);
    wall += seconds.back();
    cpu += cpuSeconds.back();
}

void runAlternately(Worker& ours, Worker* theirs, int warmUps, int runs, Timings& oursTimings,
                    Timings& theirsTimings) {
    // Warm-ups alternate as well, so both sides warm under the same load; warmUps 2 and runs 5
    // send 7 requests to each and record the last 5.
    for (int run = 0; run < warmUps + runs; ++run) {
        const auto o = ours.request("run");
        settle();
        const auto t = theirs ? theirs->request("run") : std::vector<std::string>{};
        if (theirs) settle();
        if (run < warmUps) continue;
        oursTimings.add(o);
        if (theirs) theirsTimings.add(t);
    }
}

std::vector<float> readFloats(const fs::path& path) {
    // Opened at the end so tellg gives the size; trailing bytes short of a whole float are not
    // read.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    const auto bytes = static_cast<size_t>(file.tellg());
    std::vector<float> values(bytes / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (!file) throw std::runtime_error("cannot read " + path.string());
    return values;
}

double relativeL2Percent(const fs::path& output, const fs::path& reference) {
    const auto a = readFloats(output), b = readFloats(reference);
    if (a.size() != b.size() || b.empty()) throw std::runtime_error("the outputs differ in size");
    double difference = 0, norm = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Summed in double: a={1,2} against b={1,1} gives difference 1 and norm 2, so 100·√0.5 ≈
        // 70.7 percent.
        difference += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
        norm += double(b[i]) * double(b[i]);
    }
    return 100.0 * std::sqrt(difference / norm);
}

std::string dimsText(const std::vector<int64_t>& shape) {
    std::string text;
    // {1,80,300} gives "1,80,300", and an empty shape gives an empty string.
    for (const int64_t size : shape) {
        if (!text.empty()) text += ',';
        text += std::to_string(size);
    }
    return text;
}

}  // namespace tessaphone::bench::peer
