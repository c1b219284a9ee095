#pragma once

#include <cstdint>
#include <exception>

#include "toolkit/Shared/Error.hpp"

/// The error of `AudioConverter`. `failedToCreateSourceFormat` is also raised
/// for any intermediate format the converter cannot make, not only for sample
/// buffers.
namespace tessaphone {

class AudioConverterError : public Error {
public:
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    /// "Audio conversion failed: " + the underlying error's text ("Unknown error" without one).
    static AudioConverterError conversionFailed(std::exception_ptr underlying);
    /// "Failed to copy samples from CMSampleBuffer (status: <status>)".
    static AudioConverterError sampleBufferCopyFailed(int32_t status);
    /// "Failed to create audio converter".
    static AudioConverterError failedToCreateConverter();
    /// "Failed to create conversion buffer".
    static AudioConverterError failedToCreateBuffer();
    /// "Sample buffer is missing a valid audio format description."
    static AudioConverterError sampleBufferFormatMissing();
    /// "Failed to create a source audio format description for CMSampleBuffer."
    static AudioConverterError failedToCreateSourceFormat();

    Kind kind() const { return kind_; }
    /// The underlying error of `conversionFailed` (may be null).
    const std::exception_ptr& underlyingError() const { return underlying_; }
    /// The status of `sampleBufferCopyFailed` (0 for other kinds).
    int32_t status() const { return status_; }

private:
    AudioConverterError(Kind kind, std::string message, std::exception_ptr underlying = nullptr,
                        int32_t status = 0);

    Kind kind_;
    std::exception_ptr underlying_;
    int32_t status_;
};

}  // namespace tessaphone
