/*
 * Owns one Supertonic3 synthesizer and its model store, which are created only when `initialize`
 * runs. `initialize` loads the store, reads the unicode indexer and builds the synthesizer, then
 * publishes store and synthesizer together under `mutex_`. `synthesize` takes its own reference to
 * the synthesizer and checks the settings. It then splits the text into chunks and cuts each chunk
 * into pieces the text encoder can take whole. Each piece is synthesized in order, with
 * zero-valued silence between them. `cleanup` drops both pointers and unloads the store, after
 * which `initialize` can build them again.
 */
#include "toolkit/TTS/Supertonic3/Supertonic3Manager.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/TTS/Shared/InitializedManager.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

// Each named case returns its `caseName`. A value outside the enum, such as one produced by a
// cast, falls through the switch and gives "unknown".
std::string computeUnitsName(platform::ml::MLComputeUnits units) {
    switch (units) {
        case platform::ml::MLComputeUnits::cpuOnly:
        case platform::ml::MLComputeUnits::cpuAndGPU:
        case platform::ml::MLComputeUnits::all:
        case platform::ml::MLComputeUnits::cpuAndNeuralEngine:
            return std::string(platform::ml::caseName(units));
    }
    return "unknown";
}

std::vector<int64_t> readIndexer(const fs::path& path) {
    try {
        // Any read or parse failure, and any element that is not an integer, is rethrown below as
        // unicodeIndexerLoadFailed carrying the original message.
        const auto json = nlohmann::json::parse(platform::sys::readFile(path));
        if (!json.is_array()) throw std::runtime_error("expected an array of integers");
        std::vector<int64_t> table;
        table.reserve(json.size());
        for (const auto& value : json) {
            // nlohmann keeps large positive numbers as unsigned values. Without this check, a
            // value such as 2^63 would wrap when read as int64_t; instead it is refused, naming
            // its index.
            if (!value.is_number_integer() ||
                (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
                throw std::runtime_error("element " + std::to_string(table.size()) + " is not a 64-bit integer");
            table.push_back(value.get<int64_t>());
        }
        return table;
    } catch (const std::exception& error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
}

}  // namespace

// Only stores the settings. Nothing is loaded until `initialize` runs.
Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, platform::ml::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator,
                                       Supertonic3LatentSampler::UniformSource rng)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimator),
      rng_(std::move(rng)) {}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          platform::ml::MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator) {
    return makeInitializedManager<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
}

