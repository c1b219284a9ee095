#pragma once

#include <stdexcept>
#include <string>

/// A failure of the audio system (server unreachable, stream refused, a query
/// or a change that the server rejected). `code()` is the audio system's own
/// error number (a PulseAudio `PA_ERR_*` value), 0 when there is none.
namespace platform::audio {

class AudioSystemError : public std::runtime_error {
public:
    /// What a user can act on: start the sound server, pick another device,
    /// or neither (the message says what went wrong).
    enum class Cause { serverUnreachable, noSuchDevice, other };

    AudioSystemError(const std::string& message, int code, Cause cause = Cause::other)
        : std::runtime_error(message), code_(code), cause_(cause) {}
    int code() const noexcept { return code_; }
    Cause cause() const noexcept { return cause_; }

private:
    int code_;
    Cause cause_;
};

}  // namespace platform::audio
