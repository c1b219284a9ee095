/*
 * Owns the lazily loaded model assets of one variant and version behind a single mutex.
 * loadIfNeeded runs one load at a time through a shared future. loadModels takes either the legacy
 * seven-model path or the version-3 path; both build outside the lock and commit under it only if
 * commitCheck still sees the generation the load started with. cleanup bumps that generation and
 * drops every cached object, so a load in flight ends in CancellationError. Voice packs, the
 * Mandarin, Japanese and French front ends and the Spanish lexicon are each built on first
 * request, outside the lock, and cached until cleanup.
 */
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirModelStore.hpp"

#include <cstdio>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/HostTime.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirResourceDownloader.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "toolkit/TTS/G2P/MultilingualG2PModel.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

// Formats one double with a printf pattern; the 64-byte buffer cuts the result to at most 63
// characters.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Measures elapsed time in milliseconds on the steady clock, so wall-clock changes do not skew
// load timings.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

DuvozaVirModelStore::DuvozaVirModelStore(std::optional<fs::path> directory, DuvozaVirComputeUnits computeUnits,
                                         DuvozaVirVariant variant, DuvozaVirVersion version)
    : version_(version),
      mandarinCustomLexicon_(MandarinCustomLexicon::empty()),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant) {}

DuvozaVirModelStore::~DuvozaVirModelStore() = default;

// Legacy counts as loaded only with all seven stage models and the vocabulary; version 3 needs the
// pipeline and the vocabulary. Legacy commits its models as one whole map, so any other count
// means nothing is committed.
bool DuvozaVirModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    if (version_ == DuvozaVirVersion::v3) return v3Pipeline_ != nullptr && vocab_.has_value();
    return models_.size() == 7 && vocab_.has_value();
}

