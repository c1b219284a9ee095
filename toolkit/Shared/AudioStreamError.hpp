#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// Why a chunked audio stream could not be made.
class AudioStreamError : public Error {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

    static AudioStreamError bufferTooSmall() { return AudioStreamError(Kind::bufferTooSmall); }
    static AudioStreamError invalidChunkSkip() { return AudioStreamError(Kind::invalidChunkSkip); }
    static AudioStreamError invalidChunkDuration() { return AudioStreamError(Kind::invalidChunkDuration); }

    Kind kind() const { return kind_; }
    bool operator==(const AudioStreamError& other) const { return kind_ == other.kind_; }

private:
    // The cases have no texts of their own: the generic description with the case's number.
    explicit AudioStreamError(Kind kind)
        : Error("The operation couldn\u2019t be completed. (Tessaphone.AudioStreamError error " +
                std::to_string(static_cast<int>(kind)) + ".)"),
          kind_(kind) {}
    Kind kind_;
};

}  // namespace tessaphone
