/*
 * Holds a model's named state buffers. withMultiArray looks up a buffer and runs a caller's body
 * on it under the state's mutex. stateNames and buffer read the map without that lock, which is
 * safe because nothing in this class changes the map after construction.
 */
#include "platform/ml/MLState.hpp"

#include "platform/ml/MLModelError.hpp"

namespace platform::ml {

MLState::MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers)
    : buffers_(std::move(buffers)) {}

void MLState::withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body) {
    // std::mutex is not recursive, so a body that calls withMultiArray again on the same state, or
    // that locks mutex(), blocks forever.
    std::lock_guard lock(mutex_);
    auto found = buffers_.find(stateName);
    // An entry holding a null pointer counts as missing.
    if (found == buffers_.end() || !found->second) {
        throw MLModelError::invalidInput("The model state has no buffer named \"" + stateName + "\"");
    }
    body(*found->second);
}

std::vector<std::string> MLState::stateNames() const {
    std::vector<std::string> names;
    // std::map iterates in key order, so the names come out sorted.
    for (const auto& entry : buffers_)
        names.push_back(entry.first);
    return names;
}

std::shared_ptr<MLMultiArray> MLState::buffer(const std::string& stateName) const {
    auto found = buffers_.find(stateName);
    return found == buffers_.end() ? nullptr : found->second;
}

}  // namespace platform::ml
