#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/ASRResult.hpp"
#include "toolkit/ASR/Parakeet/DecodedToken.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedModelLoader.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The text and token timings of `UnifiedAsrManager::transcribeWithTimings`.
struct TranscriptionWithTimings {
    std::string text;
    std::vector<TokenTiming> tokenTimings;
};

/// The unified offline recognizer: the one the dictation application drives for every recording.
///
/// It owns one loaded set of unified models (encoder, prediction network, single-step joint and
/// vocabulary) and transcribes 16 kHz mono samples of any length in 15-second windows that overlap
/// by 2 s (`UnifiedBatchLayout`): each window's log-mel features (`UnifiedMelExtractor`) go through
/// the encoder and the greedy decoder (`UnifiedRnntDecoder`, reset per window), the windows' token
/// streams are joined by the long-audio merge (`ChunkProcessor`), and the pieces become text with
/// confidence and token timings. Samples that are not finite become 0, with one warning per call
/// (FiniteAudio.hpp): one NaN would otherwise silence its whole window.
///
/// Loading goes through the family's loader (`UnifiedModelLoader`, offline encoder):
/// `loadModels(to, configuration, progress)` treats its folder as the models root (the files live
/// in root/folderName(repo)); missing files are downloaded through the model hub, which purges and
/// fetches again when a load fails for a reason other than cancellation, a transient network error,
/// offline mode or an operation our runtime does not support. `loadModelsFrom` loads a model folder
/// without network. A load builds the whole set first and installs it only when every step
/// succeeded: a failed reload keeps the previous set usable, a failed first load leaves the manager
/// unloaded.
///
/// As a streaming recognizer it only collects audio; `finish()` transcribes everything collected in
/// one offline pass, keeps the text as the partial transcript and calls the callback with it.
///
/// An actor: operations run one at a time (a second transcription, load installation, reset or
/// clean-up waits for the first); `appendAudio` and the transcript getters may come at any time. The
/// partial callback is called after the manager's locks are released.
///
/// Errors: `ASRError::notInitialized` before the models are loaded, `ASRError::processingFailed`
/// when a model output is missing, the runtime's, the model hub's and the tokenizer's errors as
/// they are.
class UnifiedAsrManager final : public StreamingAsrManager {
public:
    /// Nothing is loaded. Without a configuration the encoder's is the toolkit default (CPU and
    /// Neural Engine, low-precision accumulation allowed).
    UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision);

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    const UnifiedBatchLayout& layout() const { return layout_; }
    platform::ml::MLModelConfiguration mlConfiguration() const;

    /// Downloads when needed into `to` (a models root; the default one when absent) and loads.
    /// A given configuration replaces `mlConfiguration` first.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    /// Loads the four model files of `folder` (the model folder itself); no network.
    void loadModelsFrom(const std::filesystem::path& folder);

    bool isLoaded() const;
    /// The loaded models and prompt (for inspection); null when not loaded.
    std::shared_ptr<platform::ml::MLModel> encoder() const;
    std::shared_ptr<platform::ml::MLModel> decoder() const;
    std::shared_ptr<platform::ml::MLModel> jointDecision() const;
    std::shared_ptr<platform::ml::MLMultiArray> promptIdArray() const;

    /// Builds a boosting session for the vocabulary (with `VocabularyBoostingSession::itnDefaultConfig()`
    /// when no configuration is given) and uses it for every later transcription. Before or after loading;
    /// it survives reset and clean-up. When the session cannot be built its error is thrown and the
    /// previous session stays.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    /// The result with the rescored text and the custom-vocabulary fields filled from `output`; the
    /// timings, confidence and metrics stay those of `base`.
    static ASRResult applying(const VocabularyRescorer::RescoreOutput& output, const ASRResult& base);

    std::string transcribe(std::span<const float> samples);
    /// Converts the buffer to 16 kHz mono float first (copies channel 0 when it already is).
    std::string transcribe(const platform::audio::PCMBuffer& buffer);
    ASRResult transcribeDetailed(std::span<const float> samples);
    TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples);

    /// Token timings of merged tokens: start = secondsPerFrame × timestamp, end = start +
    /// secondsPerFrame, the previous timing's end pulled back to the next start (never before its own
    /// start), the last end clipped to the clip duration when given; tokens without a piece are
    /// skipped; pieces with "▁" replaced by spaces.
    static std::vector<TokenTiming> tokenTimings(const std::vector<DecodedToken>& tokens,
                                                 double secondsPerFrame,
                                                 const Tokenizer::Vocabulary& vocabulary,
                                                 std::optional<double> clipDuration);

    // StreamingAsrManager
    /// Family name + " (offline 15s batch)".
    std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    /// Nothing: audio is only collected.
    void processBufferedAudio() override {}
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

private:
    using Models = UnifiedModelLoader::Models;

    /// The merged tokens of all windows; the operation lock is held.
    std::vector<DecodedToken> decodedTokens(std::span<const float> samples, const Models& models);
    std::vector<DecodedToken> transcribeWindow(std::span<const float> samples, int64_t chunkStart,
                                               int64_t chunkEnd, const Models& models);
    /// The loaded set, or `ASRError::notInitialized` without a tokenizer.
    Models loadedModels() const;
    std::string assembleText(const std::vector<DecodedToken>& tokens, const Tokenizer& tokenizer) const;
    TranscriptionWithTimings timedTranscription(std::span<const float> samples,
                                                std::vector<DecodedToken>* merged);
    std::shared_ptr<const VocabularyBoostingSession> boostingSession() const;

    AppLogger logger_{"UnifiedOffline"};
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;
    const UnifiedModelLoader loader_;
    AudioConverter audioConverter_;
    StreamingAudioConverter streamConverter_;  // the stream of `appendAudio`

    /// Serialises transcriptions, reset, clean-up and the installation of a loaded set.
    std::mutex operationMutex_;
    /// Guards the fields below.
    mutable std::mutex stateMutex_;
    Models models_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
    platform::ml::MLModelConfiguration mlConfiguration_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
};

}  // namespace tessaphone
