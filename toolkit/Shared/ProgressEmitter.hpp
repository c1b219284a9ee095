#pragma once

#include <exception>
#include <mutex>
#include <optional>

#include "platform/concurrency/Channel.hpp"

namespace tessaphone {

/// Publishes the progress of one long operation at a time as a stream of
/// fractions between 0 and 1. A consumer sees 0.0, then the reported
/// fractions, then 1.0 and the end of the stream, or the error the operation
/// failed with. Operations are serialised; the stream can be consumed from
/// any thread.
class ProgressEmitter {
public:
    using Stream = platform::concurrency::Channel<double>;

    ProgressEmitter() = default;

    /// The current session's stream; starts a session (which yields 0.0)
    /// when there is none.
    Stream ensureSession();

    /// Yields the fraction, clamped to 0...1, when a session is active.
    void report(double progress);

    /// Yields 1.0 and ends the stream normally; nothing without an active
    /// session.
    void finishSession();

    /// Ends the stream with the error and clears the session.
    void failSession(std::exception_ptr error);

private:
    Stream startSession();

    std::mutex lock_;
    std::optional<Stream> stream_;  // the producer's handle of the session's stream
    bool isActive_ = false;
};

}  // namespace tessaphone
