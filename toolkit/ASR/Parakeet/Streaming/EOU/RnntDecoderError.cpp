/*
 * Builds the missing-output error, with the output name in the message and kept apart.
 */
#include "toolkit/ASR/Parakeet/Streaming/EOU/RnntDecoderError.hpp"

namespace tessaphone {

RnntDecoderError RnntDecoderError::missingOutput(std::string name) {
    return RnntDecoderError(Kind::missingOutput, "RNNT decoder missing expected output: " + name, name);
}

}  // namespace tessaphone
