/*
 * Runs a streaming session's generation thread. start() launches the thread holding a strong
 * reference, while the frame stream's termination callback holds only a weak one and calls stop().
 * stop() never blocks; cancel() and the destructor also join the thread unless they are called on
 * it.
 */
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStreamingSession.hpp"

namespace tessaphone {

RuvediDevStreamingSession::~RuvediDevStreamingSession() {
    stop();
    std::lock_guard guard(threadMutex_);
    if (!generation_.joinable()) return;
    // The generation thread may hold the last reference itself.
    if (generation_.get_id() == std::this_thread::get_id()) {
        generation_.detach();
    } else {
        generation_.join();
    }
}

void RuvediDevStreamingSession::enqueue(const std::string& text) { texts_.yield(text); }

void RuvediDevStreamingSession::finish() { texts_.finish(); }

void RuvediDevStreamingSession::stop() {
    cancellation_.cancel();
    texts_.finish();
}

void RuvediDevStreamingSession::cancel() {
    stop();
    std::lock_guard guard(threadMutex_);
    // Joining from the generation thread itself would deadlock, so there the call only stops.
    if (generation_.joinable() && generation_.get_id() != std::this_thread::get_id()) generation_.join();
}

void RuvediDevStreamingSession::start() {
    std::weak_ptr<RuvediDevStreamingSession> weak = weak_from_this();
    // The weak capture keeps the frame stream from holding the session alive.
    frames_.onTermination([weak](platform::concurrency::Termination) {
        if (const auto session = weak.lock()) session->stop();
    });
    std::lock_guard guard(threadMutex_);
    // shared_from_this needs the session to be owned by a shared_ptr already; the captured
    // reference keeps it alive until generateLoop returns.
    generation_ = std::thread([self = shared_from_this()] { self->generateLoop(); });
}

}  // namespace tessaphone
