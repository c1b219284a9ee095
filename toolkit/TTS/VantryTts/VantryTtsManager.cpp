/*
 * Owns a lazily loaded VantryTTS model store and synthesizer and turns text, phonemes or token ids
 * into speech that is conditioned on a prompt clip. initialize loads the store once, with
 * initializeMutex_ serializing loaders, and publishes the store and synthesizer together under
 * mutex_; cleanup takes both back and unloads the store outside the lock. Each synthesize overload
 * reduces its input to token ids and extra pause positions and hands off to coreSynthesis, which
 * checks and resamples the prompt and then chooses either one pass or balanced spans. spanLoop
 * then synthesizes each span, re-draws seeds to shed spurious pauses, and stitches the spans with
 * crossfades, and each span's audio becomes the next span's prompt.
 */
#include "toolkit/TTS/VantryTts/VantryTtsManager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/audio/AudioFile.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
namespace C = VantryTtsConstants;
using platform::concurrency::CancellationToken;

namespace {

// Formats a value with one decimal place for messages, so 12.34 becomes "12.3".
std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

// Nothing is loaded here; without a variant the default model name is used, and initialize must
// run before any synthesis.
VantryTtsManager::VantryTtsManager(std::optional<fs::path> directory, std::optional<std::string> variant,
                                   std::optional<platform::ml::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)),
      variant_(variant ? *variant : ModelNames::VantryTts::defaultVariant()),
      computeUnitsOverride_(computeUnitsOverride) {}

// The manager comes back already initialized; if loading throws, the exception leaves this call
// and no manager is returned.
std::shared_ptr<VantryTtsManager> VantryTtsManager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, std::optional<std::string> variant,
    std::optional<platform::ml::MLComputeUnits> computeUnitsOverride) {
    auto manager = std::make_shared<VantryTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize();
    return manager;
}

bool VantryTtsManager::isAvailable() const {
    std::lock_guard guard(mutex_);
    return synthesizer_ != nullptr;
}

