#pragma once

#include <cstdint>
#include <optional>

namespace tessaphone {

/// One transition reported by a voice-activity stream.
struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    /// Position in samples from the start of the stream, padding applied, never negative.
    int64_t sampleIndex = 0;
    /// The same position in seconds, rounded; present only when the caller asked for seconds.
    std::optional<double> time;

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }

    friend bool operator==(const VadStreamEvent&, const VadStreamEvent&) = default;
};

}  // namespace tessaphone
