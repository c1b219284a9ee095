#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace vesk {

/// Why a dictation cannot start. `what()` is the sentence shown to the user.
class TranscriptionError : public tessaphone::Error {
public:
    enum class Kind { modelsNotLoaded, microphonePermissionDenied, noMicrophone };

    /// What keeps the microphone closed, for the sentence that says what to do.
    enum class MicrophoneProblem {
        /// Nothing more is known.
        unknown,
        /// The sound server is not running or refuses connections.
        serverUnreachable,
        /// The input the recorder asked for does not exist (any more).
        inputGone,
        /// The input exists but could not be opened; the reason says why.
        cannotOpen,
    };

    static TranscriptionError modelsNotLoaded();
    /// "Microphone access is off: " and the problem with what to do about it;
    /// `reason` (the sound system's own words) is named for `cannotOpen`.
    static TranscriptionError microphonePermissionDenied(
        MicrophoneProblem problem = MicrophoneProblem::unknown, const std::string& reason = {});
    static TranscriptionError noMicrophone();

    Kind kind() const { return kind_; }
    /// What keeps the microphone closed (`microphonePermissionDenied`; `unknown` for the other kinds).
    MicrophoneProblem problem() const { return problem_; }
    /// The gist in a few words, for the recording pill ("The sound server can't be reached").
    const std::string& headline() const { return headline_; }

private:
    TranscriptionError(Kind kind, std::string message, std::string headline,
                       MicrophoneProblem problem = MicrophoneProblem::unknown)
        : Error(std::move(message)), kind_(kind), headline_(std::move(headline)), problem_(problem) {}
    Kind kind_;
    std::string headline_;
    MicrophoneProblem problem_;
};

}  // namespace vesk
