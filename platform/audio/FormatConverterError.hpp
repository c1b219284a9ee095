#pragma once

#include <stdexcept>

/// The error object a `FormatConverter` reports with the status `error`: an
/// output buffer or input buffer of the wrong format, a null input buffer, or a
/// resampling failure. `what()` says which.
namespace platform::audio {

class FormatConverterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace platform::audio
