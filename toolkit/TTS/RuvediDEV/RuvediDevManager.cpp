/*
 * Wraps one RuvediDevModelStore and a fixed language behind entry points that check readiness,
 * validate the temperature, resolve the voice name and then call the static RuvediDevSynthesizer
 * functions. A mutex guards only the default voice and the initialized flag. The model load in
 * initialize runs outside that mutex, and the flag is set only after the load returns, so a
 * throwing load leaves the manager unavailable. Each synthesis and session call builds a
 * Synth::Context::Binding on the store before calling the synthesizer. Cloning goes straight to
 * the store and RuvediDevVoiceCloner and needs no initialize.
 */
#include "toolkit/TTS/RuvediDEV/RuvediDevManager.hpp"

#include <cstring>

#include "platform/sys/AtomicFile.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevVoiceCloner.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {

using Synth = RuvediDevSynthesizer;

// The store is created here but nothing is loaded yet, and isInitialized_ starts false, so every
// synthesis or session call throws until initialize() has succeeded.
RuvediDevManager::RuvediDevManager(std::string defaultVoice, RuvediDevLanguage language,
                                   std::optional<std::filesystem::path> directory, RuvediDevPrecision precision,
                                   RuvediDevModelPlacement placement, RuvediDevComputeUnits computeUnits)
    : modelStore_(std::make_unique<RuvediDevModelStore>(language, std::move(directory), precision, placement,
                                                         computeUnits)),
      defaultVoice_(std::move(defaultVoice)),
      language_(language) {}

// Takes the lock only to read the flag, so a concurrent initialize or cleanup is seen either
// before or after, never half-applied.
bool RuvediDevManager::isAvailable() const {
    std::lock_guard guard(mutex_);
    return isInitialized_;
}

// The store's loadIfNeeded runs before the lock is taken, so callers of isAvailable or
// setDefaultVoice do not wait on a download; if it throws, the flag stays false and the error
// reaches the caller.
void RuvediDevManager::initialize(const DownloadContext& context) {
    modelStore_->loadIfNeeded(context);
    std::lock_guard guard(mutex_);
    isInitialized_ = true;
    logger_.notice("RuvediDevManager initialized");
}

// Only clears the flag; the store and anything it loaded are left as they are, and later synthesis
// calls throw modelNotFound until initialize runs again.
void RuvediDevManager::cleanup() {
    std::lock_guard guard(mutex_);
    isInitialized_ = false;
}

// Names are resolved per call in chosenVoice, so the new default applies to calls made after this
// returns.
void RuvediDevManager::setDefaultVoice(const std::string& voice) {
    std::lock_guard guard(mutex_);
    defaultVoice_ = voice;
}

// Reads the flag through isAvailable, which takes and releases the lock itself, so this must not
// be called while mutex_ is already held.
void RuvediDevManager::checkInitialized() const {
    if (!isAvailable()) throw RuvediDEVError::modelNotFound("RuvediDEV model not initialized");
}

// Returns a copy made under the lock, so the caller keeps a stable name even if setDefaultVoice
// runs meanwhile; an explicit voice always wins over the default.
std::string RuvediDevManager::chosenVoice(const std::optional<std::string>& voice) const {
    std::lock_guard guard(mutex_);
    return voice ? *voice : defaultVoice_;
}

// All checks happen inside synthesizeDetailed; this overload keeps only the audio bytes of its
// result.
std::vector<std::byte> RuvediDevManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                    float temperature, bool deEss, int64_t maxTokensPerChunk) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk).audio;
}

// The voice-data overload skips name resolution; otherwise it follows the same order of readiness
// check, temperature check, then binding.
std::vector<std::byte> RuvediDevManager::synthesize(const std::string& text, const RuvediDevVoiceData& voiceData,
                                                    float temperature, bool deEss, int64_t maxTokensPerChunk) {
    checkInitialized();
    Synth::validateTemperature(temperature);
    // The binding is a local object, so it stays alive for the whole synthesizer call below and is
    // destroyed when this method returns.
    Synth::Context::Binding binding(modelStore_.get());
    return Synth::synthesize(text, voiceData, temperature, std::nullopt, deEss, maxTokensPerChunk, language_).audio;
}

// Same path as synthesize by name, but hands back the synthesizer's full result instead of just
// the audio.
RuvediDevSynthesizer::SynthesisResult RuvediDevManager::synthesizeDetailed(const std::string& text,
                                                                           const std::optional<std::string>& voice,
                                                                           float temperature, bool deEss,
                                                                           int64_t maxTokensPerChunk) {
    checkInitialized();
    Synth::validateTemperature(temperature);
    const auto name = chosenVoice(voice);
    Synth::Context::Binding binding(modelStore_.get());
    return Synth::synthesize(text, name, temperature, std::nullopt, deEss, maxTokensPerChunk, language_);
}

