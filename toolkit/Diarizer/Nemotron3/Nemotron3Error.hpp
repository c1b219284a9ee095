#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The Nemotron 3 family's error: a fixed prefix per case followed by the message.
class Nemotron3Error : public Error {
public:
    enum class Kind { modelLoadFailed, inferenceFailed, invalidState };

    /// "Failed to load Nemotron 3 diarization model: " + message.
    static Nemotron3Error modelLoadFailed(std::string message);
    /// "Nemotron 3 diarization inference failed: " + message.
    static Nemotron3Error inferenceFailed(std::string message);
    /// "Invalid Nemotron 3 diarization state: " + message.
    static Nemotron3Error invalidState(std::string message);

    Kind kind() const { return kind_; }
    /// The message without the prefix.
    const std::string& detail() const { return detail_; }

private:
    Nemotron3Error(Kind kind, const char* prefix, std::string detail)
        : Error(prefix + detail), kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

}  // namespace tessaphone
