/*
 * Builds the three kinds of TranscriptionError, each holding a full sentence for what() and a
 * short headline for the recording pill. The two plain kinds use one sentence for both. The
 * microphone kind starts every sentence with the same prefix, then chooses the rest of the
 * sentence, and for two problems the headline, from the problem.
 */
#include "app/Services/TranscriptionError.hpp"

namespace vesk {

TranscriptionError TranscriptionError::modelsNotLoaded() {
    return {Kind::modelsNotLoaded, "The speech model is still loading", "The speech model is still loading"};
}

TranscriptionError TranscriptionError::microphonePermissionDenied(MicrophoneProblem problem,
                                                                  const std::string& reason) {
    std::string sentence = "Microphone access is off: ";
    std::string headline = "The microphone can't be opened";
    // cannotOpen and unknown keep the generic headline. Only cannotOpen quotes the reason, and
    // only when it is not empty: with reason "busy" the sentence is "Microphone access is off: the
    // input can't be opened (busy). Pick another input in Vesk's mic menu."
    switch (problem) {
        case MicrophoneProblem::serverUnreachable:
            headline = "The sound server can't be reached";
            sentence +=
                "the sound server can't be reached. Start the sound server (PulseAudio or PipeWire), "
                "then try again.";
            break;
        case MicrophoneProblem::inputGone:
            headline = "The chosen input is gone";
            sentence += "the chosen input is gone. Pick another input in Vesk's mic menu.";
            break;
        case MicrophoneProblem::cannotOpen:
            sentence += "the input can't be opened";
            if (!reason.empty()) sentence += " (" + reason + ")";
            sentence += ". Pick another input in Vesk's mic menu.";
            break;
        case MicrophoneProblem::unknown:
            sentence +=
                "the microphone can't be opened. Check that the sound server runs, or pick another "
                "input in Vesk's mic menu.";
            break;
    }
    return {Kind::microphonePermissionDenied, sentence, headline, problem};
}

TranscriptionError TranscriptionError::noMicrophone() {
    return {Kind::noMicrophone, "No microphone is available", "No microphone is available"};
}

}  // namespace vesk
