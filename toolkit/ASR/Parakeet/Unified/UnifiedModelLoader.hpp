#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The loader of the unified family's model set, shared by its recognizers (the offline
/// `UnifiedAsrManager` and the `StreamingUnifiedAsrManager`). Each recognizer family has one loader
/// of this shape, used by every recognizer of the family:
///
///   1. Locate the set. The loader names its files (`requiredFiles`, `variant`), taking every name
///      from the family (`UnifiedModelFamily`), the one place that spells them; `load` hands them to
///      `ModelHub::loadWithRecovery`, which downloads what is missing under the models root and,
///      should the set fail to load, purges the folder and fetches it once more.
///   2. Load into locals. `loadFrom` builds every part of the set into a fresh `Models` and touches
///      nothing of the recognizer: a failing step throws and leaves nothing behind.
///   3. Install only when every step succeeded. The recognizer takes the finished `Models` under its
///      own locks in one assignment, so a failed reload keeps the previous set usable and a failed
///      first load leaves the recognizer unloaded.
///
/// The recognizers keep their own log lines and locks; what differs between them (here, which
/// encoder and how long a feature window) is a constructor argument, not a second copy of the
/// sequence.
class UnifiedModelLoader {
public:
    /// Which encoder the set holds: the offline one (15-second windows) or the streaming one of the
    /// configuration's left/chunk/right context.
    enum class Encoder { offline, streaming };

    /// The offline recognizer's window of audio and features.
    static constexpr int64_t offlineWindowSeconds = 15;

    /// One loaded set, complete or not at all.
    struct Models {
        std::shared_ptr<platform::ml::MLModel> encoder;
        std::shared_ptr<platform::ml::MLModel> decoder;
        std::shared_ptr<platform::ml::MLModel> jointDecision;
        std::shared_ptr<const Tokenizer> tokenizer;
        std::shared_ptr<UnifiedRnntDecoder> rnntDecoder;
        std::optional<UnifiedMelExtractor> swiftMel;
        /// The language prompt of the multilingual family; null for the English one.
        std::shared_ptr<platform::ml::MLMultiArray> promptIdArray;
    };

    UnifiedModelLoader(UnifiedConfig config, UnifiedEncoderPrecision precision, Encoder encoder);

    /// The encoder bundle's name.
    std::string encoderFile() const;
    /// What must be on disk: the encoder, prediction network, joint decision and vocabulary.
    std::set<std::string> requiredFiles() const;
    /// The catalogue variant naming the encoder ("offline", "offline-fp16", "streaming-<context>"...).
    std::string variant() const;

    /// Locates the set under `root` (the default models root when absent): downloads what is missing
    /// into root/folderName(repo), then calls `loadFolder` with that folder, with the recovery above.
    void load(const std::optional<std::filesystem::path>& root, const ProgressHandler& progressHandler,
              const std::function<void(const std::filesystem::path& modelFolder)>& loadFolder) const;

    /// Loads the set of `folder` into a new `Models`: the encoder with `encoderConfiguration` (see
    /// `loadEncoder`), the prediction network and joint decision on the CPU, the vocabulary, the
    /// prompt, a fresh decoder and the feature extractor. Errors of the runtime and the tokenizer
    /// pass through; failures of the encoder are logged on `logger` first.
    Models loadFrom(const std::filesystem::path& folder,
                    const platform::ml::MLModelConfiguration& encoderConfiguration,
                    const AppLogger& logger) const;

    /// Loads an encoder bundle: the 8-bit encoder never gets compute units "all" (CPU and Neural
    /// Engine instead); a failure is logged at error level (for the 8-bit encoder with the advice to
    /// retry with the 16-bit one, for an operation our runtime lacks with that reason) and passed on.
    static std::shared_ptr<platform::ml::MLModel> loadEncoder(
        const std::filesystem::path& bundle, UnifiedEncoderPrecision precision,
        platform::ml::MLModelConfiguration configuration, const AppLogger& logger);

private:
    UnifiedConfig config_;
    UnifiedEncoderPrecision precision_;
    Encoder encoder_;
};

}  // namespace tessaphone
