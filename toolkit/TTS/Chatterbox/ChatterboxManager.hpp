#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "toolkit/TTS/Shared/HeldModelSet.hpp"
#include "toolkit/TTS/Shared/SynthesizedAudio.hpp"

namespace tessaphone {

/// The Chatterbox multilingual text-to-speech engine: speaks a text in one of 18 languages in the
/// built-in voice at 24 kHz. The model set is loaded once (downloaded into the TTS models root on
/// first use) and kept for the manager's life. Calls may run at once; each synthesis has its own
/// decode state and generator.
class ChatterboxManager {
public:
    using Audio = SynthesizedAudio;

    /// `directory` replaces the TTS models root as the base folder (tests, callers with their own cache).
    explicit ChatterboxManager(std::optional<std::filesystem::path> directory = std::nullopt);

    /// Loads the model set unless one is held (then returns at once without calling the callback).
    void initialize(const ProgressHandler& progressHandler = {});

    /// Initialises first when needed. Every argument is required; callers without preferences pass
    /// ChatterboxConstants::defaultLanguage and the sampling defaults of ChatterboxConstants.
    Audio synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                     float repetitionPenalty, float minP, float topP, uint64_t seed);

private:
    std::optional<std::filesystem::path> directory_;
    HeldModelSet<ChatterboxModels> models_;
};

}  // namespace tessaphone
