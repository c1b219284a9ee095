/*
 * Guards one optional stream and an active flag with a mutex. A session starts on demand and takes
 * clamped fractions while it is active. It closes either normally with a final 1.0 or with an
 * error, after which the next ensureSession starts a new stream.
 */
#include "toolkit/Shared/ProgressEmitter.hpp"

#include <algorithm>

namespace tessaphone {

ProgressEmitter::Stream ProgressEmitter::ensureSession() {
    std::lock_guard guard(lock_);
    if (stream_) return *stream_;
    return startSession();
}

// Called only from ensureSession with lock_ held; the 0.0 is yielded before the caller receives
// the stream.
ProgressEmitter::Stream ProgressEmitter::startSession() {
    Stream stream;
    stream_ = stream;
    isActive_ = true;
    stream.yield(0.0);
    return stream;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard guard(lock_);
    if (!isActive_ || !stream_) return;
    stream_->yield(std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
    std::lock_guard guard(lock_);
    if (!isActive_) return;
    if (stream_) {
        stream_->yield(1.0);
        stream_->finish();
    }
    stream_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    // Unlike finishSession, this runs even without an active session and yields no final 1.0.
    if (stream_) stream_->finish(std::move(error));
    stream_.reset();
    isActive_ = false;
}

}  // namespace tessaphone
