#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The keyword spotter's tokenizer: the BPE tables of the CTC model set's "tokenizer.json", whose ids are
/// the CTC head's output classes (no offset). Immutable once loaded; safe to share between threads.
class CtcTokenizer {
public:
    class Error : public tessaphone::Error {
    public:
        enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

        /// "tokenizer.json not found at <folder path>"
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        /// "Missing required file '<name>' in <folder path>"
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        /// "Failed to initialize HuggingFace tokenizer: <underlying description>"
        static Error initializationFailed(std::exception_ptr underlying);
        /// "Application Support directory not found"
        static Error applicationSupportNotFound();

        Kind kind() const { return kind_; }
        /// The wrapped error of initializationFailed (null otherwise).
        const std::exception_ptr& underlying() const { return underlying_; }

    private:
        Error(Kind kind, std::string message, std::exception_ptr underlying = nullptr);
        Kind kind_;
        std::exception_ptr underlying_;
    };

    /// Loads from the CTC 110M model set's default folder.
    static std::shared_ptr<const CtcTokenizer> load();
    /// Loads "tokenizer.json" of `folder`; any failure of the BPE load is wrapped as initializationFailed.
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);

    /// With the leading word boundary, as a word starts in running speech.
    std::vector<int64_t> encode(std::string_view text) const;
    /// Without it, for text that continues a word.
    std::vector<int64_t> encodeWithoutBoundary(std::string_view text) const;
    /// Both encodings, the bounded one first; one list when they are equal.
    std::vector<std::vector<int64_t>> encodeVariants(std::string_view text) const;

private:
    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer);
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace tessaphone
