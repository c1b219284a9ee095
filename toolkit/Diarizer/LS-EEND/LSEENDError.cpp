/*
 * Builds each LSEENDError kind: the three text-taking factories move the caller's text in as the
 * whole message, and notInitialized supplies its own fixed message.
 */
#include "toolkit/Diarizer/LS-EEND/LSEENDError.hpp"

namespace tessaphone {

LSEENDError LSEENDError::initializationFailed(std::string text) {
    return LSEENDError(Kind::initializationFailed, std::move(text));
}

LSEENDError LSEENDError::inferenceFailed(std::string text) {
    return LSEENDError(Kind::inferenceFailed, std::move(text));
}

LSEENDError LSEENDError::invalidInputSize(std::string text) {
    return LSEENDError(Kind::invalidInputSize, std::move(text));
}

LSEENDError LSEENDError::notInitialized() {
    return LSEENDError(Kind::notInitialized, "The operation couldn\xE2\x80\x99t be completed. (LSEENDError.notInitialized)");
}

}  // namespace tessaphone