RuvediDevSynthesizer::FrameStream RuvediDevManager::synthesizeStreaming(const std::string& text,
                                                                        const std::optional<std::string>& voice,
                                                                        float temperature, int64_t maxTokensPerChunk) {
    checkInitialized();
    Synth::validateTemperature(temperature);
    const auto name = chosenVoice(voice);
    // The binding is destroyed when this method returns, so it covers building the stream, not the
    // caller's later reading of it.
    Synth::Context::Binding binding(modelStore_.get());
    return Synth::synthesizeStreaming(text, name, temperature, std::nullopt, maxTokensPerChunk, language_);
}

RuvediDevSynthesizer::FrameStream RuvediDevManager::synthesizeStreaming(const std::string& text,
                                                                        const RuvediDevVoiceData& voiceData,
                                                                        float temperature, int64_t maxTokensPerChunk) {
    checkInitialized();
    Synth::validateTemperature(temperature);
    Synth::Context::Binding binding(modelStore_.get());
    return Synth::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk, language_);
}

// The voice name is resolved and its data fetched from the store before the binding is made; the
// store's result is dereferenced as it is returned.
std::shared_ptr<RuvediDevSession> RuvediDevManager::makeSession(const std::optional<std::string>& voice,
                                                                float temperature, std::optional<uint64_t> seed) {
    checkInitialized();
    const auto voiceData = modelStore_->voiceData(chosenVoice(voice));
    Synth::Context::Binding binding(modelStore_.get());
    return Synth::makeSession(*voiceData, temperature, seed, language_);
}

std::shared_ptr<RuvediDevSession> RuvediDevManager::makeSession(const RuvediDevVoiceData& voiceData,
                                                                float temperature, std::optional<uint64_t> seed) {
    checkInitialized();
    Synth::Context::Binding binding(modelStore_.get());
    return Synth::makeSession(voiceData, temperature, seed, language_);
}

void RuvediDevManager::synthesizeToFile(const std::string& text, const std::filesystem::path& outputFile,
                                        const std::optional<std::string>& voice, float temperature, bool deEss,
                                        int64_t maxTokensPerChunk) {
    // Synthesize first: a failure leaves the old file; the new one replaces it in one step.
    const auto audio = synthesize(text, voice, temperature, deEss, maxTokensPerChunk);
    // The byte vector is viewed as characters without copying it, so audio must stay alive until
    // the write returns, which it does as a local.
    platform::sys::writeFileAtomically(
        outputFile, std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()));
    // Only the file name goes into the log, not the full path.
    logger_.notice("Saved synthesized audio to: " + outputFile.filename().string());
}

// Delegates to the store and does not check initialize, matching the cloning calls below.
bool RuvediDevManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

// Loads the Mimi encoder on demand with the given download context, then lets the store clone from
// the audio file; the store's errors pass through.
RuvediDevVoiceData RuvediDevManager::cloneVoice(const std::filesystem::path& audioFile, const DownloadContext& context) {
    modelStore_->loadMimiEncoderIfNeeded(context);
    return modelStore_->cloneVoice(audioFile);
}

// Same as the file overload but from raw float samples already in memory.
RuvediDevVoiceData RuvediDevManager::cloneVoice(const std::vector<float>& samples, const DownloadContext& context) {
    modelStore_->loadMimiEncoderIfNeeded(context);
    return modelStore_->cloneVoice(samples);
}

// Writes through RuvediDevVoiceCloner directly; no manager state is read.
void RuvediDevManager::saveClonedVoice(const RuvediDevVoiceData& voice, const std::filesystem::path& file) const {
    RuvediDevVoiceCloner::saveVoice(voice, file);
}

// Clones first, then saves; if saving throws, the cloned voice is not returned to the caller.
RuvediDevVoiceData RuvediDevManager::cloneVoiceToFile(const std::filesystem::path& audioFile,
                                                      const std::filesystem::path& voiceFile,
                                                      const DownloadContext& context) {
    auto voice = cloneVoice(audioFile, context);
    RuvediDevVoiceCloner::saveVoice(voice, voiceFile);
    return voice;
}

// Reads a saved voice through the cloner; no initialization is needed.
RuvediDevVoiceData RuvediDevManager::loadClonedVoice(const std::filesystem::path& file) const {
    return RuvediDevVoiceCloner::loadVoice(file);
}

}  // namespace tessaphone
