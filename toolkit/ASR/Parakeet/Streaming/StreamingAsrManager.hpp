#pragma once

#include <functional>
#include <string>

#include "platform/audio/PCMBuffer.hpp"

namespace tessaphone {

/// The common interface of the toolkit's streaming speech recognizers: feed audio buffers as they
/// arrive, recognise what is pending, read the transcript so far (or be called back with it), and
/// finish the stream to get the final text.
///
/// Every recognizer is an actor: its operations run one at a time; callers wait for each processing
/// call (`processBufferedAudio`, `finish`, `reset`, `cleanup`, `loadModels`) before the next one,
/// while `appendAudio` and the two transcript operations may come at any time. The partial-transcript
/// callback runs inside the recognizer's operation: it must return promptly and must not wait for
/// the same recognizer.
class StreamingAsrManager {
public:
    using PartialTranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrManager();

    /// The loaded model family with its latency or mode, for logs and pickers.
    virtual std::string displayName() const = 0;
    /// Fetches missing model files into the model cache and loads them, without progress reports.
    virtual void loadModels() = 0;
    /// Converts the buffer to 16 kHz mono float samples and appends them to the pending audio;
    /// nothing is recognised. A conversion failure is thrown and nothing is appended.
    virtual void appendAudio(const platform::audio::PCMBuffer& buffer) = 0;
    /// Recognises every complete unit of pending audio.
    virtual void processBufferedAudio() = 0;
    /// Recognises all remaining audio and returns the final transcript.
    virtual std::string finish() = 0;
    /// Forgets the pending audio, the decoder state and the transcript; models, callback and
    /// configuration stay.
    virtual void reset() = 0;
    /// Releases the loaded models; failures are not reported.
    virtual void cleanup() = 0;
    /// Installs the callback, replacing any earlier one.
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    /// The transcript recognised so far.
    virtual std::string getPartialTranscript() const = 0;
};

}  // namespace tessaphone
