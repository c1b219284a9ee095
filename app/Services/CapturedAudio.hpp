#pragma once

#include <filesystem>
#include <vector>

namespace vesk {

/// One finished recording.
struct CapturedAudio {
    /// The whole recording, 16 kHz mono.
    std::vector<float> samples;
    /// The recording file holding the same audio (16 kHz mono 16-bit CAF).
    std::filesystem::path fileURL;
    /// The user went on talking after the release.
    bool spokeAfterRelease = false;
};

}  // namespace vesk