void DuvozaVirModelStore::loadIfNeeded() {
    // isLoaded takes and releases the lock, so the state can change before the lock below is
    // taken. The loadingTask_ check covers a load that is already in flight.
    if (isLoaded()) return;
    std::unique_lock lock(mutex_);
    if (loadingTask_) {
        auto task = *loadingTask_;
        lock.unlock();
        // get blocks until that load ends and rethrows its exception, so every waiter sees the
        // same failure.
        task.get();
        return;
    }
    std::promise<void> promise;
    loadingTask_ = promise.get_future().share();
    auto task = *loadingTask_;
    // The generation is read under the lock, so any cleanup from this point on makes the commit
    // throw.
    const uint64_t generation = generation_;
    ++loadCount_;
    // The lock stays released for the whole load, so model access and cleanup remain possible
    // while files are fetched.
    lock.unlock();
    try {
        loadModels(generation);
        promise.set_value();
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
    lock.lock();
    // Clearing the task lets the next call retry a failed load; after a success, isLoaded
    // short-circuits later calls.
    loadingTask_.reset();
    lock.unlock();
    task.get();
}

void DuvozaVirModelStore::commitCheck(uint64_t generation) const {
    // A cleanup during the load cancels it: nothing is committed.
    if (generation != generation_) throw platform::concurrency::CancellationError();
}

void DuvozaVirModelStore::loadModels(uint64_t generation) {
    if (version_ == DuvozaVirVersion::v3) {
        loadV3(generation);
    } else {
        loadLegacy(generation);
    }
}

// Loads the seven stage models in pipeline order into a local map, each with its own stage's
// compute units. After commitCheck it publishes the map, vocabulary and directory together.
void DuvozaVirModelStore::loadLegacy(uint64_t generation) {
    const auto repoDirectory = DuvozaVirResourceDownloader::ensureModels(variant_, directory_);
    logger_.info("Loading 7 DuvozaVir CoreML models from " + repoDirectory.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    const DuvozaVirComputeUnits& units = computeUnits_;
    const std::pair<DuvozaVirStage, platform::ml::MLComputeUnits> stages[] = {
        {DuvozaVirStage::albert, units.albert},   {DuvozaVirStage::postAlbert, units.postAlbert},
        {DuvozaVirStage::alignment, units.alignment}, {DuvozaVirStage::prosody, units.prosody},
        {DuvozaVirStage::noise, units.noise},     {DuvozaVirStage::vocoder, units.vocoder},
        {DuvozaVirStage::tail, units.tail}};
    std::map<DuvozaVirStage, std::shared_ptr<platform::ml::MLModel>> loaded;
    for (const auto& [stage, stageUnits] : stages) {
        const std::string name(bundleName(stage));
        const auto url = repoDirectory / name;
        std::error_code error;
        // The error_code form of exists returns false instead of throwing when the check itself
        // fails, so that case is also reported as a model that is not loaded.
        if (!fs::exists(url, error)) throw DuvozaVirError::modelNotLoaded(name);
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = stageUnits;
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto opened = std::chrono::steady_clock::now();
        loaded[stage] = platform::ml::MLModel::load(url, configuration);
        logger_.info("  loaded " + name + " in " + format("%.0f", millisecondsSince(opened)) + " ms");
    }
    logger_.info("All 7 DuvozaVir models loaded in " + format("%.2f", millisecondsSince(start) / 1000.0) + "s");
    auto vocab = DuvozaVirVocab::load(repoDirectory / "vocab.json");
    logger_.info("Loaded vocab (" + std::to_string(vocab.map.size()) + " entries)");
    {
        std::lock_guard lock(mutex_);
        commitCheck(generation);
        models_ = std::move(loaded);
        vocab_ = std::move(vocab);
        repoDirectory_ = repoDirectory;
    }
    // This must come after the commit: voicePack needs repoDirectory_, and it throws if a cleanup
    // has already cleared it again.
    voicePack(std::string(defaultVoice(variant_)));
}

// Returns the shared pointer, so a caller can keep using a model after cleanup clears the map.
std::shared_ptr<platform::ml::MLModel> DuvozaVirModelStore::model(DuvozaVirStage stage) const {
    std::lock_guard lock(mutex_);
    const auto found = models_.find(stage);
    if (found == models_.end()) throw DuvozaVirError::modelNotLoaded(std::string(bundleName(stage)));
    return found->second;
}

DuvozaVirVocab DuvozaVirModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw DuvozaVirError::modelNotLoaded("vocab.json");
    return *vocab_;
}

fs::path DuvozaVirModelStore::repoDirectoryOrThrow(const std::string& what) const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw DuvozaVirError::modelNotLoaded(what);
    return *repoDirectory_;
}

// A cache hit returns under the lock. A miss resolves the file by version and loads it unlocked,
// so two concurrent misses for one name may both load it, and the later insert_or_assign wins.
DuvozaVirVoicePack DuvozaVirModelStore::voicePack(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        const auto found = voicePacks_.find(name);
        if (found != voicePacks_.end()) return found->second;
    }
    // Throws until a load has set repoDirectory_, so voice packs are reachable only after
    // loadIfNeeded.
    const auto repoDirectory = repoDirectoryOrThrow("voice pack (repo not initialized)");
    const auto url = version_ == DuvozaVirVersion::v3
                         ? v3VoiceFile(name, repoDirectory)
                         : DuvozaVirResourceDownloader::ensureVoicePack(name, repoDirectory, variant_);
    auto pack = DuvozaVirVoicePack::load(url);
    {
        std::lock_guard lock(mutex_);
        voicePacks_.insert_or_assign(name, pack);
    }
    logger_.info("Loaded voice pack '" + name + "'");
    return pack;
}

