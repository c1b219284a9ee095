#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Merisol/MerisolTypes.hpp"

namespace tessaphone {

class MerisolModelStore;
class MerisolSynthesizer;
class StyleTTS2Phonemizer;

/// The Merisol engine: English text (through the StyleTTS2 phonemizer) or IPA to 24 kHz mono
/// samples. The phonemes are cut into chunks of at most 240 characters; chunk i is rendered with seed
/// noiseSeed + i and the chunks are joined by pauses chosen by the punctuation ending the previous one.
/// A front end that cannot be set up leaves text synthesis without a lexicon; IPA input still works.
class MerisolManager {
public:
    MerisolManager(MerisolVariant variant = MerisolVariant::micro,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
                   float noiseScale = MerisolConstants::defaultNoiseScale,
                   float speed = MerisolConstants::defaultSpeed);
    ~MerisolManager();

    /// A manager with the default noise scale and speed, initialised.
    static std::unique_ptr<MerisolManager> downloadAndCreate(
        MerisolVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly);

    static constexpr int64_t sampleRate = MerisolConstants::sampleRate;
    bool isAvailable() const;
    float noiseScale() const { return noiseScale_; }
    float speed() const { return speed_; }

    void initialize();
    std::vector<float> synthesize(const std::string& text, uint64_t noiseSeed);
    std::vector<float> synthesizeIPA(const std::string& ipa, uint64_t noiseSeed);
    void cleanup();

    /// Zero samples after a chunk, by its last character once trimmed ("?" 6720 ... other 1920).
    static int64_t pauseSamples(const std::string& chunk);

private:
    void setUpFrontend();

    mutable std::mutex lock_;
    AppLogger logger_{"MerisolManager"};
    MerisolVariant variant_;
    std::optional<std::filesystem::path> directory_;
    platform::ml::MLComputeUnits computeUnits_;
    float noiseScale_;
    float speed_;
    std::shared_ptr<MerisolModelStore> store_;
    std::shared_ptr<MerisolSynthesizer> synthesizer_;
    std::shared_ptr<StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace tessaphone
