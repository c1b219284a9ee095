#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsModels.hpp"
#include "toolkit/TTS/Shared/HeldModelSet.hpp"
#include "toolkit/TTS/Shared/SynthesizedAudio.hpp"

namespace tessaphone {

/// The NeuTTS text-to-speech engine: speaks a text at 24 kHz in one of four built-in voices ("emily",
/// "paul", "sophie", "steven") and seven emotions. The models, tokenizer and speaker references are
/// loaded once (downloaded into the TTS models root on first use) and kept for the manager's life.
/// Calls may run at once; each synthesis has its own decoder state and generator.
class NeuTtsManager {
public:
    using Audio = SynthesizedAudio;

    /// `directory` replaces the TTS models root as the base folder (tests, callers with their own cache).
    explicit NeuTtsManager(std::optional<std::filesystem::path> directory = std::nullopt);

    /// Loads the models unless they are held (then returns at once, logging nothing).
    void initialize(const ProgressHandler& progressHandler = {});

    /// Initialises first when needed. Every argument is required; callers without preferences pass
    /// the defaults of NeuTtsConstants. Errors of the load, the prompt and the synthesis pass through
    /// unchanged; a failed synthesis keeps the models.
    Audio synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                     float temperature, int64_t topK, uint64_t seed);

private:
    HeldModelSet<NeuTtsModels> models_;
    std::optional<std::filesystem::path> directory_;
};

}  // namespace tessaphone