// Builds the dictionary converter once per store. Jieba HMM segmentation and the g2pW model are
// optional; if they are missing or fail, only that part is disabled.
std::shared_ptr<MandarinG2P> DuvozaVirModelStore::mandarinG2PPipeline() {
    {
        std::lock_guard lock(mutex_);
        if (mandarinG2P_) return mandarinG2P_;
    }
    if (variant_ != DuvozaVirVariant::mandarin)
        throw DuvozaVirError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    const auto repoDirectory = repoDirectoryOrThrow("Mandarin G2P (repo not initialized)");
    const auto folder = DuvozaVirResourceDownloader::ensureMandarinG2P(repoDirectory);
    auto singles = MandarinPinyinDict::parseSingles(platform::sys::readFile(folder / "pinyin_single.bin"));
    auto phrases = MandarinPinyinDict::parsePhrases(platform::sys::readFile(folder / "pinyin_phrases.bin"));
    // The counts are taken before the vectors are moved into the dictionary, for the log line
    // below.
    const auto phraseCount = phrases.size();
    const auto singleCount = singles.size();
    MandarinPinyinDict dict(std::move(phrases), std::move(singles));
    std::optional<MandarinJiebaHmm> jieba;
    // No folder means no jieba. A parse failure is logged and also leaves jieba empty instead of
    // failing the whole front end.
    if (const auto jiebaFolder = DuvozaVirResourceDownloader::ensureMandarinJiebaHmm(repoDirectory)) {
        try {
            auto tables = MandarinJiebaHmmTables::parse(platform::sys::readFile(*jiebaFolder / "jieba_hmm_start.bin"),
                                                        platform::sys::readFile(*jiebaFolder / "jieba_hmm_trans.bin"),
                                                        platform::sys::readFile(*jiebaFolder / "jieba_hmm_emit.bin"));
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit().size()) + ")");
            jieba.emplace(std::move(tables));
        } catch (const std::exception& failure) {
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + failure.what() +
                            "); HMM segmentation disabled.");
        }
    }
    const bool hasJieba = jieba.has_value();
    auto g2pw = loadG2pwIfAvailable(repoDirectory);
    const bool hasG2pw = g2pw != nullptr;
    auto converter = std::make_shared<MandarinG2P>(std::move(dict), std::move(jieba), std::move(g2pw));
    {
        std::lock_guard lock(mutex_);
        // The custom lexicon is applied under the same lock that publishes the converter, so a
        // setMandarinCustomLexicon call cannot land between the two and be lost.
        converter->setCustomLexicon(mandarinCustomLexicon_);
        mandarinG2P_ = converter;
    }
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phraseCount) + ", singles=" +
                 std::to_string(singleCount) + ", jieba=" + (hasJieba ? "true" : "false") +
                 ", g2pw=" + (hasG2pw ? "on" : "off") + ")");
    return converter;
}

