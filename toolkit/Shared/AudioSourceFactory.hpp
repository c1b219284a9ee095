#pragma once

#include <cstdint>
#include <filesystem>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/DiskBackedAudioSampleSource.hpp"

namespace tessaphone {

/// Makes disk-backed sample sources from audio files, so long recordings are
/// read window by window instead of being loaded whole.
///
/// A 16-bit PCM mono WAV file already at the wanted rate is mapped and read in
/// place. Anything else is converted once, block by block, into a temporary
/// file of raw 32-bit float samples ("tessaphone-streaming-<UUID>.raw" in the
/// temporary folder, readable by its owner only), which is then mapped; the
/// holder removes it with the source's cleanup(). When the conversion fails,
/// the temporary file is removed before the error is thrown.
class AudioSourceFactory {
public:
    struct Result {
        DiskBackedAudioSampleSource source;
        double loadDuration;  ///< seconds the call took
    };

    AudioSourceFactory();

    /// Throws AudioSourceError::processingFailed: its own messages as they
    /// are, any other failure with the text "Streaming audio source creation
    /// failed: " and the failure's description.
    Result makeDiskBackedSource(const std::filesystem::path& url, int64_t targetSampleRate) const;

private:
    AppLogger logger_;
};

}  // namespace tessaphone
