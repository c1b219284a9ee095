/*
 * Feeds a microphone and a reference signal to an ML model in fixed blocks, carrying named state
 * tensors from call to call. Public calls go through exclusive, which takes a first-in, first-out
 * gate built from mutex_, changed_ and the waiter queue. enhanceExclusive buffers input and runs
 * every whole block, and flushExclusive pads and drains the rest. Both pass raw model output
 * through emit, which drops the leading delay and counts what is returned. samplesIn_ and
 * samplesOut_ let flush trim its output so the total returned equals the total input, and
 * clearClip resets every per-clip field after a flush, a reset or a failure.
 */
#include "toolkit/Enhancement/Ondrel/OndrelStream.hpp"

#include <algorithm>
#include <cstring>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelError.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelManager.hpp"

namespace tessaphone {

namespace {

using platform::concurrency::CancellationError;
using platform::concurrency::CancellationToken;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr int64_t outputDelay = OndrelManager::outputDelaySamples;

int64_t product(const std::vector<int64_t>& shape) {
    // An empty shape gives 1.
    int64_t result = 1;
    for (const auto size : shape)
        result *= size;
    return result;
}

void copyInto(MLMultiArray& destination, std::span<const float> samples) {
    // Callers pass exactly samplesPerCall_ samples, the element count checked against the input
    // shape at construction.
    std::memcpy(destination.dataPointer(), samples.data(), samples.size() * sizeof(float));
}

}  // namespace

OndrelStream::OndrelStream(std::shared_ptr<platform::ml::MLModel> model, int64_t samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall), leadingSamplesToDrop_(outputDelay) {
    if (!model_) throw OndrelError::notInitialized();
    const auto& description = model_->modelDescription();
    const auto& inputs = description.inputDescriptionsByName;
    const auto mic = inputs.find("mic");
    const auto ref = inputs.find("ref");
    if (mic == inputs.end() || ref == inputs.end() || !mic->second.multiArrayConstraint ||
        !ref->second.multiArrayConstraint) {
        throw OndrelError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    }
    const auto& micShape = mic->second.multiArrayConstraint->shape;
    const auto& refShape = ref->second.multiArrayConstraint->shape;
    // e.g. shape [1, 4096] holds 4096 samples and matches batch256ms.
    const int64_t consumed = product(micShape);
    if (consumed != samplesPerCall_ || refShape != micShape) {
        throw OndrelError::modelLoadingFailed("model consumes " + std::to_string(consumed) +
                                              " samples per call, expected " + std::to_string(samplesPerCall_));
    }
    micInput_ = std::make_shared<MLMultiArray>(micShape, MLMultiArrayDataType::float32);
    refInput_ = std::make_shared<MLMultiArray>(refShape, MLMultiArrayDataType::float32);

    // State names come from multi-array inputs with the "in_" prefix: "in_h" becomes "h" and
    // requires an "out_h" output; all other inputs are ignored.
    for (const auto& [name, feature] : inputs) {
        if (!name.starts_with("in_") || !feature.multiArrayConstraint) continue;
        const std::string base = name.substr(3);
        if (!description.outputDescriptionsByName.contains("out_" + base)) {
            throw OndrelError::modelLoadingFailed("state '" + base + "' has no matching output");
        }
        stateNames_.push_back(base);
        stateShapes_[base] = feature.multiArrayConstraint->shape;
    }
    if (stateNames_.empty()) throw OndrelError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    // Sorting makes the name order independent of the order in which the description lists its
    // inputs.
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = zeroStates(stateNames_, stateShapes_);
}

OndrelStream::States OndrelStream::zeroStates(const std::vector<std::string>& names,
                                              const std::map<std::string, std::vector<int64_t>>& shapes) {
    States states;
    for (const auto& name : names) {
        const auto shape = shapes.find(name);
        // A name without a recorded shape gets no state array.
        if (shape == shapes.end()) continue;
        states[name] = std::make_shared<MLMultiArray>(shape->second, MLMultiArrayDataType::float32);
    }
    return states;
}

std::vector<float> OndrelStream::floats(const MLMultiArray& array, int64_t count) {
    // Positions past the array's own count stay 0, so the result always has `count` elements.
    std::vector<float> values(static_cast<size_t>(count), 0.0f);
    const int64_t available = std::min(count, array.count());
    // Contiguous float32 data is copied with one memcpy; any other type or layout is read element
    // by element through value(i).
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), static_cast<size_t>(available) * sizeof(float));
    } else {
        for (int64_t i = 0; i < available; ++i)
            values[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

size_t OndrelStream::operationWaiterCount() const {
    std::lock_guard lock(mutex_);
    return operationWaiters_.size();
}

void OndrelStream::acquireOperation(const CancellationToken& token) {
    // A token that is already cancelled throws before the queue is touched.
    token.throwIfCancelled();
    std::unique_lock lock(mutex_);
    // Fast path: a free gate is taken without creating a waiter.
    if (!operationInProgress_) {
        operationInProgress_ = true;
        return;
    }
    auto waiter = std::make_shared<OperationWaiter>();
    operationWaiters_.push_back(waiter);
    lock.unlock();
    // The callback takes the mutex, so it is registered (and unregistered) without holding it.
    auto registration = token.onCancel([this, waiter] { cancelOperation(waiter); });
    lock.lock();
    // Woken by releaseOperation (granted) or cancelOperation (cancelled); the predicate covers
    // spurious wakeups and a notification sent before the wait began.
    changed_.wait(lock, [&] { return waiter->granted || waiter->cancelled; });
    const bool cancelled = waiter->cancelled;
    lock.unlock();
    // Unregistered outside the mutex; a callback that fires after the grant finds the waiter gone
    // from the queue and returns without effect.
    registration.reset();
    // Only a cancellation that removed the waiter from the queue throws here; a granted waiter
    // returns holding the gate even if its token was cancelled meanwhile, and exclusive's next
    // check catches that.
    if (cancelled) throw CancellationError();
}

void OndrelStream::cancelOperation(const std::shared_ptr<OperationWaiter>& waiter) {
    std::lock_guard lock(mutex_);
    const auto found = std::find(operationWaiters_.begin(), operationWaiters_.end(), waiter);
    if (found == operationWaiters_.end()) return;  // already handed the gate
    operationWaiters_.erase(found);
    waiter->cancelled = true;
    changed_.notify_all();
}

void OndrelStream::releaseOperation() {
    std::lock_guard lock(mutex_);
    // operationInProgress_ becomes false only when nobody waits; otherwise it stays true and the
    // gate passes straight to the front waiter, so a newcomer cannot slip in between.
    if (operationWaiters_.empty()) {
        operationInProgress_ = false;
        return;
    }
    auto next = operationWaiters_.front();
    operationWaiters_.pop_front();
    next->granted = true;
    changed_.notify_all();
}

template <class Work>
auto OndrelStream::exclusive(const CancellationToken& token, Work&& work) {
    acquireOperation(token);
    try {
        // A cancellation seen right after acquiring only releases the gate, with no clearing,
        // because no work has touched the stream yet.
        token.throwIfCancelled();
    } catch (...) {
        releaseOperation();
        throw;
    }
    try {
        // `result` has to be a value, which is why reset's work returns a dummy 0.
        auto result = work();
        releaseOperation();
        return result;
    } catch (...) {
        // Cleared before release, so the next holder never sees half-processed buffers or states.
        clearClip();
        releaseOperation();
        throw;
    }
}

void OndrelStream::clearClip() {
    // An empty states_ makes runCall build fresh state arrays for the next block, and
    // leadingSamplesToDrop_ goes back to the model's delay for the new clip.
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = outputDelay;
}

void OndrelStream::reset(const CancellationToken& token) {
    exclusive(token, [&] {
        clearClip();
        return 0;
    });
}

std::vector<float> OndrelStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                         const CancellationToken& token) {
    // Checked before the gate, so a mismatch neither waits nor clears the stream.
    if (mic.size() != reference.size()) {
        throw OndrelError::lengthMismatch(static_cast<int64_t>(mic.size()), static_cast<int64_t>(reference.size()));
    }
    return exclusive(token, [&] { return enhanceExclusive(mic, reference, token); });
}

std::vector<float> OndrelStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                  const CancellationToken& token) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    // samplesIn_ counts every input sample, whether consumed or still pending, for flush's
    // trimming.
    samplesIn_ += static_cast<int64_t>(mic.size());

    const auto n = static_cast<size_t>(samplesPerCall_);
    std::vector<float> output;
    size_t offset = 0;
    // e.g. n = 4096 with 5000 samples pending: one call, offset ends at 4096, and 904 samples stay
    // pending.
    while (pendingMic_.size() - offset >= n) {
        const auto block = runCall(std::span(pendingMic_).subspan(offset, n),
                                   std::span(pendingRef_).subspan(offset, n), token);
        output.insert(output.end(), block.begin(), block.end());
        offset += n;
    }
    if (offset > 0) {
        // The consumed prefix is erased once after the loop, not once per block.
        pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(offset));
        pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return emit(std::move(output));
}

