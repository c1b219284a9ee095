/*
 * Test helpers that run an Ondrel tone model through the real interpreter while watching it.
 * ProbedOndrel writes the model into a temporary folder and loads it with an engine factory that
 * wraps every engine in a ProbedEngine. Each ProbedEngine reports every prediction to a shared
 * PredictionProbe before passing it on. The probe counts predictions, records the first mic sample
 * of each, and can hold them until released, which lets tests line up concurrent callers.
 * EchoSignals supplies speech, reference and their sum as the microphone.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// Watches the predictions of a model run by the real interpreter: counts them, records the first
/// sample of each "mic" input, and while holding keeps each one waiting before it runs.
class PredictionProbe {
public:
    // Counts and records under the lock, then marks itself as waiting before blocking while
    // holding, so waitForWaiting can see a call that is parked in the model.
    void enter(std::span<const platform::ml::EngineInput> inputs) {
        std::unique_lock lock(mutex_);
        ++calls_;
        for (const auto& input : inputs) {
            if (input.name == "mic") firstMicSamples_.push_back(*static_cast<const float*>(input.data));
        }
        ++waiting_;
        changed_.notify_all();
        // The wait releases the mutex, so hold, release and the readers stay usable while a
        // prediction is parked.
        changed_.wait(lock, [&] { return !holding_; });
        --waiting_;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Wakes every parked prediction; a later hold only affects predictions that arrive after it.
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    void waitForWaiting(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<float> firstMicSamples() const {
        std::lock_guard lock(mutex_);
        return firstMicSamples_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    int waiting_ = 0;
    bool holding_ = false;
    std::vector<float> firstMicSamples_;
};

class ProbedEngine final : public platform::ml::ModelEngine {
public:
    ProbedEngine(std::unique_ptr<platform::ml::ModelEngine> inner, std::shared_ptr<PredictionProbe> probe)
        : inner_(std::move(inner)), probe_(std::move(probe)) {}
    const platform::ml::ModelEngineSignature& signature() const override { return inner_->signature(); }
    // The probe runs first, so a held prediction has not yet reached the inner engine.
    std::vector<platform::ml::EngineOutput> predict(std::span<const platform::ml::EngineInput> inputs,
                                                    std::span<const platform::ml::EngineState> states) const override {
        probe_->enter(inputs);
        return inner_->predict(inputs, states);
    }

private:
    std::unique_ptr<platform::ml::ModelEngine> inner_;
    std::shared_ptr<PredictionProbe> probe_;
};

/// An Ondrel tone model loaded through the interpreter with a probe on its predictions.
struct ProbedOndrel {
    // folder and probe are declared before model and are built before this body runs. The factory
    // copies the probe pointer into each wrapped engine.
    explicit ProbedOndrel(const OndrelToneModelOptions& options = {}) {
        writeOndrelToneModel(folder / "ondrel.mlmodelc", options);
        auto base = platform::ml::modelEngineFactory();
        model = platform::ml::MLModel::load(folder / "ondrel.mlmodelc", {},
                                            [base, p = probe](const platform::ml::ModelEngineLoadRequest& request) {
                                                return std::make_unique<ProbedEngine>(base(request), p);
                                            });
    }
    TemporaryDirectory folder;
    std::shared_ptr<PredictionProbe> probe = std::make_shared<PredictionProbe>();
    // Declared last, the model is destroyed first, before its temporary folder is removed.
    std::shared_ptr<platform::ml::MLModel> model;
};

/// Speech and echo whose sum and difference are exact in float32: multiples of 1/1024 below 1/4.
struct EchoSignals {
    // Values are k/1024 with |k| ≤ 255, so each lies below 1/4 and their sum below 1/2. Sums and
    // differences are exact in float32, so tests can compare outputs with ==. The fixed seed gives
    // the same signals on every run.
    explicit EchoSignals(size_t count, unsigned seed = 7) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> step(-255, 255);
        for (size_t i = 0; i < count; ++i) {
            speech.push_back(static_cast<float>(step(random)) / 1024.0f);
            reference.push_back(static_cast<float>(step(random)) / 1024.0f);
            mic.push_back(speech.back() + reference.back());
        }
    }
    std::vector<float> speech;
    std::vector<float> reference;
    std::vector<float> mic;
};

}  // namespace tessaphone::testing
