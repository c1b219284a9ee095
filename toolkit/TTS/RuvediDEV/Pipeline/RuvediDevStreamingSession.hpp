#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Channel.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"

namespace tessaphone {

/// What every streaming Pocket session shares: the queue of texts, the frame stream and the one
/// generation thread that runs the session's `generateLoop()`. When the frame stream ends for any
/// reason (the consumer cancelling it included) the session stops and takes no more text. Destroying
/// the session stops it and waits for the thread (or lets it go when the thread held the last
/// reference itself).
class RuvediDevStreamingSession : public std::enable_shared_from_this<RuvediDevStreamingSession> {
public:
    virtual ~RuvediDevStreamingSession();
    RuvediDevStreamingSession(const RuvediDevStreamingSession&) = delete;
    RuvediDevStreamingSession& operator=(const RuvediDevStreamingSession&) = delete;

    /// The frame stream (a handle on it; read it from one thread).
    RuvediDevSynthesizer::FrameStream frames() const { return frames_; }
    /// Queues a text; returns at once. Text after the input has ended is dropped.
    void enqueue(const std::string& text);
    /// Ends the input; queued text is still spoken.
    void finish();
    /// Stops generation (after the model call in flight), ends the input and waits for the generation
    /// thread to end. The frame stream ends normally.
    void cancel();
    /// Starts the generation thread; called once by the builders.
    void start();

protected:
    RuvediDevStreamingSession() = default;

    /// Speaks the queued texts until the input ends or the session is cancelled; ends the frame stream.
    virtual void generateLoop() = 0;
    /// Cancels and ends the input without waiting (safe on any thread, the generation thread included).
    void stop();

    RuvediDevSynthesizer::FrameStream frames_;
    platform::concurrency::Channel<std::string> texts_;
    platform::concurrency::CancellationSource cancellation_;

private:
    std::mutex threadMutex_;
    std::thread generation_;
};

}  // namespace tessaphone
