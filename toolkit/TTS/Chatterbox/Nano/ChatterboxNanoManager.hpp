#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "toolkit/TTS/Shared/HeldModelSet.hpp"
#include "toolkit/TTS/Shared/SynthesizedAudio.hpp"

namespace tessaphone {

/// The Chatterbox Nano text-to-speech engine: speaks a text in the built-in voice at 24 kHz with the
/// model set of the capacity chosen at construction (standard: about 20 s per request, extended:
/// about 40 s). The set is loaded once (downloaded into the TTS models root on first use) and kept
/// for the manager's life. Calls may run at once; each synthesis has its own state and generator.
class ChatterboxNanoManager {
public:
    using Audio = SynthesizedAudio;

    /// `directory` replaces the TTS models root as the base folder (tests, callers with their own cache).
    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                   std::optional<std::filesystem::path> directory = std::nullopt);

    /// Loads the model set unless one is held (then returns at once without calling the callback).
    void initialize(const ProgressHandler& progressHandler = {});

    /// Initialises first when needed. Every argument is required; callers without preferences pass
    /// the sampling defaults of ChatterboxNanoConstants.
    Audio synthesize(const std::string& text, float temperature, int64_t topK, float topP, float repetitionPenalty,
                     uint64_t seed);

private:
    HeldModelSet<ChatterboxNanoModels> models_;
    ChatterboxNanoOutputCapacity outputCapacity_;
    std::optional<std::filesystem::path> directory_;
};

}  // namespace tessaphone