std::vector<float> OndrelStream::flush(const CancellationToken& token) {
    return exclusive(token, [&] { return flushExclusive(token); });
}

std::vector<float> OndrelStream::flushExclusive(const CancellationToken& token) {
    const int64_t remaining = samplesIn_ - samplesOut_;
    // With nothing owed (no input since the last clear), the stream is still cleared and the
    // result is empty.
    if (remaining < 1) {
        clearClip();
        return {};
    }
    const auto pending = static_cast<int64_t>(pendingMic_.size());
    const int64_t n = samplesPerCall_;
    // Pads the pending input plus the 256-sample delay up to whole blocks. e.g. realtime16ms (n =
    // 256) after 300 samples were enhanced: one call returned 256 samples, all dropped as delay,
    // so 44 are pending and samplesOut_ is 0; padded = 256 × ((44 + 256 + 255) / 256) = 512.
    const auto padded = static_cast<size_t>(n * ((pending + outputDelay + n - 1) / n));
    pendingMic_.resize(padded, 0.0f);
    pendingRef_.resize(padded, 0.0f);
    std::vector<float> collected;
    for (size_t offset = 0; offset < padded; offset += static_cast<size_t>(n)) {
        const auto block = runCall(std::span(pendingMic_).subspan(offset, static_cast<size_t>(n)),
                                   std::span(pendingRef_).subspan(offset, static_cast<size_t>(n)), token);
        collected.insert(collected.end(), block.begin(), block.end());
    }
    auto output = emit(std::move(collected));
    // Continuing the example: the two calls yield 512 samples, which are cut to the 300 still
    // owed.
    if (static_cast<int64_t>(output.size()) > remaining) output.resize(static_cast<size_t>(remaining));
    clearClip();
    return output;
}

