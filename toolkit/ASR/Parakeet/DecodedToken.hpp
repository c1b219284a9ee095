#pragma once

#include <cstdint>

namespace tessaphone {

/// One token as a transducer decoder emits it, the unit that the window
/// pipeline, chunk transcription and the long-audio merge pass around as a
/// plain ordered list.
struct DecodedToken {
    /// Vocabulary id of the emitted token.
    int64_t token = 0;
    /// Encoder frame at which the token was emitted. Global (counted from the
    /// start of the whole audio) once the window's frame offset has been added;
    /// frame f begins at f × 0.08 s (1,280 samples at 16 kHz).
    int64_t timestamp = 0;
    /// Probability of the emitted token, 0 to 1.
    float confidence = 0;
    /// Duration the decoder recorded with the token, in encoder frames; 0 is allowed.
    int64_t duration = 0;

    bool operator==(const DecodedToken&) const = default;
};

}  // namespace tessaphone
