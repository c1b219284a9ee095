/*
 * Declares the Merisol model sizes and their helpers, the fixed numbers the Merisol code works
 * with, and the engine's error type. The manager, the model store and the symbol code all read
 * their sample rate, chunk length and frame buckets from here.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The Merisol model sizes.
enum class MerisolVariant { micro, nano };

namespace MerisolVariants {
// Lists micro then nano, and `fromRawValue` searches in that order.
const std::vector<MerisolVariant>& allCases();
/// "micro", "nano" (also the subdirectory).
std::string_view rawValue(MerisolVariant variant);
std::optional<MerisolVariant> fromRawValue(std::string_view text);
// Gives the download repository that `ensureModels` fetches for a size.
Repo repo(MerisolVariant variant);
}  // namespace MerisolVariants

namespace MerisolConstants {
// All audio is 24 kHz, which is the basis of the pause lengths in `MerisolManager::pauseSamples`.
inline constexpr int64_t sampleRate = 24000;
inline constexpr int64_t hopLength = 256;
inline constexpr int64_t encoderTokens = 512;
// This is the largest chunk, in characters, that `synthesizeIPA` asks the chunker for.
inline constexpr int64_t maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
// 5 ms is 120 samples at `sampleRate`.
inline constexpr double edgeFadeMs = 5.0;
// `bucket` depends on this order being ascending, and each value names a synthesizer file that is
// loaded on demand.
inline constexpr std::array<int64_t, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
// This must equal the last bucket, since `durationOverflow` reports it as the largest bucket.
inline constexpr int64_t maxFrames = 2048;
/// Latent channels: 192 for micro, 128 for nano.
inline constexpr int64_t interChannels(MerisolVariant variant) { return variant == MerisolVariant::micro ? 192 : 128; }
}  // namespace MerisolConstants

/// The Merisol engine's error; `what()` is the case's description.
class MerisolError : public Error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static MerisolError downloadFailed(const std::string& text);
    static MerisolError modelFileNotFound(const std::string& name);
    static MerisolError corruptedModel(const std::string& name, const std::string& underlying);
    static MerisolError phonemizationFailed(const std::string& text);
    static MerisolError inputProcessingFailed(const std::string& text);
    static MerisolError durationOverflow(int64_t frames, int64_t maxFrames);
    static MerisolError predictionFailed(const std::string& text);
    static MerisolError notInitialized();

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    int64_t frames() const noexcept { return frames_; }

private:
    // The constructor is private, so errors are made only through the factories above. `frames`
    // stays 0 in every case except `durationOverflow`.
    MerisolError(Kind kind, std::string description, std::string payload = {}, int64_t frames = 0)
        : Error(std::move(description)), kind_(kind), payload_(std::move(payload)), frames_(frames) {}

    Kind kind_;
    std::string payload_;
    int64_t frames_;
};

}  // namespace tessaphone
