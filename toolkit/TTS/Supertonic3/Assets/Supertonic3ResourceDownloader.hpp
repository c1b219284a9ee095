#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Types.hpp"

namespace tessaphone {

/// Brings the Supertonic3 model files and preset voice styles into the local model cache
/// (<models root>/supertonic-3), fetching what is missing from the hub. The models root is the
/// given folder, else the TTS model root. Stateless apart from its logger: calls may run at once.
class Supertonic3ResourceDownloader {
public:
    /// The repository folder once every file of `veVariant` is there (downloaded when one is
    /// missing). Throws Supertonic3Error downloadFailed for a hub failure; a cache-root failure
    /// passes through unchanged.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::optional<std::string>& veVariant,
                                              const ProgressHandler& progressHandler = {});

    /// The voice's style file, fetching exactly that one file when it is missing.
    static std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                                    const std::optional<std::filesystem::path>& directory,
                                                    const ProgressHandler& progressHandler = {});

    /// `downloadVoiceStyle`, then `Supertonic3VoiceStyle::load`.
    static Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                                const std::optional<std::filesystem::path>& directory,
                                                const ProgressHandler& progressHandler = {});

private:
    static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
};

}  // namespace tessaphone
