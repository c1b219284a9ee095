/*
 * Declares RuvediDevManager. Its defaults come from RuvediDevConstants and the enums: English,
 * fp16, GPU placement, and the constants' default voice, temperature and token limit per chunk.
 * Each synthesis and session entry point has two overloads: a by-name overload, where nullopt
 * means the current default voice, and a RuvediDevVoiceData overload for cloned voices. Mutable
 * state sits behind one mutex, while the store is reached through modelStore() without it.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevModelStore.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSession.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevConstants.hpp"

namespace tessaphone {

/// The Pocket engine's public entry point for one language pack: whole-text synthesis (WAV bytes, a
/// detailed result or a file), streaming synthesis, streaming sessions and voice cloning. Synthesis
/// and sessions need `initialize()` first (RuvediDEVError::modelNotFound "RuvediDEV model not
/// initialized" otherwise); cloning does not. Thread-safe. Logs to "RuvediDevManager".
///
/// Decisions:
///   - `synthesizeToFile` synthesizes first and then replaces the file atomically, so a failed
///     synthesis leaves the old file in place.
///   - A negative or non-finite temperature is refused before anything runs.
class RuvediDevManager {
public:
    // Only builds the store with these settings; nothing is downloaded or loaded until initialize.
    explicit RuvediDevManager(std::string defaultVoice = std::string(RuvediDevConstants::defaultVoice),
                              RuvediDevLanguage language = RuvediDevLanguage::english,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              RuvediDevPrecision precision = RuvediDevPrecision::fp16,
                              RuvediDevModelPlacement placement = RuvediDevModelPlacement::gpu,
                              RuvediDevComputeUnits computeUnits = RuvediDevComputeUnits::defaultUnits());

    // Fixed at construction; there is no setter, so one manager serves one language.
    RuvediDevLanguage language() const { return language_; }
    // True from a successful initialize until cleanup.
    bool isAvailable() const;
    /// Downloads what is missing and loads the models (once); the store's errors pass through.
    void initialize(const DownloadContext& context = {});
    // Clears readiness only; see the source for what stays loaded.
    void cleanup();
    // Affects later calls that pass no voice name.
    void setDefaultVoice(const std::string& voice);

    // Returns the audio bytes of synthesizeDetailed's result.
    std::vector<std::byte> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                      float temperature = RuvediDevConstants::temperature, bool deEss = true,
                                      int64_t maxTokensPerChunk = RuvediDevConstants::maxTokensPerChunk);
    // Uses the given voice data in place of a named voice, for example the output of cloneVoice.
    std::vector<std::byte> synthesize(const std::string& text, const RuvediDevVoiceData& voiceData,
                                      float temperature = RuvediDevConstants::temperature, bool deEss = true,
                                      int64_t maxTokensPerChunk = RuvediDevConstants::maxTokensPerChunk);
    // Returns the synthesizer's whole result, of which the other synthesize overload keeps only
    // the audio.
    RuvediDevSynthesizer::SynthesisResult synthesizeDetailed(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = RuvediDevConstants::temperature, bool deEss = true,
        int64_t maxTokensPerChunk = RuvediDevConstants::maxTokensPerChunk);
    // Streaming has no deEss parameter, unlike the whole-text calls.
    RuvediDevSynthesizer::FrameStream synthesizeStreaming(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = RuvediDevConstants::temperature,
        int64_t maxTokensPerChunk = RuvediDevConstants::maxTokensPerChunk);
    RuvediDevSynthesizer::FrameStream synthesizeStreaming(
        const std::string& text, const RuvediDevVoiceData& voiceData, float temperature = RuvediDevConstants::temperature,
        int64_t maxTokensPerChunk = RuvediDevConstants::maxTokensPerChunk);
    // Returns a session shared with the caller; the seed, when given, goes to the synthesizer
    // unchanged.
    std::shared_ptr<RuvediDevSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                  float temperature = RuvediDevConstants::temperature,
                                                  std::optional<uint64_t> seed = std::nullopt);
    std::shared_ptr<RuvediDevSession> makeSession(const RuvediDevVoiceData& voiceData,
                                                  float temperature = RuvediDevConstants::temperature,
                                                  std::optional<uint64_t> seed = std::nullopt);
    // Writes the file only after synthesis succeeds.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputFile,
                          const std::optional<std::string>& voice = std::nullopt,
                          float temperature = RuvediDevConstants::temperature, bool deEss = true,
                          int64_t maxTokensPerChunk = RuvediDevConstants::maxTokensPerChunk);

    // Reflects the store's Mimi encoder state; it does not require initialize.
    bool isVoiceCloningAvailable() const;
    // Loads the encoder if needed, downloading with the context, before cloning.
    RuvediDevVoiceData cloneVoice(const std::filesystem::path& audioFile, const DownloadContext& context = {});
    RuvediDevVoiceData cloneVoice(const std::vector<float>& samples, const DownloadContext& context = {});
    // Does not touch manager state; it only writes the voice.
    void saveClonedVoice(const RuvediDevVoiceData& voice, const std::filesystem::path& file) const;
    // Returns the cloned voice after saving it to voiceFile.
    RuvediDevVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& voiceFile,
                                        const DownloadContext& context = {});
    RuvediDevVoiceData loadClonedVoice(const std::filesystem::path& file) const;

    // Gives direct access to the store, bypassing mutex_ and the initialized check; the reference
    // is valid as long as this manager lives.
    RuvediDevModelStore& modelStore() { return *modelStore_; }

private:
    // Throws modelNotFound when the manager is not initialized.
    void checkInitialized() const;
    // Returns the explicit voice if given, otherwise a copy of defaultVoice_ read under the lock.
    std::string chosenVoice(const std::optional<std::string>& voice) const;

    AppLogger logger_{"RuvediDevManager"};
    // Owned here and never replaced after construction, so the pointer is never null while the
    // manager exists.
    std::unique_ptr<RuvediDevModelStore> modelStore_;
    // Guards defaultVoice_ and isInitialized_ only; mutable so const readers can lock it.
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
    // Declared last, and the constructor's initializer order follows the declaration order.
    RuvediDevLanguage language_;
};

}  // namespace tessaphone
