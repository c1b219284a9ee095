#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/audio/AudioBuffer.hpp"
#include "platform/audio/AudioTimeStamp.hpp"

/// Microphone capture: the stand-in for the audio engine's input node.
///
/// `AudioCapture::open` makes a stream on the default input (or on a named
/// one); once started it delivers 32-bit float frames to a real-time callback on the audio
/// system's own thread: a buffer list (one interleaved buffer from the
/// PulseAudio backend), the frame count and a time stamp whose host time is
/// the `CLOCK_MONOTONIC` time of the buffer's first frame. The callback must not
/// block, allocate or log.
///
/// A stream reports a configuration change (its device went away, the
/// default input moved it to another device, the server dropped it) through
/// `onConfigurationChange`, also on the audio system's thread; the owner
/// typically closes the stream and opens a new one.
namespace platform::audio {

/// Called on the real-time thread for every captured buffer.
using CaptureCallback = std::function<void(std::span<const AudioBuffer> buffers, int64_t frames,
                                           const AudioTimeStamp& timeStamp)>;

/// One capture stream: opened with its format known, then started with the
/// callback. Destroying it (or `stop()`) ends the stream; once `stop()` has
/// returned no callback of this stream runs any more.
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;

    /// The rate frames arrive at, in Hz.
    virtual double sampleRate() const = 0;
    /// Channels of each frame (interleaved in the one buffer).
    virtual uint32_t channelCount() const = 0;
    /// Starts delivering frames to `onFrames`. Throws `AudioSystemError`.
    virtual void start(CaptureCallback onFrames) = 0;
    /// Ends the stream and waits until no callback runs. Later calls do nothing.
    virtual void stop() = 0;
};

/// Opens capture streams.
class AudioCapture {
public:
    virtual ~AudioCapture() = default;

    /// Opens a stream on `sourceName` (a source's unique id), or on the
    /// default input when none is given, in 32-bit float at the device's own
    /// rate and channel count; `start` begins the capture. Throws
    /// `AudioSystemError` when no stream can be opened.
    virtual std::unique_ptr<AudioCaptureStream> open(const std::optional<std::string>& sourceName,
                                                     std::function<void()> onConfigurationChange) = 0;
};

}  // namespace platform::audio
