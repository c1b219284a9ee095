#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of the recognizers, and of most keyword spotters and audio front
/// ends of the toolkit. `what()` and `errorDescription()` give the case's text.
class ASRError : public Error {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    /// "ASR processing failed: " + message.
    static ASRError processingFailed(std::string message);
    /// The message itself.
    static ASRError unsupportedPlatform(std::string message);
    /// "Streaming audio conversion failed: " + the underlying error's text.
    static ASRError streamingConversionFailed(std::exception_ptr underlying);
    /// "Failed to access audio file at <path>: " + the underlying error's text.
    static ASRError fileAccessFailed(std::filesystem::path file, std::exception_ptr underlying);
    /// "Encoder ANE program failed to instantiate: " + message.
    static ASRError encoderInstantiationFailed(std::string message);
    /// "AsrManager not initialized. Call initialize() first."
    static ASRError notInitialized();
    /// "Invalid audio data provided. Must be at least 300ms of 16kHz audio."
    static ASRError invalidAudioData();
    /// "Failed to load Parakeet CoreML models."
    static ASRError modelLoadFailed();
    /// "CoreML model compilation failed after recovery attempts."
    static ASRError modelCompilationFailed();

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return message(); }
    /// The message of `processingFailed`, `unsupportedPlatform` and
    /// `encoderInstantiationFailed`; empty for other kinds.
    const std::string& detail() const { return detail_; }
    /// The underlying error of `streamingConversionFailed` and `fileAccessFailed` (may be null).
    const std::exception_ptr& underlyingError() const { return underlying_; }
    /// The file of `fileAccessFailed`; empty for other kinds.
    const std::filesystem::path& file() const { return file_; }

private:
    ASRError(Kind kind, std::string message, std::string detail = {}, std::exception_ptr underlying = nullptr,
             std::filesystem::path file = {});

    Kind kind_;
    std::string detail_;
    std::exception_ptr underlying_;
    std::filesystem::path file_;
};

}  // namespace tessaphone
