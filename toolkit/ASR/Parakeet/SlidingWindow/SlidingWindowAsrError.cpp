/*
 * Builds the failure values of the sliding-window stream. One private constructor stores the kind,
 * the message, a wrapped error and a source, and each named factory fixes the kind and adds a
 * prefix to the message. The three factories that wrap an error keep its exception_ptr as the
 * underlying error and append its text through `describe`. The other factories leave it null, and
 * every factory except streamAlreadyExists leaves the source at the constructor's microphone
 * default.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

namespace tessaphone {

SlidingWindowAsrError::SlidingWindowAsrError(Kind kind, std::string message, std::exception_ptr underlying,
                                             AudioSource source)
    : Error(std::move(message)), kind_(kind), underlying_(std::move(underlying)), source_(source) {}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return {Kind::streamAlreadyExists, "A stream already exists for source: " + std::string(caseName(source)),
            nullptr, source};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr error) {
    return {Kind::audioBufferProcessingFailed, "Audio buffer processing failed: " + describe(error), error};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr error) {
    return {Kind::audioConversionFailed, "Audio conversion failed: " + describe(error), error};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr error) {
    return {Kind::modelProcessingFailed, "Model processing failed: " + describe(error), error};
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, "Invalid configuration: " + message};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Kind::modelsNotLoaded, "ASR models have not been loaded"};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Kind::bufferOverflow, "Audio buffer overflow occurred"};
}

}  // namespace tessaphone
