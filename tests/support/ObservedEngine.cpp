/*
 * Wraps model engines so tests can run hooks around each prediction. A local helper turns an inner
 * engine factory into one that always builds the real engine and, when a predicate accepts the
 * load request, hands it to an ObservedEngine. loadObserved applies this to a single load.
 * ScopedObservedBundle installs it process-wide until it is destroyed. ScopedModelFailure counts
 * predictions through a shared state and throws at a chosen call.
 */
#include "tests/support/ObservedEngine.hpp"

#include <stdexcept>

namespace tessaphone::testing {

using platform::ml::EngineOutput;
using platform::ml::ModelEngine;
using platform::ml::ModelEngineFactory;
using platform::ml::ModelEngineLoadRequest;

ObservedEngine::ObservedEngine(std::unique_ptr<ModelEngine> inner, PredictionHooks hooks)
    : inner_(std::move(inner)), hooks_(std::move(hooks)) {}

const platform::ml::ModelEngineSignature& ObservedEngine::signature() const {
    return inner_->signature();
}

std::vector<platform::ml::ModelEngineFeature> ObservedEngine::bundleStates() const {
    return inner_->bundleStates();
}

std::vector<EngineOutput> ObservedEngine::predict(std::span<const platform::ml::EngineInput> inputs,
                                                  std::span<const platform::ml::EngineState> states) const {
    // `before` runs ahead of the inner engine, so a throw here skips the interpreter and `after`
    // never sees that call.
    if (hooks_.before) hooks_.before();
    auto outputs = inner_->predict(inputs, states);
    if (hooks_.after) hooks_.after(outputs);
    return outputs;
}

namespace {

ModelEngineFactory wrapping(ModelEngineFactory inner,
                            std::function<bool(const ModelEngineLoadRequest&)> observed,
                            PredictionHooks hooks) {
    return [inner = std::move(inner), observed = std::move(observed),
            hooks = std::move(hooks)](const ModelEngineLoadRequest& request) -> std::unique_ptr<ModelEngine> {
        // The inner engine is built for every request, so unobserved bundles load exactly as the
        // inner factory would load them.
        auto engine = inner(request);
        if (!observed(request)) return engine;
        return std::make_unique<ObservedEngine>(std::move(engine), hooks);
    };
}

}  // namespace

std::shared_ptr<platform::ml::MLModel> loadObserved(const std::filesystem::path& bundle,
                                                    PredictionHooks hooks,
                                                    const platform::ml::MLModelConfiguration& configuration) {
    // The factory is read at call time, so any factory a ScopedObservedBundle has installed is
    // wrapped again, and the predicate accepts every request.
    return platform::ml::MLModel::load(
        bundle, configuration,
        wrapping(
            platform::ml::modelEngineFactory(), [](const ModelEngineLoadRequest&) { return true; },
            std::move(hooks)));
}

ScopedObservedBundle::ScopedObservedBundle(std::string bundleName, PredictionHooks hooks)
    : previous_(platform::ml::modelEngineFactory()) {
    // previous_ is captured before the replacement so the destructor can restore it; the wrapper
    // also builds its engines through previous_, so nested scopes chain their hooks.
    platform::ml::setModelEngineFactory(wrapping(
        previous_,
        [bundleName = std::move(bundleName)](const ModelEngineLoadRequest& request) {
            // Only the last path component is compared: "/a/b/joint_decision.mlmodelc" matches
            // "joint_decision.mlmodelc".
            return request.bundlePath.filename() == bundleName;
        },
        std::move(hooks)));
}

ScopedObservedBundle::~ScopedObservedBundle() {
    platform::ml::setModelEngineFactory(previous_);
}

ScopedModelFailure::ScopedModelFailure(std::string bundleName, int64_t failAt)
    : state_(std::make_shared<State>()),
      observed_(std::move(bundleName), PredictionHooks{.before = [state = state_] {
                    // The hook holds its own shared_ptr to the state, and state_ is declared
                    // before observed_ so it exists when the lambda copies it. The count is
                    // incremented before the compare: with failAt 2, call 1 passes, call 2 throws
                    // and calls from 3 on pass again. A failAt of 0 or less never matches, because
                    // the count starts at 1.
                    if (++state->calls == state->failAt) throw std::runtime_error("injected prediction failure");
                }, .after = {}}) {
    // Until this store the default failAt of 0 applies, which fails no call.
    state_->failAt = failAt;
}

std::optional<int32_t> firstInt32(const std::vector<EngineOutput>& outputs, const std::string& name) {
    for (const auto& output : outputs) {
        // Entries with the right name but no data, another type or no elements are skipped, so
        // among duplicates the first usable one wins.
        if (output.name != name || !output.data ||
            output.dataType != platform::ml::MLMultiArrayDataType::int32 ||
            platform::ml::elementCount(output.shape) < 1)
            continue;
        return static_cast<const int32_t*>(output.data.get())[0];
    }
    return std::nullopt;
}

}  // namespace tessaphone::testing
