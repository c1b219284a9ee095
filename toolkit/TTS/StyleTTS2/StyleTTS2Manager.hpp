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
#include "toolkit/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace tessaphone {

class StyleTTS2ModelStore;
class StyleTTS2Phonemizer;
class StyleTTS2MelExtractor;
class StyleTTS2Synthesizer;

/// The StyleTTS2 engine: English text, IPA or symbol ids spoken at 24 kHz in the voice of a reference
/// recording. `initialize()` downloads and loads the eight models, the G2P assets and the American
/// lexicon; each `synthesize` turns its input into mono float samples. Operations run one at a time.
///
/// The reference recording's length is read from its header before it is decoded: a file longer than
/// `maxReferenceSeconds` is refused with unsupportedReferenceAudio. A failed `initialize()` releases the
/// models it loaded, so the manager stays not ready with nothing held.
class StyleTTS2Manager {
public:
    struct ReferenceMel {
        std::vector<float> mel;
        int64_t frames = 0;
    };

    explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                              double maxReferenceSeconds = StyleTTS2Constants::defaultMaxReferenceSeconds);
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    /// A new manager on which `initialize()` has completed.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

    bool isAvailable() const;
    void initialize();

    /// Text through the phonemizer; IPA longer than 255 characters is cut by the phoneme chunker and
    /// the pieces' samples are joined end to end. In every form a style weight outside 0 ... 1 (or
    /// not a number) is refused before anything runs (`StyleTTS2Synthesizer::checkStyleWeights`).
    std::vector<float> synthesize(const std::string& text, const std::filesystem::path& referenceAudioURL,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0);
    /// IPA encoded whole, with the pad in front.
    std::vector<float> synthesizeIPA(const std::string& ipa, const std::filesystem::path& referenceAudioURL,
                                     float alpha = StyleTTS2Constants::defaultAlpha,
                                     float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0);
    /// The ids as given (no pad added).
    std::vector<float> synthesize(const std::vector<int32_t>& tokenIds, const std::filesystem::path& referenceAudioURL,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0);
    std::vector<float> synthesize(const std::vector<int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  int64_t referenceMelFrames, float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0);

    /// The reference's mel and frame count (no frame-count check), to reuse with the form above.
    ReferenceMel referenceMel(const std::filesystem::path& url);

    void cleanup();

    double maxReferenceSeconds() const { return maxReferenceSeconds_; }

private:
    std::vector<float> loadReference(const std::filesystem::path& url) const;
    ReferenceMel melOf(const std::filesystem::path& url, bool requireFrames);
    StyleTTS2Synthesizer& requireSynthesizer() const;

    mutable std::mutex lock_;
    AppLogger logger_{"StyleTTS2Manager"};
    std::optional<std::filesystem::path> directory_;
    platform::ml::MLComputeUnits computeUnits_;
    double maxReferenceSeconds_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<StyleTTS2Phonemizer> phonemizer_;
    std::shared_ptr<StyleTTS2MelExtractor> melExtractor_;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace tessaphone
