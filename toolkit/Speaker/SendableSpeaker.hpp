#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/Speaker/SpeakerDate.hpp"

namespace tessaphone {

class Speaker;

/// A snapshot of a speaker for display and for handing to another thread, with an integer id.
/// Equal when both id and name are equal; hashed by id alone.
struct SendableSpeaker {
    int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    SpeakerDate createdAt;
    SpeakerDate updatedAt;

    SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    SpeakerDate createdAt, SpeakerDate updatedAt);
    /// The speaker's id read as a decimal integer when it is one (numericSpeakerId), else the 64-bit
    /// FNV-1a hash of the id with the sign bit cleared (never negative).
    explicit SendableSpeaker(const Speaker& speaker);

    /// `name`, or "Speaker #<id>" when the name is empty.
    std::string label() const;

    bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

/// The snapshot of a speaker (`toSendable()`).
SendableSpeaker toSendable(const Speaker& speaker);

}  // namespace tessaphone

template <>
struct std::hash<tessaphone::SendableSpeaker> {
    size_t operator()(const tessaphone::SendableSpeaker& speaker) const noexcept {
        return std::hash<int64_t>()(speaker.id);
    }
};
