#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirVocab.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirConstants.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/DuvozaVirLexicon.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchG2P.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseG2P.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinG2P.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirComputeUnits.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirStage.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirVoicePack.hpp"

namespace tessaphone {

class DuvozaVirV3Pipeline;

/// Everything the Kokoro engine loads for one variant and version: the seven stage models (legacy)
/// or the version-3 pipeline, the vocabulary, voice packs by name and the language front ends that
/// need assets, each built on first request and kept until `cleanup`. Thread-safe; one load at a
/// time, shared by every caller that arrives while it runs.
class DuvozaVirModelStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    DuvozaVirModelStore(std::optional<std::filesystem::path> directory, DuvozaVirComputeUnits computeUnits,
                        DuvozaVirVariant variant, DuvozaVirVersion version = DuvozaVirVersion::legacy);
    ~DuvozaVirModelStore();

    DuvozaVirVersion version() const { return version_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    DuvozaVirVariant variant() const { return variant_; }
    const DuvozaVirComputeUnits& computeUnits() const { return computeUnits_; }

    void loadIfNeeded();
    bool isLoaded() const;

    std::shared_ptr<platform::ml::MLModel> model(DuvozaVirStage stage) const;
    DuvozaVirVocab vocabulary() const;
    DuvozaVirVoicePack voicePack(const std::string& name);
    DuvozaVirSynthesisResult synthesizeV3(const std::vector<int32_t>& inputIds, const std::vector<float>& styleS,
                                          const std::vector<float>& styleTimbre, float speed);

    std::shared_ptr<MandarinG2P> mandarinG2PPipeline();
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline();
    std::shared_ptr<FrenchG2P> frenchG2PPipeline();
    /// Never throws; the empty lexicon while it cannot be had (tried again 300 s after a failure).
    DuvozaVirLexicon spanishLexicon();
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    void cleanup();

    /// The wall clock of the Spanish retry window (tests pass a fake one).
    void setClockForTesting(Clock clock);
    /// Counts of loads started (tests).
    int64_t loadCountForTesting() const;

private:
    struct Loaded;
    void loadModels(uint64_t generation);
    void loadLegacy(uint64_t generation);
    void loadV3(uint64_t generation);
    void commitCheck(uint64_t generation) const;
    std::filesystem::path v3VoiceFile(const std::string& name, const std::filesystem::path& root) const;
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory);
    std::filesystem::path repoDirectoryOrThrow(const std::string& what) const;

    mutable std::mutex mutex_;
    AppLogger logger_{"DuvozaVirModelStore"};
    DuvozaVirVersion version_;
    std::shared_ptr<DuvozaVirV3Pipeline> v3Pipeline_;
    std::optional<std::shared_future<void>> loadingTask_;
    std::map<DuvozaVirStage, std::shared_ptr<platform::ml::MLModel>> models_;
    std::optional<DuvozaVirVocab> vocab_;
    std::map<std::string, DuvozaVirVoicePack> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::optional<DuvozaVirLexicon> spanishLexiconCache_;
    std::optional<std::chrono::system_clock::time_point> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_;
    std::optional<std::filesystem::path> directory_;
    DuvozaVirComputeUnits computeUnits_;
    DuvozaVirVariant variant_;
    uint64_t generation_ = 0;
    int64_t loadCount_ = 0;
    Clock clock_ = [] { return std::chrono::system_clock::now(); };
};

}  // namespace tessaphone
