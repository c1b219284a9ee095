/*
 * Builds each kind of AudioConverterError through a named factory that fixes its kind and message.
 * Every factory goes through the private constructor, which hands the message to the Error base
 * and keeps the underlying exception and the status. Those two fall back to null and 0, so only
 * conversionFailed carries an exception and only sampleBufferCopyFailed carries a status.
 */
#include "toolkit/Shared/AudioConverterError.hpp"

#include <string>

namespace tessaphone {

AudioConverterError::AudioConverterError(Kind kind, std::string message, std::exception_ptr underlying,
                                         int32_t status)
    : Error(std::move(message)), kind_(kind), underlying_(std::move(underlying)), status_(status) {}

AudioConverterError AudioConverterError::conversionFailed(std::exception_ptr underlying) {
    // The message is built from the exception pointer before the next line moves that pointer into
    // the error, so describe still sees it.
    std::string message = "Audio conversion failed: " + describe(underlying);
    return AudioConverterError(Kind::conversionFailed, std::move(message), std::move(underlying));
}

// The status is kept twice, as decimal text in the message and as the value status() returns; for
// example status -50 gives "(status: -50)".
AudioConverterError AudioConverterError::sampleBufferCopyFailed(int32_t status) {
    return AudioConverterError(
        Kind::sampleBufferCopyFailed,
        "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")", nullptr,
        status);
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    return AudioConverterError(Kind::failedToCreateConverter, "Failed to create audio converter");
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return AudioConverterError(Kind::failedToCreateBuffer, "Failed to create conversion buffer");
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return AudioConverterError(Kind::sampleBufferFormatMissing,
                               "Sample buffer is missing a valid audio format description.");
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return AudioConverterError(Kind::failedToCreateSourceFormat,
                               "Failed to create a source audio format description for CMSampleBuffer.");
}

}  // namespace tessaphone
