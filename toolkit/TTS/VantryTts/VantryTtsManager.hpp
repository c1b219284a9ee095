#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2p.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsConstants.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsContinuation.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsModelStore.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsSynthesizer.hpp"

namespace tessaphone {

/// The VantryTTS engine: speaks English text at 48 kHz in the voice of a short prompt clip whose
/// transcript the caller gives. Text beyond one pass is spoken span by span, each span conditioned
/// on the audio of the span before; a pass holding pauses its text does not explain is re-drawn
/// with another seed. Operations are serialised except the model passes, which run on the caller's
/// thread; a synthesis keeps the synthesizer it started with even if `cleanup` runs meanwhile.
class VantryTtsManager {
public:
    explicit VantryTtsManager(std::optional<std::filesystem::path> directory = std::nullopt,
                              std::optional<std::string> variant = std::nullopt,
                              std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);

    /// A manager of that directory, initialised.
    static std::shared_ptr<VantryTtsManager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        std::optional<std::string> variant = std::nullopt,
        std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);

    bool isAvailable() const;
    /// Downloads what is missing and loads the models; returns at once when ready.
    void initialize(const ProgressHandler& progressHandler = {});
    /// The English front end, built from the shipped resources on first use and kept.
    std::shared_ptr<const VantryTtsG2p> englishG2p();

    /// English text in the voice of the prompt clip (any audio file) with its transcript.
    VantryTtsSynthesisResult synthesize(const std::string& text, const std::filesystem::path& promptAudio,
                                        const std::string& promptText, float speed = VantryTtsConstants::defaultSpeed,
                                        uint64_t seed = VantryTtsConstants::defaultSeed,
                                        int64_t maxRedraws = VantryTtsConstants::spuriousPauseRetries,
                                        const platform::concurrency::CancellationToken& cancellation = {});
    /// The same from phoneme strings; `extraPauseAllowance` pauses are allowed, spread evenly (more
    /// than the text has tokens is refused with invalidPromptAudio, as is a speed that is not a
    /// finite number above 0).
    VantryTtsSynthesisResult synthesize(const std::string& phonemes, const std::filesystem::path& promptAudio,
                                        const std::string& promptPhonemes, float speed, uint64_t seed,
                                        int64_t maxRedraws, int64_t extraPauseAllowance,
                                        const platform::concurrency::CancellationToken& cancellation = {});
    /// The same from token ids.
    VantryTtsSynthesisResult synthesize(const std::vector<int64_t>& tokenIds, const std::filesystem::path& promptAudio,
                                        const std::vector<int64_t>& promptTokenIds, float speed, uint64_t seed,
                                        int64_t maxRedraws, int64_t extraPauseAllowance,
                                        const platform::concurrency::CancellationToken& cancellation = {});
    /// Unloads the models; the front end stays. `initialize` is needed again afterwards.
    void cleanup();

    /// Prompt clips longer than this (read from the file's header) are refused before decoding.
    void setMaxPromptFileSeconds(double seconds);
    double maxPromptFileSeconds() const;

    /// Positions (k + 0.5) / n for an allowance n > 0; none otherwise.
    static std::vector<double> evenPausePositions(int64_t allowance);

private:
    struct SpanPass {
        VantryTtsSynthesisResult result;
        SpeechRuns speech;
        int64_t redraws = 0;
        int64_t residualPauses = 0;
    };

    VantryTtsSynthesisResult coreSynthesis(const std::vector<int64_t>& textTokenIds,
                                           const std::filesystem::path& promptAudio,
                                           const std::vector<int64_t>& promptTokenIds, float speed, uint64_t seed,
                                           int64_t maxRedraws, const std::vector<double>& extraPausePositions,
                                           const platform::concurrency::CancellationToken& cancellation);
    VantryTtsSynthesisResult spanLoop(const std::vector<std::vector<int64_t>>& spans,
                                      const std::vector<float>& promptSamples,
                                      const std::vector<int64_t>& promptTokenIds,
                                      const std::set<int64_t>& pauseTokenIds,
                                      const std::set<int64_t>& boundaryTokenIds,
                                      const std::vector<double>& extraPausePositions, float speed, uint64_t seed,
                                      int64_t maxRedraws, const AudioConverter& converter,
                                      const VantryTtsSynthesizer& synthesizer,
                                      const platform::concurrency::CancellationToken& cancellation) const;
    std::shared_ptr<const VantryTtsTokenizer> loadedTokenizer() const;

    AppLogger logger_{"VantryTtsManager"};
    std::optional<std::filesystem::path> directory_;
    std::string variant_;
    std::optional<platform::ml::MLComputeUnits> computeUnitsOverride_;
    mutable std::mutex mutex_;
    std::mutex initializeMutex_;
    std::shared_ptr<VantryTtsModelStore> store_;
    std::shared_ptr<const VantryTtsSynthesizer> synthesizer_;
    std::shared_ptr<const VantryTtsG2p> g2p_;
    double maxPromptFileSeconds_ = 60.0;
};

}  // namespace tessaphone