// "Available" means a synthesizer has been published. That is true from the end of a successful
// `initialize` until `cleanup`.
bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void Supertonic3Manager::initialize() {
    // `initializeMutex_` makes concurrent callers load only once. The slow loading runs outside
    // `mutex_`, so `isAvailable` and `synthesize` are not blocked meanwhile. If loading or the
    // indexer read throws, nothing is published and a later call tries again.
    std::lock_guard initializing(initializeMutex_);
    if (isAvailable()) return;
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded();
    // The indexer's path comes from the store, so it can only be read after `loadIfNeeded`.
    Supertonic3UnicodeProcessor processor{readIndexer(store->unicodeIndexerURL())};
    auto synthesizer = std::make_shared<Supertonic3Synthesizer>(AppLogger("Supertonic3Synthesizer"), store,
                                                                std::move(processor), rng_);
    {
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("Supertonic-3 ready (compute units: " + computeUnitsName(computeUnits_) + ")");
}

namespace {

/// The chunk as pieces that the text encoder takes whole (tagged text of at most `textTFixed`
/// scalars): the chunk itself when it fits (always so for ordinary text); else cut between words,
/// and a word that alone does not fit cut between characters (grapheme clusters), each piece as long
/// as fits. A single character that does not fit is refused with textTooLong; nothing is dropped.
std::vector<std::string> fittingPieces(const std::string& chunk, const std::string& language) {
    constexpr int64_t limit = Supertonic3Constants::textTFixed;
    const auto fits = [&](std::string_view piece) {
        return Supertonic3UnicodeProcessor::taggedLength(piece, language) <= limit;
    };
    // This is the fast path: a chunk that already fits is returned unchanged.
    if (fits(chunk)) return {chunk};
    std::vector<std::string> pieces;
    std::string current;
    for (const auto& word :
         platform::text::components(chunk, platform::text::CharacterSet::whitespacesAndNewlines())) {
        // Runs of whitespace give empty components, which are skipped. Pieces are therefore
        // rejoined with single spaces, and newlines become spaces.
        if (word.empty()) continue;
        // Greedy packing: the word is added to the current piece if the joined text still fits;
        // otherwise the current piece is finished.
        if (!current.empty()) {
            std::string joined = current + " " + word;
            if (fits(joined)) {
                current = std::move(joined);
                continue;
            }
            pieces.push_back(std::move(current));
            current.clear();
        }
        if (fits(word)) {
            current = word;
            continue;
        }
        // The characters [first, first + count) of the word, which lie next to each other in it.
        const auto characters = platform::text::characters(word);
        // Relies on the grapheme views pointing into `word` one after another, so a run of them
        // forms one contiguous view.
        const auto span = [&](size_t first, size_t count) {
            const auto& last = characters[first + count - 1];
            return std::string_view(characters[first].data(),
                                    static_cast<size_t>(last.data() + last.size() - characters[first].data()));
        };
        size_t first = 0;
        while (first < characters.size()) {
            // The longest run from `first` that fits: every character adds at least one scalar
            // unless normalisation drops it, so a run longer than the limit needs no look.
            size_t low = 0;
            // A binary search over run lengths 0 to `limit` needs at most about 8 `fits` calls per
            // piece.
            size_t high = std::min(characters.size() - first, static_cast<size_t>(limit));
            while (low < high) {
                // Rounding the midpoint up lets the search make progress: with low 0 and high 1,
                // it tests a run of length 1.
                const size_t middle = (low + high + 1) / 2;
                if (fits(span(first, middle))) {
                    low = middle;
                } else {
                    high = middle - 1;
                }
            }
            // A run of length 0 means the single grapheme at `first` already exceeds the limit on
            // its own.
            if (low == 0)
                throw Supertonic3Error::textTooLong(
                    Supertonic3UnicodeProcessor::taggedLength(characters[first], language), limit);
            pieces.emplace_back(span(first, low));
            first += low;
        }
    }
    // The last packed piece is still pending here and is added after the loop.
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

}  // namespace

Supertonic3Manager::Result Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                          const Supertonic3VoiceStyle& style, int64_t totalSteps,
                                                          float speed, float silenceDuration) {
    // Working from a copied shared_ptr keeps the synthesizer alive even if `cleanup` runs during
    // the call.
    std::shared_ptr<Supertonic3Synthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw Supertonic3Error::notInitialized();
    // Bad settings are refused before any chunking or inference is done.
    Supertonic3Synthesizer::checkSettings(totalSteps, speed);
    if (!std::isfinite(silenceDuration))
        throw Supertonic3Error::inferenceFailed("duration_predictor", "silence duration " +
                                                                          platform::text::swiftDescription(silenceDuration) +
                                                                          " is not finite");

    // Selects the chunk length: 57 for "ko" and "ja", 70 for every other code.
    const bool cjk = Supertonic3Constants::cjkLanguages().contains(language);
    // A chunk the text encoder could not take whole (a very long word, or characters that
    // normalisation spreads over many scalars) is cut further before anything runs.
    std::vector<std::string> chunks;
    for (const auto& chunk : Supertonic3TextChunker::chunk(
             text, cjk ? Supertonic3Constants::maxChunkLengthCJK : Supertonic3Constants::maxChunkLengthLatin)) {
        auto pieces = fittingPieces(chunk, language);
        chunks.insert(chunks.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    }
    // If chunking leaves nothing, the text counts as empty and is refused.
    if (chunks.empty()) throw Supertonic3Error::emptyText();

    // A gap is bounded like a chunk: at most the longest latent's worth of samples.
    const auto config = synthesizer->store()->config();
    // The silence length is truncated toward zero. For example, 0.05 s at 44100 Hz gives 2205
    // samples.
    const double silenceSamples =
        std::trunc(static_cast<double>(silenceDuration) * static_cast<double>(config.ae.sampleRate));
    // The limit uses the loaded config's geometry. With the default values it is 10240 × 512 × 6 =
    // 31,457,280 samples, about 713 s at 44100 Hz.
    const double longestChunk = static_cast<double>(Supertonic3Synthesizer::maxLatentFrames) *
                                static_cast<double>(config.ae.baseChunkSize * config.ttl.chunkCompressFactor);
    if (silenceSamples > longestChunk)
        throw Supertonic3Error::inferenceFailed("duration_predictor", "silence duration " +
                                                                          platform::text::swiftDescription(silenceDuration) +
                                                                          " s is longer than a chunk may be");
    // A negative silence duration becomes zero samples.
    const auto silence = static_cast<size_t>(std::max(silenceSamples, 0.0));

    Result result;
    // Only the gaps between chunks get silence, so 3 chunks get 2 gaps and there is none before
    // the first or after the last.
    for (size_t i = 0; i < chunks.size(); ++i) {
        // An exception from any chunk ends the call, and the samples gathered so far are
        // discarded.
        auto piece = synthesizer->infer(chunks[i], language, style, totalSteps, speed);
        if (i == 0) {
            result.samples = std::move(piece.samples);
            result.duration = piece.duration;
        } else {
            result.samples.insert(result.samples.end(), silence, 0.0f);
            result.samples.insert(result.samples.end(), piece.samples.begin(), piece.samples.end());
            // The reported duration is the sum of the chunk durations plus `silenceDuration` for
            // each gap.
            result.duration += piece.duration + silenceDuration;
        }
    }
    return result;
}

// The pointers are cleared under the lock, but the store is unloaded outside it so other callers
// are not held up. Afterwards `isAvailable` is false and `initialize` rebuilds everything.
void Supertonic3Manager::cleanup() {
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

}  // namespace tessaphone
