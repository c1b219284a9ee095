// Runs one compiled bundle on our runtime for the peer benchmark and answers its requests one line
// at a time (the same protocol as runner.js, the ONNX Runtime side), so that the benchmark can
// interleave runs of the two:
//
//   ml_peer_worker BUNDLE COMPUTE_UNITS     (cpuOnly, cpuAndGPU, all or cpuAndNeuralEngine)
//
// The thread count is the runtime's own policy (TESSAPHONE_THREADS, set by the benchmark). Replies
// "ready <load seconds>" once the model is loaded through the public model API, then reads commands:
//
//   input PATH D0,D1,...   the model's only input: raw little-endian float32 of that shape -> "ok"
//   input NAME PATH TYPE D0,D1,...
//                          the input NAME: raw little-endian TYPE (float32, float16 or int32) -> "ok"
//   state NAME PATH TYPE D0,D1,...
//                          copies the values into the state buffer NAME -> "ok"
//   run                    one prediction on the inputs (with the state, for a model that has one)
//                          -> "ok <seconds> <CPU seconds of the process>"
//   save PATH              writes the last prediction's only output as raw float32 -> "ok"
//   save NAME PATH         the same for the output NAME, or the state buffer NAME -> "ok"
//   memory                 "ok <resident bytes before loading> <peak resident bytes since>"
//   quit                   exits
//
// A stateful model gets one state at load; every run predicts with it, so a step that writes its
// cache at a fixed position does the same work at every run.
//
// Any failure is answered "error <message>" and ends the process.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "platform/ml/MLState.hpp"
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
        if (description.inputDescriptionsByName.size() == 1)
            inputName_ = description.inputDescriptionsByName.begin()->first;
        if (description.outputDescriptionsByName.size() == 1)
            outputName_ = description.outputDescriptionsByName.begin()->first;
        if (!description.stateDescriptionsByName.empty()) state_ = model_->makeState();
    }

    double loadSeconds() const { return loadSeconds_; }

    std::string handle(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::vector<std::string> arguments;
        for (std::string word; words >> word;)
            arguments.push_back(word);
        if (command == "input" && arguments.size() == 2) {
            if (inputName_.empty()) throw std::runtime_error("the model has more than one input: name it");
            setInput(inputName_, arguments[0], "float32", arguments[1]);
            return "ok";
        }
        if (command == "input" && arguments.size() == 4) {
            setInput(arguments[0], arguments[1], arguments[2], arguments[3]);
            return "ok";
        }
        if (command == "state" && arguments.size() == 4) {
            setState(arguments[0], arguments[1], arguments[2], arguments[3]);
            return "ok";
        }
        if (command == "run") {
            if (arrays_.empty()) throw std::runtime_error("no input");
            if (!input_) input_ = std::make_unique<platform::ml::MLDictionaryFeatureProvider>(arrays_);
            const double cpuStart = processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            output_ = state_ ? model_->prediction(*input_, *state_) : model_->prediction(*input_);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            char text[96];
            std::snprintf(text, sizeof text, "ok %.9g %.9g", seconds, processCpuSeconds() - cpuStart);
            return text;
        }
        if (command == "save" && arguments.size() == 1) {
            if (outputName_.empty()) throw std::runtime_error("the model has more than one output: name it");
            saveOutput(outputName_, arguments[0]);
            return "ok";
        }
        if (command == "save" && arguments.size() == 2) {
            saveOutput(arguments[0], arguments[1]);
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
    /// The values of a raw file of `type` (float32, float16 or int32) and shape `dimsText`, in an
    /// array that owns them.
    static std::shared_ptr<MLMultiArray> readArray(const std::string& path, const std::string& type,
                                                   const std::string& dimsText) {
        std::vector<int64_t> shape;
        std::istringstream dims(dimsText);
        std::string dim;
        int64_t count = 1;
        while (std::getline(dims, dim, ',')) {
            shape.push_back(std::stoll(dim));
            count *= shape.back();
        }
        MLMultiArrayDataType dataType;
        if (type == "float32")
            dataType = MLMultiArrayDataType::float32;
        else if (type == "float16")
            dataType = MLMultiArrayDataType::float16;
        else if (type == "int32")
            dataType = MLMultiArrayDataType::int32;
        else
            throw std::runtime_error("unknown element type " + type);
        auto array = std::make_shared<MLMultiArray>(shape, dataType);
        const auto bytes = static_cast<std::streamsize>(count * platform::ml::byteSize(dataType));
        std::ifstream file(path, std::ios::binary);
        file.read(static_cast<char*>(array->dataPointer()), bytes);
        if (!file || file.peek() != EOF) throw std::runtime_error(path + " does not hold the " + type + " values");
        return array;
    }

    void setInput(const std::string& name, const std::string& path, const std::string& type,
                  const std::string& dimsText) {
        arrays_[name] = readArray(path, type, dimsText);
        input_.reset();
    }

    void setState(const std::string& name, const std::string& path, const std::string& type,
                  const std::string& dimsText) {
        if (!state_) throw std::runtime_error("the model has no state");
        const auto values = readArray(path, type, dimsText);
        state_->withMultiArray(name, [&](MLMultiArray& buffer) {
            if (buffer.count() != values->count()) throw std::runtime_error("state " + name + " has another size");
            if (buffer.dataType() == values->dataType() && buffer.isContiguous()) {
                std::memcpy(buffer.dataPointer(), values->dataPointer(),
                            static_cast<size_t>(values->count() * platform::ml::byteSize(values->dataType())));
                return;
            }
            for (int64_t i = 0; i < values->count(); ++i)
                buffer.setValue(i, values->value(i));
        });
    }

    void saveOutput(const std::string& name, const std::string& path) const {
        if (!output_) throw std::runtime_error("no output yet");
        std::vector<float> values;
        const auto copy = [&](const MLMultiArray& array) {
            values.resize(static_cast<size_t>(array.count()));
            for (int64_t i = 0; i < array.count(); ++i)
                values[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
        };
        const auto value = output_->featureValue(name);
        if (value && value->multiArrayValue())
            copy(*value->multiArrayValue());
        else if (state_ && state_->buffer(name))
            state_->withMultiArray(name, copy);
        else
            throw std::runtime_error("no output " + name);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(values.size() * 4));
        if (!file) throw std::runtime_error("cannot write " + path);
    }

    double baselineBytes_ = 0;
    double loadSeconds_ = 0;
    std::shared_ptr<MLModel> model_;
    std::string inputName_, outputName_;  ///< the only input and output, or empty
    std::map<std::string, std::shared_ptr<MLMultiArray>> arrays_;
    std::shared_ptr<platform::ml::MLState> state_;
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
