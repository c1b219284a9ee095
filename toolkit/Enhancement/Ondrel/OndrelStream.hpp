#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// Runs an Ondrel model over a microphone and a reference signal arriving in pieces of any size: cuts
/// them into the model's fixed blocks, carries the recurrent state tensors from block to block
/// ("in_<name>" inputs fed from the "out_<name>" outputs of the previous block, zeros at the start),
/// drops the model's leading output delay of 256 samples, and on flush pads and drains the tail so
/// that the total output equals the total input, aligned with it.
///
/// The model contract checked at construction (else OndrelError modelLoadingFailed): inputs "mic" and
/// "ref" of the same shape holding `samplesPerCall` elements; for every multi-array input "in_<name>"
/// an output "out_<name>", at least one such pair. At prediction time the outputs "enhanced" and every
/// "out_<name>" must be there (else modelProcessingFailed).
///
/// Operation gate: enhance, flush and reset are mutually exclusive for their whole duration. Callers
/// that find the gate taken wait in a first-in, first-out queue under the stream's mutex, and a
/// release hands the gate straight to the oldest waiter, so nobody overtakes the queue. A caller whose
/// token is cancelled gets platform::concurrency::CancellationError (never an OndrelError): before
/// waiting, while waiting (its place in the queue is removed), after acquiring the gate, and before
/// and after each model call. A failure inside the block processing of enhance or flush (a
/// cancellation found by a model call included) clears the stream before the gate passes on.
///
/// Streams share their model with the manager's other streams and nothing else.
class OndrelStream {
public:
    /// Throws OndrelError modelLoadingFailed when the model breaks the contract; the runtime's errors
    /// creating the input arrays pass through.
    OndrelStream(std::shared_ptr<platform::ml::MLModel> model, int64_t samplesPerCall);

    OndrelStream(const OndrelStream&) = delete;
    OndrelStream& operator=(const OndrelStream&) = delete;

    int64_t samplesPerCall() const { return samplesPerCall_; }
    int64_t stateCount() const { return static_cast<int64_t>(stateNames_.size()); }

    /// The enhanced samples that became ready (possibly none). Throws OndrelError lengthMismatch,
    /// before taking the gate, when the two inputs differ in length.
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                               const platform::concurrency::CancellationToken& token = {});
    /// The remaining output, so that the total output since the last clear equals the total input;
    /// then clears the stream.
    std::vector<float> flush(const platform::concurrency::CancellationToken& token = {});
    /// Discards all pending input, state and counters.
    void reset(const platform::concurrency::CancellationToken& token = {});

    /// Callers waiting for the gate (for tests that line callers up).
    size_t operationWaiterCount() const;

private:
    struct OperationWaiter {
        bool granted = false;
        bool cancelled = false;
    };
    using States = std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>;

    void clearClip();
    void acquireOperation(const platform::concurrency::CancellationToken& token);
    void cancelOperation(const std::shared_ptr<OperationWaiter>& waiter);
    void releaseOperation();
    /// Runs `work` under the gate: cancellation check after acquiring (only releases), and on a
    /// failure of the work itself clears the stream before releasing.
    template <class Work>
    auto exclusive(const platform::concurrency::CancellationToken& token, Work&& work);
    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                        const platform::concurrency::CancellationToken& token);
    std::vector<float> flushExclusive(const platform::concurrency::CancellationToken& token);
    std::vector<float> emit(std::vector<float> output);
    std::vector<float> runCall(std::span<const float> mic, std::span<const float> reference,
                               const platform::concurrency::CancellationToken& token);
    static States zeroStates(const std::vector<std::string>& names,
                             const std::map<std::string, std::vector<int64_t>>& shapes);
    static std::vector<float> floats(const platform::ml::MLMultiArray& array, int64_t count);

    std::shared_ptr<platform::ml::MLModel> model_;
    int64_t samplesPerCall_;
    std::shared_ptr<platform::ml::MLMultiArray> micInput_;
    std::shared_ptr<platform::ml::MLMultiArray> refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, std::vector<int64_t>> stateShapes_;

    // Touched only by the gate's holder.
    States states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    int64_t leadingSamplesToDrop_;
    int64_t samplesIn_ = 0;
    int64_t samplesOut_ = 0;

    // The gate.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool operationInProgress_ = false;
    std::deque<std::shared_ptr<OperationWaiter>> operationWaiters_;
};

}  // namespace tessaphone