// Returns null when the g2pW folder is not available, or when any std::exception is thrown while
// loading the tokenizer, catalog or model. The model is pinned to the CPU.
std::shared_ptr<MandarinG2pwModel> DuvozaVirModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory) {
    const auto folder = DuvozaVirResourceDownloader::ensureMandarinG2pw(repoDirectory);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / "vocab.txt");
        MandarinPolyphoneCatalog catalog(platform::sys::readFile(*folder / "POLYPHONIC_CHARS.txt"));
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
        auto model = platform::ml::MLModel::load(*folder / "g2pw.mlmodelc", configuration);
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog), 512);
    } catch (const std::exception& failure) {
        logger_.warning(std::string("g2pW load failed (") + failure.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

// Unlike the Mandarin path, this does not need a completed load. Without repoDirectory_, it asks
// the downloader for the Japanese repository directory under directory_. The variant check and the
// directory choice happen under one lock.
std::shared_ptr<JapaneseG2P> DuvozaVirModelStore::japaneseG2PPipeline() {
    fs::path repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (japaneseG2P_) return japaneseG2P_;
        if (variant_ != DuvozaVirVariant::japanese)
            throw DuvozaVirError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
        repoDirectory = repoDirectory_ ? *repoDirectory_
                                       : DuvozaVirResourceDownloader::repositoryDirectory(DuvozaVirVariant::japanese,
                                                                                          directory_);
    }
    const auto folder = DuvozaVirResourceDownloader::ensureJapaneseG2P(repoDirectory);
    auto converter = std::make_shared<JapaneseG2P>(folder);
    {
        std::lock_guard lock(mutex_);
        japaneseG2P_ = converter;
    }
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return converter;
}

std::shared_ptr<FrenchG2P> DuvozaVirModelStore::frenchG2PPipeline() {
    {
        std::lock_guard lock(mutex_);
        if (frenchG2P_) return frenchG2P_;
    }
    if (variant_ != DuvozaVirVariant::french)
        throw DuvozaVirError::inputProcessingFailed("French G2P requested on a non-french store");
    const auto file = DuvozaVirResourceDownloader::ensureLexiconCache(std::string(DuvozaVirConstants::frenchLexiconCacheFile),
                                                                      directory_);
    auto lexicon = DuvozaVirLexicon::load(file);
    const auto entries = lexicon.lower.size();
    // The fallback closure captures the directory and the shared multilingual model by value, so
    // it outlives this call.
    auto model = MultilingualG2PModel::shared(directory_);
    const auto directory = directory_;
    auto converter = std::make_shared<FrenchG2P>(
        std::move(lexicon), [directory, model](const std::string& word) -> std::optional<std::string> {
            // Each lookup first makes sure the multilingual assets are present. A word the model
            // cannot phonemize yields nullopt, and tokens are joined with no separator.
            DuvozaVirResourceDownloader::ensureMultilingualG2PAssets(directory);
            const auto tokens = model->phonemize(word, MultilingualG2PLanguage::french);
            if (!tokens) return std::nullopt;
            std::string joined;
            for (const auto& token : *tokens) joined += token;
            return joined;
        });
    {
        std::lock_guard lock(mutex_);
        frenchG2P_ = converter;
    }
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return converter;
}

// Example with a fake clock: a failure at time T sets the retry point to T+300 s. Calls before
// then return the empty lexicon without touching disk, and the first call at or after that point
// tries the load again.
DuvozaVirLexicon DuvozaVirModelStore::spanishLexicon() {
    {
        std::lock_guard lock(mutex_);
        if (spanishLexiconCache_) return *spanishLexiconCache_;
        if (spanishLexiconRetryAfter_ && clock_() < *spanishLexiconRetryAfter_) return DuvozaVirLexicon::empty();
    }
    try {
        const auto file = DuvozaVirResourceDownloader::ensureLexiconCache(
            std::string(DuvozaVirConstants::spanishLexiconCacheFile), directory_);
        auto lexicon = DuvozaVirLexicon::load(file);
        // On success the lexicon is cached and the retry point is left as it was; the cache check
        // above takes precedence over it.
        std::lock_guard lock(mutex_);
        spanishLexiconCache_ = lexicon;
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon.lower.size()) + " exceptions)");
        return lexicon;
    } catch (const std::exception& failure) {
        logger_.warning(std::string("Spanish lexicon unavailable (") + failure.what() + "); using spelling rules only");
        std::lock_guard lock(mutex_);
        spanishLexiconRetryAfter_ = clock_() + std::chrono::seconds(300);
        return DuvozaVirLexicon::empty();
    }
}

void DuvozaVirModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    mandarinCustomLexicon_ = std::move(lexicon);
    // A converter that is already built receives the new lexicon at once; otherwise
    // mandarinG2PPipeline applies it when it builds one.
    if (mandarinG2P_) mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

// The custom Mandarin lexicon and loadingTask_ are kept. A running load still resets its own task,
// and a rebuilt Mandarin converter gets the same lexicon.
void DuvozaVirModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    ++generation_;  // a load in flight commits nothing
    v3Pipeline_.reset();
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    spanishLexiconRetryAfter_.reset();
}

void DuvozaVirModelStore::setClockForTesting(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

int64_t DuvozaVirModelStore::loadCountForTesting() const {
    std::lock_guard lock(mutex_);
    return loadCount_;
}

}  // namespace tessaphone
