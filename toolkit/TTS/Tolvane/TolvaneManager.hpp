#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/DuvozaVirEnglishPhonemizer.hpp"
#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"
#include "toolkit/TTS/Tolvane/Assets/TolvaneModelStore.hpp"
#include "toolkit/TTS/Tolvane/TolvaneTypes.hpp"

namespace tessaphone {

class G2PModel;

/// The Tolvane engine: English text (or a phoneme string) to 24 kHz mono samples in an American or
/// British voice. Text is cut into sentences, normalised, phonemised with the voice's lexicon behind
/// the neural fallback, cut into chunks of at most 510 phonemes, and each chunk is rendered by the two
/// models with its own noise seed (seed + chunk index); the chunk outputs are concatenated.
/// Calling order: `initialize()`, then any number of synthesis calls, `cleanup()` when done.
class TolvaneManager {
public:
    TolvaneManager(TolvaneVersion version = TolvaneVersion::v10, TolvaneVariant variant = TolvaneVariant::int8,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly);

    /// Loads the models (downloading them when missing) and prepares the English front end.
    void initialize();
    bool isAvailable() const;
    TolvaneVersion version() const { return version_; }
    const std::vector<TolvaneVoice>& voices() const { return TolvaneVersions::voices(version_); }

    std::vector<float> synthesize(const std::string& text, TolvaneVoice voice,
                                  float speed = TolvaneConstants::defaultSpeed, uint64_t noiseSeed = 0,
                                  const platform::concurrency::CancellationToken& token = {});
    std::vector<float> synthesizePhonemes(const std::string& phonemes, TolvaneVoice voice,
                                          float speed = TolvaneConstants::defaultSpeed, uint64_t noiseSeed = 0,
                                          const platform::concurrency::CancellationToken& token = {});
    /// The phoneme string `synthesize` would render for one sentence ("ɾ" -> "T", "ʔ" -> "t").
    std::string phonemes(const std::string& text, TolvaneVoice voice);
    void cleanup();

    static std::vector<std::string> sentences(const std::string& text);

private:
    void checkVoice(TolvaneVoice voice) const;
    std::vector<float> synthesizeChunks(const std::vector<std::string>& chunks, TolvaneVoice voice, float speed,
                                        uint64_t noiseSeed, const platform::concurrency::CancellationToken& token);
    DuvozaVirEnglishPhonemizer ensurePhonemizer(bool british);
    std::string sentencePhonemes(const std::string& sentence, TolvaneVoice voice);
    bool frontendReady() const;

    mutable std::mutex lock_;
    AppLogger logger_{"TolvaneManager"};
    std::shared_ptr<TolvaneModelStore> store_;
    std::shared_ptr<G2PModel> englishG2P_;
    std::shared_ptr<LexiconAssetCache> americanLexiconCache_ = std::make_shared<LexiconAssetCache>();
    std::shared_ptr<LexiconAssetCache> britishLexiconCache_ = std::make_shared<LexiconAssetCache>();
    std::optional<DuvozaVirEnglishPhonemizer> americanPhonemizer_;
    std::optional<DuvozaVirEnglishPhonemizer> britishPhonemizer_;
    bool englishFrontendReady_ = false;
    TolvaneVersion version_;
};

}  // namespace tessaphone
