#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/DuvozaVirEnglishPhonemizer.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirModelStore.hpp"
#include "toolkit/TTS/G2P/G2PModel.hpp"
#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"

namespace tessaphone {

/// The public entry of the Kokoro engine for one language variant: text (or phonemes) to 24 kHz speech,
/// as a result record or a 16-bit WAV file. Text goes through the variant's front end, is cut into
/// chunks of at most 510 phoneme scalars, and each chunk runs through the stage chain (or the
/// version-3 pipeline of the store); the chunk results are joined. Thread-safe.
class DuvozaVirManager {
public:
    struct Frontend {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };

    DuvozaVirManager(DuvozaVirVariant variant = DuvozaVirVariant::english,
                     std::optional<std::string> defaultVoice = std::nullopt,
                     std::optional<std::filesystem::path> directory = std::nullopt,
                     DuvozaVirComputeUnits computeUnits = DuvozaVirComputeUnits::defaultUnits(),
                     std::shared_ptr<DuvozaVirModelStore> modelStore = nullptr,
                     DuvozaVirVersion version = DuvozaVirVersion::legacy);

    void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt);
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    std::string defaultVoice() const;
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    std::string englishPhonemes(const std::string& text);
    void prepareEnglishFrontend();
    void cleanup();

    /// WAV file bytes (mono 16-bit PCM at 24 kHz).
    std::vector<std::byte> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                      float speed = 1.0f, const platform::concurrency::CancellationToken& token = {});
    DuvozaVirSynthesisResult synthesizeDetailed(const std::string& text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float speed = 1.0f,
                                                const platform::concurrency::CancellationToken& token = {});
    std::string phonemes(const std::string& text);
    Frontend resolveFrontend(const std::string& text);
    std::vector<std::byte> synthesizeFromPhonemes(const std::string& phonemes,
                                                  const std::optional<std::string>& voice = std::nullopt,
                                                  float speed = 1.0f,
                                                  const platform::concurrency::CancellationToken& token = {});
    DuvozaVirSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = 1.0f,
                                                            const platform::concurrency::CancellationToken& token = {});

    const std::shared_ptr<DuvozaVirModelStore>& store() const { return store_; }
    DuvozaVirVariant variant() const { return variant_; }

    /// Whether a Japanese input is already phonemes (only IPA letters, ASCII other than digits, quotes).
    static bool looksLikePrecomputedJapaneseIPA(std::string_view text);

private:
    DuvozaVirSynthesisResult runChain(const std::string& phonemes, const std::optional<std::string>& normalizedText,
                                      const std::optional<std::string>& voice, float speed,
                                      const platform::concurrency::CancellationToken& token);
    std::string phonemize(const std::string& text);
    DuvozaVirEnglishPhonemizer ensureEnglishPhonemizer();
    static std::string nonEmpty(const std::string& phonemes, const std::string& text);
    static std::vector<std::byte> wav(const DuvozaVirSynthesisResult& result);

    mutable std::mutex mutex_;
    AppLogger logger_{"DuvozaVirManager"};
    std::shared_ptr<DuvozaVirModelStore> store_;
    DuvozaVirVariant variant_;
    std::string defaultVoice_;
    std::optional<DuvozaVirEnglishPhonemizer> englishPhonemizer_;
    std::unordered_map<std::string, std::string> englishCustomLexicon_;
    std::shared_ptr<LexiconAssetCache> englishLexiconCache_ = std::make_shared<LexiconAssetCache>();
    bool englishFrontendReady_ = false;
    std::shared_ptr<G2PModel> englishG2P_;
};

}  // namespace tessaphone