std::vector<float> OndrelStream::emit(std::vector<float> output) {
    if (leadingSamplesToDrop_ > 0) {
        // Drops at most what this batch holds; any remaining delay carries over to later output,
        // as when the first enhance returns fewer than 256 samples.
        const auto dropped = std::min<int64_t>(static_cast<int64_t>(output.size()), leadingSamplesToDrop_);
        output.erase(output.begin(), output.begin() + dropped);
        leadingSamplesToDrop_ -= dropped;
    }
    // Counts only the samples actually returned.
    samplesOut_ += static_cast<int64_t>(output.size());
    return output;
}

std::vector<float> OndrelStream::runCall(std::span<const float> mic, std::span<const float> reference,
                                         const CancellationToken& token) {
    token.throwIfCancelled();
    // After clearClip, states_ is empty, so the first block of a new clip starts from freshly
    // built state arrays.
    if (states_.empty()) states_ = zeroStates(stateNames_, stateShapes_);
    // The same two input arrays serve every call and are overwritten here.
    copyInto(*micInput_, mic);
    copyInto(*refInput_, reference);

    std::shared_ptr<platform::ml::MLFeatureProvider> outputs;
    try {
        std::map<std::string, std::shared_ptr<MLMultiArray>> features = {{"mic", micInput_}, {"ref", refInput_}};
        for (const auto& name : stateNames_) {
            // Each "in_<name>" receives the previous block's "out_<name>", or the freshly built
            // array on the first block.
            if (const auto state = states_.find(name); state != states_.end()) features["in_" + name] = state->second;
        }
        outputs = model_->prediction(platform::ml::MLDictionaryFeatureProvider(features));
    } catch (const CancellationError&) {
        // A cancellation raised by the model surfaces as CancellationError, never as an
        // OndrelError.
        throw CancellationError();
    } catch (const std::exception& error) {
        // Any other model failure counts as a cancellation if the token was cancelled by then;
        // otherwise it becomes modelProcessingFailed with the runtime's message.
        if (token.isCancelled()) throw CancellationError();
        throw OndrelError::modelProcessingFailed(error.what());
    }
    token.throwIfCancelled();

    for (const auto& name : stateNames_) {
        const auto value = outputs->featureValue("out_" + name);
        if (!value || !value->multiArrayValue())
            throw OndrelError::modelProcessingFailed("missing state output '" + name + "'");
        // States are replaced one at a time; if a later output is missing, the throw reaches
        // exclusive, which clears all states anyway.
        states_[name] = value->multiArrayValue();
    }
    const auto enhanced = outputs->featureValue("enhanced");
    if (!enhanced || !enhanced->multiArrayValue()) throw OndrelError::modelProcessingFailed("missing 'enhanced' output");
    // The enhanced block is read as exactly samplesPerCall_ floats.
    return floats(*enhanced->multiArrayValue(), samplesPerCall_);
}

}  // namespace tessaphone