void VantryTtsManager::initialize(const ProgressHandler& progressHandler) {
    // initializeMutex_ is separate from mutex_, so isAvailable can lock mutex_ here without
    // deadlock, and a second concurrent caller finds the synthesizer published and returns. The
    // slow load runs while mutex_ is free, so readers do not wait on it.
    std::lock_guard initializing(initializeMutex_);
    if (isAvailable()) return;
    auto store = std::make_shared<VantryTtsModelStore>(directory_, variant_, computeUnitsOverride_);
    store->loadIfNeeded(progressHandler);
    auto synthesizer = std::make_shared<const VantryTtsSynthesizer>(AppLogger("VantryTtsSynthesizer"), store);
    {
        // The store and synthesizer are published in one locked step, so readers see both or
        // neither.
        std::lock_guard guard(mutex_);
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("VantryTTS ready (variant: " + variant_ + ")");
}

std::shared_ptr<const VantryTtsG2p> VantryTtsManager::englishG2p() {
    {
        std::lock_guard guard(mutex_);
        if (g2p_) return g2p_;
    }
    // The G2p is built outside the lock, so two threads may each build one; the first one stored
    // is kept and both callers return it.
    auto built = std::make_shared<const VantryTtsG2p>();
    std::lock_guard guard(mutex_);
    if (!g2p_) g2p_ = std::move(built);
    return g2p_;
}

void VantryTtsManager::cleanup() {
    std::shared_ptr<VantryTtsModelStore> store;
    {
        std::lock_guard guard(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    // The store is unloaded after the lock is released; a synthesis call that copied the pointer
    // earlier keeps the object alive.
    if (store) store->unload();
}

// coreSynthesis reads this limit once at the start of each call, so a change only affects later
// calls.
void VantryTtsManager::setMaxPromptFileSeconds(double seconds) {
    std::lock_guard guard(mutex_);
    maxPromptFileSeconds_ = seconds;
}

double VantryTtsManager::maxPromptFileSeconds() const {
    std::lock_guard guard(mutex_);
    return maxPromptFileSeconds_;
}

std::shared_ptr<const VantryTtsTokenizer> VantryTtsManager::loadedTokenizer() const {
    std::shared_ptr<VantryTtsModelStore> store;
    {
        std::lock_guard guard(mutex_);
        store = store_;
    }
    // With no store published, callers get notInitialized instead of a null tokenizer.
    if (!store) throw VantryTtsError::notInitialized();
    return store->tokenizer();
}

// Places allowance pauses at the centres of equal slices: an allowance of 4 gives 0.125, 0.375,
// 0.625 and 0.875, and zero or a negative allowance gives none. spanLoop shares them out among
// spans by position.
std::vector<double> VantryTtsManager::evenPausePositions(int64_t allowance) {
    std::vector<double> positions;
    for (int64_t k = 0; k < allowance; ++k) {
        positions.push_back((static_cast<double>(k) + 0.5) / static_cast<double>(allowance));
    }
    return positions;
}

namespace {

/// More extra pauses than the text has tokens cannot be placed: refused before the positions are made.
void checkPauseAllowance(int64_t allowance, size_t textTokens) {
    if (allowance > static_cast<int64_t>(textTokens)) {
        throw VantryTtsError::invalidPromptAudio("extra pause allowance " + std::to_string(allowance) +
                                                 " exceeds the text's " + std::to_string(textTokens) + " tokens");
    }
}

}  // namespace

// Checks the store first, so an uninitialized manager fails before the G2p is built. Text and
// transcript go through the same English G2p, and the extra pause positions come from the raw
// text's ellipses, quotes and brackets.
VantryTtsSynthesisResult VantryTtsManager::synthesize(const std::string& text, const fs::path& promptAudio,
                                                      const std::string& promptText, float speed, uint64_t seed,
                                                      int64_t maxRedraws, const CancellationToken& cancellation) {
    {
        std::lock_guard guard(mutex_);
        if (!store_) throw VantryTtsError::notInitialized();
    }
    const auto g2p = englishG2p();
    const auto tokenizer = loadedTokenizer();
    const auto textIds = tokenizer->tokenIds(g2p->phonemize(text));
    const auto promptIds = tokenizer->tokenIds(g2p->phonemize(promptText));
    return coreSynthesis(textIds, promptAudio, promptIds, speed, seed, maxRedraws,
                         VantryTtsContinuation::textPausePositions(text), cancellation);
}

// The phonemes are tokenized as given, with no G2p, and the extra pauses are spread evenly.
VantryTtsSynthesisResult VantryTtsManager::synthesize(const std::string& phonemes, const fs::path& promptAudio,
                                                      const std::string& promptPhonemes, float speed, uint64_t seed,
                                                      int64_t maxRedraws, int64_t extraPauseAllowance,
                                                      const CancellationToken& cancellation) {
    const auto tokenizer = loadedTokenizer();
    const auto textIds = tokenizer->tokenIds(phonemes);
    checkPauseAllowance(extraPauseAllowance, textIds.size());
    return coreSynthesis(textIds, promptAudio, tokenizer->tokenIds(promptPhonemes), speed, seed, maxRedraws,
                         evenPausePositions(extraPauseAllowance), cancellation);
}

VantryTtsSynthesisResult VantryTtsManager::synthesize(const std::vector<int64_t>& tokenIds, const fs::path& promptAudio,
                                                      const std::vector<int64_t>& promptTokenIds, float speed,
                                                      uint64_t seed, int64_t maxRedraws, int64_t extraPauseAllowance,
                                                      const CancellationToken& cancellation) {
    // The token ids are used exactly as given; only the pause allowance is checked against their
    // count.
    checkPauseAllowance(extraPauseAllowance, tokenIds.size());
    return coreSynthesis(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                         evenPausePositions(extraPauseAllowance), cancellation);
}

VantryTtsSynthesisResult VantryTtsManager::coreSynthesis(const std::vector<int64_t>& textTokenIds,
                                                         const fs::path& promptAudio,
                                                         const std::vector<int64_t>& promptTokenIds, float speed,
                                                         uint64_t seed, int64_t maxRedraws,
                                                         const std::vector<double>& extraPausePositions,
                                                         const CancellationToken& cancellation) {
    std::shared_ptr<VantryTtsModelStore> store;
    std::shared_ptr<const VantryTtsSynthesizer> synthesizer;
    double maxFileSeconds = 0;
    {
        // The store, synthesizer and limit are copied under one lock; the copies keep the objects
        // alive if cleanup runs during synthesis.
        std::lock_guard guard(mutex_);
        store = store_;
        synthesizer = synthesizer_;
        maxFileSeconds = maxPromptFileSeconds_;
    }
    if (!store || !synthesizer) throw VantryTtsError::notInitialized();

    // Only the first seconds condition the model: a long clip is refused from its header, before decoding.
    try {
        const auto file = platform::audio::AudioFile::openForReading(promptAudio);
        const double rate = file.fileFormat().sampleRate();
        // A format with a zero rate counts as 0 s, so it is never refused on length here.
        const double seconds = rate > 0 ? static_cast<double>(file.length()) / rate : 0.0;
        if (seconds > maxFileSeconds) {
            throw VantryTtsError::invalidPromptAudio("prompt clip lasts " + oneDecimal(seconds) +
                                                     " s; clips longer than " + oneDecimal(maxFileSeconds) +
                                                     " s are refused (only the first " + oneDecimal(C::maxPromptSeconds) +
                                                     " s condition the model)");
        }
    } catch (const VantryTtsError&) {
        // The length refusal is passed on unchanged instead of being rewrapped by the generic
        // handler below.
        throw;
    } catch (const std::exception& error) {
        throw VantryTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
    }
    const auto format = platform::audio::AudioFormat::make(platform::audio::AudioCommonFormat::pcmFormatFloat32,
                                                           static_cast<double>(C::melSampleRate), 1, false);
    const AudioConverter converter(format, false);
    std::vector<float> prompt;
    try {
        // The clip is decoded and resampled to mono float32 at the mel rate; any decoding failure
        // becomes invalidPromptAudio that names the file.
        prompt = converter.resampleAudioFile(promptAudio);
    } catch (const std::exception& error) {
        throw VantryTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
    }
    // An over-long clip only warns: promptFrames below counts at most maxPromptSamples, while the
    // whole transcript still counts as P.
    if (static_cast<int64_t>(prompt.size()) > C::maxPromptSamples) {
        logger_.warning("VantryTTS prompt is " + oneDecimal(static_cast<double>(prompt.size()) / C::melSampleRate) +
                        " s; only the first " + oneDecimal(C::maxPromptSeconds) +
                        " s condition the model while the whole transcript sets the duration ratio \xE2\x80\x94 trim "
                        "the clip and transcript to match");
    }
    const auto tokenizer = store->tokenizer();

    std::set<int64_t> pauseTokenIds;
    // Only the punctuation symbols the vocabulary actually has become pause tokens; boundaries are
    // the pause tokens plus the space, if present.
    for (const char* symbol : {",", ".", ";", ":", "!", "?", "-"}) {
        if (const auto found = tokenizer->tokenToId().find(symbol); found != tokenizer->tokenToId().end()) {
            pauseTokenIds.insert(found->second);
        }
    }
    std::set<int64_t> boundaryTokenIds = pauseTokenIds;
    if (const auto space = tokenizer->tokenToId().find(" "); space != tokenizer->tokenToId().end()) {
        boundaryTokenIds.insert(space->second);
    }

    // Rounds the capped sample count to the nearest 256-sample frame: 24,000 samples give (24000 +
    // 128) / 256 = 94 frames.
    const int64_t promptFrames =
        (std::min<int64_t>(static_cast<int64_t>(prompt.size()), C::maxPromptSamples) + 128) / 256;
    const auto N = static_cast<int64_t>(textTokenIds.size());
    const auto P = static_cast<int64_t>(promptTokenIds.size());
    bool onePass = false;
    // One pass needs the text to fit one span and the text, prompt and one extra token to fit
    // maxTokens.
    if (N <= C::continuationSpanTokens && N + P + 1 <= C::maxTokens) {
        // A degenerate prompt (under 128 samples, no tokens, or a speed that is not positive, NaN
        // included) skips the estimate, which would divide by zero.
        if (prompt.size() < 128 || P == 0 || !(speed > 0)) {
            onePass = true;
        } else {
            // Estimates output frames from the prompt's pace: 94 frames, P = 20, N = 30 and speed
            // 1 give ceil(94 / 20 × 30) = 141. That passes if 94 + 141 fits maxFrames and 141 fits
            // the largest vocoder bucket.
            const double generated = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(P) *
                                               static_cast<double>(N) / static_cast<double>(speed));
            onePass = static_cast<double>(promptFrames) + generated <= static_cast<double>(C::maxFrames) &&
                      generated <= static_cast<double>(C::vocoderBuckets.back());
        }
    }
    std::vector<std::vector<int64_t>> spans;
    if (onePass) {
        spans.push_back(textTokenIds);
    } else {
        const int64_t maxSpan = VantryTtsContinuation::maxSpanTokens(promptFrames, P, speed);
        // max(P, 1) avoids dividing by zero; a prompt with very many frames per token, such as 94
        // frames over 5 tokens (18.8), points to silence or a mismatched transcript and is
        // refused.
        const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(std::max<int64_t>(P, 1));
        if (!(framesPerToken <= C::maxPromptFramesPerToken) || maxSpan < C::minimumSpanTokens) {
            throw VantryTtsError::inputTooLong(
                "prompt yields " + oneDecimal(framesPerToken) + " mel frames per token (plausible \xE2\x89\xA4 12) at speed " +
                platform::text::swiftDescription(speed) + ", leaving spans of " + std::to_string(maxSpan) +
                " tokens (minimum 8); trim prompt silence or check that the transcript matches the clip");
        }
        // Spans stay within maxSpan tokens and end after a boundary token where one is close.
        spans = VantryTtsContinuation::chunks(textTokenIds, maxSpan, boundaryTokenIds);
        logger_.info("VantryTTS continuation synthesis: " + std::to_string(N) + " target tokens in " +
                     std::to_string(spans.size()) + " balanced spans (\xE2\x89\xA4 " + std::to_string(maxSpan) +
                     " tokens each)");
    }
    return spanLoop(spans, prompt, promptTokenIds, pauseTokenIds, boundaryTokenIds, extraPausePositions, speed, seed,
                    maxRedraws, converter, *synthesizer, cancellation);
}

VantryTtsSynthesisResult VantryTtsManager::spanLoop(
    const std::vector<std::vector<int64_t>>& spans, const std::vector<float>& promptSamples,
    const std::vector<int64_t>& promptTokenIds, const std::set<int64_t>& pauseTokenIds,
    const std::set<int64_t>& boundaryTokenIds, const std::vector<double>& extraPausePositions, float speed,
    uint64_t seed, int64_t maxRedraws, const AudioConverter& converter, const VantryTtsSynthesizer& synthesizer,
    const CancellationToken& cancellation) const {
    VantryTtsSynthesisResult output;
    output.sampleRate = C::outputSampleRate;
    const std::size_t n = spans.size();
    // With no spans the result is empty audio at the output rate, with all counts at zero.
    if (n == 0) return output;
    std::vector<int64_t> lengths;
    for (const auto& span : spans) lengths.push_back(static_cast<int64_t>(span.size()));
    // Each span's share of the extra pause positions is added to the pauses its own text explains.
    const auto allowances = VantryTtsContinuation::spanPauseAllowances(lengths, extraPausePositions);

    // The prompt starts as the clip and its transcript and is replaced after each span by that
    // span's audio and tokens.
    std::vector<float> currentPrompt = promptSamples;
    std::vector<int64_t> currentPromptTokens = promptTokenIds;
    // Crossfade length in output samples, from seconds × output rate, rounded.
    const auto crossfade = static_cast<int64_t>(std::llround(C::continuationCrossfadeSeconds * C::outputSampleRate));
    for (std::size_t i = 0; i < n; ++i) {
        const auto& span = spans[i];
        const std::string label = "span " + std::to_string(i + 1) + "/" + std::to_string(n);
        const int64_t expected =
            allowances[i] + VantryTtsContinuation::expectedPauseCount(span, pauseTokenIds, boundaryTokenIds);
        // Only the first span runs at the requested speed; later spans run at 1.0, conditioned on
        // the previous span's output.
        const float spanSpeed = i == 0 ? speed : 1.0f;
        // Each span gets its own base seed, and re-draws add 1, 2, … to it: seed 7 for span index
        // 2 gives 7 + 2 × stride, then 7 + 2 × stride + 1, and so on.
        const uint64_t spanSeed = seed + C::continuationSeedStride * static_cast<uint64_t>(i);
        const auto run = [&](uint64_t passSeed) {
            // Cancellation is checked before every pass, re-draws included; residual pauses are
            // the inner pauses beyond those expected, never below zero.
            cancellation.throwIfCancelled();
            SpanPass pass;
            pass.result = synthesizer.synthesize(currentPromptTokens, span, currentPrompt, spanSpeed, passSeed);
            pass.speech = VantryTtsContinuation::speechRuns(pass.result.samples, pass.result.sampleRate);
            pass.residualPauses = std::max<int64_t>(
                VantryTtsContinuation::innerPauseCount(pass.speech, pass.result.sampleRate) - expected, 0);
            return pass;
        };
        SpanPass best = run(spanSeed);
        // Keeps whichever pass has the fewest residual pauses, and on a tie keeps the earlier one.
        // It stops at zero or after maxRedraws attempts: with a limit of 3, residuals 2, 1, 1, 0
        // keep the first 1 over the second and end on the 0.
        if (best.residualPauses >= 1 && maxRedraws > 0) {
            int64_t attempt = 0;
            while (true) {
                ++attempt;
                logger_.info("VantryTTS " + label + ": " + std::to_string(best.residualPauses) +
                             " spurious pause(s) beyond the " + std::to_string(expected) +
                             " the text allows; re-drawing (attempt " + std::to_string(attempt) + ")");
                SpanPass redraw = run(spanSeed + static_cast<uint64_t>(attempt));
                const int64_t r = redraw.residualPauses;
                if (r < best.residualPauses) {
                    best = std::move(redraw);
                    best.redraws = attempt;
                }
                if (r == 0 || attempt == maxRedraws) break;
            }
            if (best.residualPauses >= 1) {
                logger_.warning("VantryTTS " + label + ": " + std::to_string(best.residualPauses) +
                                " spurious pause(s) remain after " + std::to_string(attempt) +
                                " re-draws; keeping the cleanest pass");
            }
            // Whichever pass is kept, redraws ends as the number of re-draws that ran.
            best.redraws = attempt;
        }
        // A lone span is returned untrimmed with the synthesizer's own rate and frame counts, so
        // no stitching or prompt chaining takes place.
        if (n == 1) {
            best.result.redraws = best.redraws;
            best.result.residualPauses = best.residualPauses;
            return best.result;
        }
        const auto& samples = best.result.samples;
        const auto count = static_cast<int64_t>(samples.size());
        // About 30 ms of margin around speech, which is 720 samples at 24 kHz.
        const auto pad = static_cast<int64_t>(std::trunc(static_cast<double>(best.result.sampleRate) * 0.03));
        int64_t start = 0;
        int64_t end = count;
        if (!best.speech.runs.empty()) {
            const int64_t window = best.speech.windowSize;
            // Later spans drop leading silence up to the margin: if the first run starts at window
            // 12 with 240 samples per window, start = 12 × 240 − 720 = 2160. Spans before the last
            // drop trailing silence unless they end on pause punctuation, which keeps that pause
            // audible.
            if (i > 0) start = std::max<int64_t>(0, best.speech.runs.front().first * window - pad);
            if (i + 1 < n && !VantryTtsContinuation::endsWithPausePunctuation(span, pauseTokenIds, boundaryTokenIds)) {
                end = std::min(count, best.speech.runs.back().second * window + pad);
            }
            // The slice length can never go negative; with no speech runs found, the whole span is
            // kept.
            end = std::max(end, start);
        }
        VantryTtsContinuation::appendWithCrossfade(output.samples, samples.data() + start,
                                                   static_cast<std::size_t>(end - start), crossfade);
        if (i + 1 < n) {
            std::vector<float> next;
            // The next prompt is built from the untrimmed audio, resampled to the mel rate when
            // the rates differ. A resample failure becomes inferenceFailed, and empty audio stays
            // empty until it is padded below.
            if (!samples.empty()) {
                if (static_cast<double>(best.result.sampleRate) != converter.targetFormat().sampleRate()) {
                    try {
                        next = converter.resampleWithAVAudio(samples, static_cast<double>(best.result.sampleRate),
                                                             converter.targetFormat().sampleRate());
                    } catch (...) {
                        throw VantryTtsError::inferenceFailed("continuation prompt resample",
                                                              describe(std::current_exception()));
                    }
                } else {
                    next = samples;
                }
            }
            // The prompt is fitted to exactly generatedFrames × 256 samples, so its frames match
            // what the model reported.
            VantryTtsContinuation::fitPromptLength(next, best.result.generatedFrames);
            currentPrompt = std::move(next);
            // The prompt tokens become this span's tokens, so the prompt audio and transcript stay
            // matched.
            currentPromptTokens = span;
        }
        // Only the first span's prompt frames count, generated frames add up across spans, and
        // featuresLength is their total.
        if (i == 0) output.promptFrames = best.result.promptFrames;
        output.generatedFrames += best.result.generatedFrames;
        output.redraws += best.redraws;
        output.residualPauses += best.residualPauses;
    }
    output.featuresLength = output.promptFrames + output.generatedFrames;
    return output;
}

}  // namespace tessaphone
