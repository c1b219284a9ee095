/*
 * Turns a full Speaker record into a flat value with an integer id for display and cross-thread
 * use. A decimal-looking id is used as its number; any other id is hashed to a non-negative 64-bit
 * value. label() then gives either the stored name or a numbered fallback.
 */
#include "toolkit/Speaker/SendableSpeaker.hpp"

#include "toolkit/Speaker/Speaker.hpp"

namespace tessaphone {

namespace {

/// 64-bit FNV-1a of the id's bytes, sign bit cleared.
int64_t hashedId(const std::string& id) {
    // The standard 64-bit FNV-1a offset basis and prime, applied byte by byte.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : id) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    // Masking the top bit keeps the result non-negative, so a hashed id never looks like a
    // negative numeric id.
    return static_cast<int64_t>(hash & 0x7fffffffffffffffULL);
}

}  // namespace

SendableSpeaker::SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerDate createdAt, SpeakerDate updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

// A numeric id keeps its value, so "12" becomes 12 and "-3" stays -3. Differently written ids with
// the same value, such as "12" and "0012", get the same integer.
SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : SendableSpeaker(numericSpeakerId(speaker.id()).value_or(hashedId(speaker.id())), speaker.name,
                      speaker.duration, speaker.currentEmbedding, speaker.createdAt, speaker.updatedAt) {}

std::string SendableSpeaker::label() const {
    // An empty name with id 7 gives "Speaker #7".
    return name.empty() ? "Speaker #" + std::to_string(id) : name;
}

SendableSpeaker toSendable(const Speaker& speaker) {
    return SendableSpeaker(speaker);
}

}  // namespace tessaphone
