/*
 * Tells whether a stored exception is a CancellationError, and wraps cancel callbacks in
 * stop_callbacks owned by a registration.
 */
#include "platform/concurrency/Cancellation.hpp"

namespace platform::concurrency {

bool isCancellationError(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const {
    // A token that can never be cancelled gets an empty registration; the callback never runs.
    if (!token_.stop_possible()) return {};
    return CancellationRegistration(
        std::make_unique<CancellationRegistration::Callback>(token_, std::move(callback)));
}

}  // namespace platform::concurrency
