#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/ModelEngine.hpp"

namespace tessaphone::testing {

/// A model engine that runs the interpreter's engine of a bundle and lets a test watch or disturb
/// its predictions: `before` runs ahead of every prediction and may throw to make it fail (the
/// interpreter then does not run); `after` sees the outputs of every prediction that ran. Both run
/// on the predicting thread.
///
/// Use it where a test needs a real model that fails at a chosen moment, e.g. once, partway through
/// a decode: a fault that depends only on the inputs would fail the retry as well.
struct PredictionHooks {
    std::function<void()> before;
    std::function<void(const std::vector<platform::ml::EngineOutput>& outputs)> after;
};

class ObservedEngine final : public platform::ml::ModelEngine {
public:
    ObservedEngine(std::unique_ptr<platform::ml::ModelEngine> inner, PredictionHooks hooks);

    const platform::ml::ModelEngineSignature& signature() const override;
    std::vector<platform::ml::ModelEngineFeature> bundleStates() const override;
    std::vector<platform::ml::EngineOutput> predict(
        std::span<const platform::ml::EngineInput> inputs,
        std::span<const platform::ml::EngineState> states) const override;

private:
    std::unique_ptr<platform::ml::ModelEngine> inner_;
    PredictionHooks hooks_;
};

/// Loads `bundle` with the installed engine factory's engine wrapped in an ObservedEngine.
std::shared_ptr<platform::ml::MLModel> loadObserved(
    const std::filesystem::path& bundle, PredictionHooks hooks,
    const platform::ml::MLModelConfiguration& configuration = {});

/// Installs, for its lifetime, a process-wide engine factory that wraps the engines of the bundles
/// whose folder is named `bundleName` (e.g. "joint_decision.mlmodelc") in ObservedEngines with
/// `hooks`; other bundles load as before. For code under test that loads its models itself.
class ScopedObservedBundle {
public:
    ScopedObservedBundle(std::string bundleName, PredictionHooks hooks);
    ~ScopedObservedBundle();
    ScopedObservedBundle(const ScopedObservedBundle&) = delete;
    ScopedObservedBundle& operator=(const ScopedObservedBundle&) = delete;

private:
    platform::ml::ModelEngineFactory previous_;
};

/// Counts, for its lifetime, the predictions of the models loaded from bundles named `bundleName`,
/// around the real interpreter, and makes the `failAt`-th of them (counting from 1; 0 or less for
/// none) throw std::runtime_error "injected prediction failure" before the interpreter runs.
class ScopedModelFailure {
public:
    ScopedModelFailure(std::string bundleName, int64_t failAt);

    int64_t calls() const { return state_->calls; }
    void failAt(int64_t call) { state_->failAt = call; }

private:
    struct State {
        std::atomic<int64_t> calls = 0;
        std::atomic<int64_t> failAt = 0;
    };
    std::shared_ptr<State> state_;
    ScopedObservedBundle observed_;
};

/// The first element of an int32 output named `name`, or nothing when the outputs lack it.
std::optional<int32_t> firstInt32(const std::vector<platform::ml::EngineOutput>& outputs,
                                  const std::string& name);

}  // namespace tessaphone::testing
