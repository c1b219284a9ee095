/*
 * Builds an AudioFileError, taking the path, reason and finished message by moving them into its
 * fields.
 */
#include "platform/audio/AudioFileError.hpp"

namespace platform::audio {

AudioFileError::AudioFileError(Code code, std::filesystem::path path, std::string reason, std::string message)
    : code_(code), path_(std::move(path)), reason_(std::move(reason)), message_(std::move(message)) {}

}  // namespace platform::audio
