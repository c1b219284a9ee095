#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The Tolvane model generations: 1.0 (one voice, no voice input) and 1.2 (four voices).
enum class TolvaneVoice { afHeart, bfIsabella, amPuck, bmFable };
enum class TolvaneVersion { v10, v12 };
enum class TolvaneVariant { int8, fp32 };

namespace TolvaneVoices {
const std::vector<TolvaneVoice>& allCases();
/// "af_heart", "bf_isabella", "am_puck", "bm_fable".
std::string_view rawValue(TolvaneVoice voice);
std::optional<TolvaneVoice> fromRawValue(std::string_view text);
/// The index the version 1.2 models take: the position in `allCases()`.
int32_t index(TolvaneVoice voice);
/// Whether the raw value starts with "b" (British lexicon and rewrite).
bool isBritish(TolvaneVoice voice);
}  // namespace TolvaneVoices

namespace TolvaneVersions {
const std::vector<TolvaneVersion>& allCases();
/// "1.0", "1.2".
std::string_view rawValue(TolvaneVersion version);
std::optional<TolvaneVersion> fromRawValue(std::string_view text);
const std::vector<TolvaneVoice>& voices(TolvaneVersion version);
}  // namespace TolvaneVersions

namespace TolvaneVariants {
const std::vector<TolvaneVariant>& allCases();
/// "int8", "fp32" (also the subdirectory).
std::string_view rawValue(TolvaneVariant variant);
std::optional<TolvaneVariant> fromRawValue(std::string_view text);
inline std::string_view subdirectory(TolvaneVariant variant) { return rawValue(variant); }
/// The repository of the version 1.0 files of this precision.
Repo repo(TolvaneVariant variant);
Repo repo(TolvaneVariant variant, TolvaneVersion version);
}  // namespace TolvaneVariants

namespace TolvaneConstants {
inline constexpr int64_t sampleRate = 24000;
inline constexpr int64_t samplesPerFrame = 600;
inline constexpr int64_t maxFrames = 4000;
inline constexpr int64_t maxPhonemeLength = 510;
inline constexpr int64_t prosodyChannels = 224;
inline constexpr int64_t textChannels = 512;
inline constexpr float defaultSpeed = 1.0f;
}  // namespace TolvaneConstants

/// The Tolvane engine's error; `what()` is the case's description.
class TolvaneError : public Error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        unsupportedComputeUnits,
        inputProcessingFailed,
        unsupportedVoice,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static TolvaneError downloadFailed(const std::string& text);
    static TolvaneError modelFileNotFound(const std::string& text);
    static TolvaneError corruptedModel(const std::string& name, const std::string& underlying);
    static TolvaneError unsupportedComputeUnits(const std::string& text);
    static TolvaneError inputProcessingFailed(const std::string& text);
    static TolvaneError unsupportedVoice(const std::string& voice, const std::string& version);
    static TolvaneError durationOverflow(int64_t frames, int64_t maxFrames);
    static TolvaneError predictionFailed(const std::string& text);
    static TolvaneError notInitialized();

    Kind kind() const noexcept { return kind_; }
    /// The case's text (the file name of corruptedModel, the voice of unsupportedVoice).
    const std::string& payload() const noexcept { return payload_; }
    int64_t frames() const noexcept { return frames_; }

private:
    TolvaneError(Kind kind, std::string description, std::string payload = {}, int64_t frames = 0)
        : Error(std::move(description)), kind_(kind), payload_(std::move(payload)), frames_(frames) {}

    Kind kind_;
    std::string payload_;
    int64_t frames_;
};

}  // namespace tessaphone
