// Streaming tone model sets: the unified family's streaming encoder with left, chunk and right
// context.

#include <string>

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

void writeUnifiedStreamingToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                       const UnifiedStreamingToneModelSetOptions& options) {
    writeUnifiedToneModelSet(folder, alphabet, options.unified);
    const std::string suffix = std::to_string(options.leftFrames) + "_" +
                               std::to_string(options.chunkFrames) + "_" +
                               std::to_string(options.rightFrames);
    auto encoderOptions = options.unified;
    encoderOptions.windowSamples =
        (options.leftFrames + options.chunkFrames + options.rightFrames) * options.frameSamples;
    for (const auto precision : options.streamingEncoders) {
        writeUnifiedToneEncoder(folder / options.unified.family.streamingEncoderFile(precision, suffix),
                                alphabet, encoderOptions, precision == UnifiedEncoderPrecision::int8);
    }
}

}  // namespace tessaphone::testing
