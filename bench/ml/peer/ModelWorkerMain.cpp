// Runs one compiled bundle on our runtime for the peer benchmark and answers its requests one line
// at a time (the same protocol as runner.js, the ONNX Runtime side), so that the benchmark can
// interleave runs of the two:
//
//   ml_peer_worker BUNDLE COMPUTE_UNITS     (cpuOnly, cpuAndGPU, all or cpuAndNeuralEngine)
//
// The thread count is the runtime's own policy (TESSAPHONE_THREADS, set by the benchmark). Replies
// "ready <load seconds>" once the model is loaded through the public model API, then reads commands:
//
//   input PATH D0,D1,...   the model's input: raw little-endian float32 of that shape -> "ok"
//   run                    one prediction on that input -> "ok <seconds> <CPU seconds of the process>"
//   save PATH              writes the last prediction's output as raw float32 -> "ok"
//   memory                 "ok <resident bytes before loading> <peak resident bytes since>"
//   quit                   exits
//
// Any failure is answered "error <message>" and ends the process.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/sys/HostInfo.hpp"

namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

/// Resident memory now or at its peak, in bytes.
double residentBytes(bool peak) {
    const platform::sys::HostInfo host;
    const auto bytes = peak ? host.peakResidentMemoryBytes() : host.currentResidentMemoryBytes();
    if (!bytes) throw std::runtime_error("the process's resident memory cannot be read");
    return static_cast<double>(*bytes);
}

/// CPU time of every thread of the process.
double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

MLComputeUnits computeUnitsNamed(const std::string& name) {
    for (const auto units : platform::allCases<MLComputeUnits>()) {
        if (platform::ml::caseName(units) == name) return units;
    }
    throw std::runtime_error("unknown compute units: " + name);
}

void reply(const std::string& line) {
    std::cout << line << '\n' << std::flush;
}

class Worker {
public:
    Worker(const std::string& bundle, MLComputeUnits units) {
        baselineBytes_ = residentBytes(false);
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = units;
        const auto start = std::chrono::steady_clock::now();
        model_ = MLModel::load(bundle, configuration);
        loadSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto& description = model_->modelDescription();
        if (description.inputDescriptionsByName.size() != 1 ||
            description.outputDescriptionsByName.size() != 1)
            throw std::runtime_error("the bundle must have one input and one output");
        inputName_ = description.inputDescriptionsByName.begin()->first;
        outputName_ = description.outputDescriptionsByName.begin()->first;
    }

    double loadSeconds() const { return loadSeconds_; }

    std::string handle(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "input") {
            std::string path, dimsText;
            words >> path >> dimsText;
            readInput(path, dimsText);
            return "ok";
        }
        if (command == "run") {
            if (!input_) throw std::runtime_error("no input");
            const double cpuStart = processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            output_ = model_->prediction(*input_);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            char text[96];
            std::snprintf(text, sizeof text, "ok %.9g %.9g", seconds, processCpuSeconds() - cpuStart);
            return text;
        }
        if (command == "save") {
            std::string path;
            words >> path;
            saveOutput(path);
            return "ok";
        }
        if (command == "memory") {
            char text[96];
            std::snprintf(text, sizeof text, "ok %.0f %.0f", baselineBytes_, residentBytes(true));
            return text;
        }
        throw std::runtime_error("unknown command: " + line);
    }

private:
    void readInput(const std::string& path, const std::string& dimsText) {
        std::vector<int64_t> shape;
        std::istringstream dims(dimsText);
        std::string dim;
        int64_t count = 1;
        while (std::getline(dims, dim, ',')) {
            shape.push_back(std::stoll(dim));
            count *= shape.back();
        }
        inputData_.assign(static_cast<size_t>(count), 0.0f);
        std::ifstream file(path, std::ios::binary);
        file.read(reinterpret_cast<char*>(inputData_.data()), static_cast<std::streamsize>(count * 4));
        if (!file || file.peek() != EOF) throw std::runtime_error(path + " does not hold the input's floats");
        auto array = std::make_shared<MLMultiArray>(inputData_.data(), shape, MLMultiArrayDataType::float32,
                                                    MLMultiArray::contiguousStrides(shape));
        input_ = std::make_unique<platform::ml::MLDictionaryFeatureProvider>(
            std::map<std::string, std::shared_ptr<MLMultiArray>>{{inputName_, array}});
    }

    void saveOutput(const std::string& path) const {
        if (!output_) throw std::runtime_error("no output yet");
        const auto value = output_->featureValue(outputName_);
        if (!value || !value->multiArrayValue()) throw std::runtime_error("no output " + outputName_);
        const MLMultiArray& array = *value->multiArrayValue();
        std::vector<float> values(static_cast<size_t>(array.count()));
        for (int64_t i = 0; i < array.count(); ++i)
            values[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(values.size() * 4));
        if (!file) throw std::runtime_error("cannot write " + path);
    }

    double baselineBytes_ = 0;
    double loadSeconds_ = 0;
    std::shared_ptr<MLModel> model_;
    std::string inputName_, outputName_;
    std::vector<float> inputData_;
    std::unique_ptr<platform::ml::MLFeatureProvider> input_;
    std::shared_ptr<platform::ml::MLFeatureProvider> output_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ml_peer_worker BUNDLE COMPUTE_UNITS\n");
        return 2;
    }
    try {
        Worker worker(argv[1], computeUnitsNamed(argv[2]));
        char ready[64];
        std::snprintf(ready, sizeof ready, "ready %.9g", worker.loadSeconds());
        reply(ready);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit") break;
            reply(worker.handle(line));
        }
    } catch (const std::exception& error) {
        std::string message = error.what();
        for (char& c : message) {
            if (c == '\n') c = ' ';
        }
        reply("error " + message);
        return 1;
    }
    return 0;
}
