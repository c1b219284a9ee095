#pragma once

#include <stdexcept>
#include <string>

/// A failure of the audio system (server unreachable, stream refused, a query
/// or a change that the server rejected). `code()` is the audio system's own
/// error number (a PulseAudio `PA_ERR_*` value), 0 when there is none.
namespace platform::audio {

class AudioSystemError : public std::runtime_error {
public:
    AudioSystemError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace platform::audio
