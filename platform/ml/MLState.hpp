#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

/// The persistent buffers of a stateful model (for example a key/value cache), made by
/// MLModel::makeState() and passed to every prediction of one stream.
///
/// Buffers start zero-filled and are updated in place by predictions. One state may be used with the
/// models of every function of the same bundle (they share the buffer names). A state is a reference
/// type (`std::shared_ptr<MLState>`); predictions and withMultiArray() that use the same state are
/// serialised by its own lock.
namespace platform::ml {

class MLState {
public:
    /// Buffers by name. Normally made by MLModel::makeState().
    explicit MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers);

    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;

    /// Calls `body` with the named buffer while holding the state's lock (`withMultiArray(for:)`); the
    /// array must not be kept beyond the call. Throws MLModelError (invalidInput) for an unknown name.
    void withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body);

    /// The buffer names, sorted.
    std::vector<std::string> stateNames() const;

    /// For MLModel: the lock serialising the use of the buffers, and the buffer of a name (null when
    /// absent).
    std::mutex& mutex() { return mutex_; }
    std::shared_ptr<MLMultiArray> buffer(const std::string& stateName) const;

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
};

}  // namespace platform::ml
