#pragma once

#include <exception>
#include <string>

#include "toolkit/Shared/AudioSource.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The failures of a sliding-window stream and of the session that hands the streams out.
class SlidingWindowAsrError : public Error {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    /// "A stream already exists for source: " + the source's case name.
    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    /// "Audio buffer processing failed: " + the error's text.
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr error);
    /// "Audio conversion failed: " + the error's text.
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr error);
    /// "Model processing failed: " + the error's text.
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr error);
    /// "Invalid configuration: " + message.
    static SlidingWindowAsrError invalidConfiguration(std::string message);
    /// "ASR models have not been loaded"
    static SlidingWindowAsrError modelsNotLoaded();
    /// "Audio buffer overflow occurred"
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return message(); }
    /// The source of streamAlreadyExists.
    AudioSource source() const { return source_; }
    /// The wrapped error of the three failure cases (null otherwise).
    const std::exception_ptr& underlyingError() const { return underlying_; }

private:
    SlidingWindowAsrError(Kind kind, std::string message, std::exception_ptr underlying = nullptr,
                          AudioSource source = AudioSource::microphone);

    Kind kind_;
    std::exception_ptr underlying_;
    AudioSource source_;
};

}  // namespace tessaphone
