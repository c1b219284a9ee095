/*
 * Builds each error case by pairing a Kind with its fixed prefix; the private constructor puts the
 * prefixed text in the base `Error` and keeps the bare message as the detail.
 */
#include "toolkit/Diarizer/Nemotron3/Nemotron3Error.hpp"

namespace tessaphone {

Nemotron3Error Nemotron3Error::modelLoadFailed(std::string message) {
    return Nemotron3Error(Kind::modelLoadFailed, "Failed to load Nemotron 3 diarization model: ", std::move(message));
}

Nemotron3Error Nemotron3Error::inferenceFailed(std::string message) {
    return Nemotron3Error(Kind::inferenceFailed, "Nemotron 3 diarization inference failed: ", std::move(message));
}

Nemotron3Error Nemotron3Error::invalidState(std::string message) {
    return Nemotron3Error(Kind::invalidState, "Invalid Nemotron 3 diarization state: ", std::move(message));
}

}  // namespace tessaphone
