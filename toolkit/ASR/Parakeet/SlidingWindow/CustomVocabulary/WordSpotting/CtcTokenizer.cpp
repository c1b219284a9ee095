/*
 * Wraps a BPE tokenizer for the keyword spotter. load finds the folder, checks that tokenizer.json
 * exists, then builds the BpeTokenizer and turns any failure into a CtcTokenizer::Error. The two
 * encode methods forward to BpeTokenizer::encode and differ only in the last argument.
 * encodeVariants combines both encodings.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include "toolkit/Repo.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

// The underlying pointer defaults to null, so only initializationFailed carries one.
CtcTokenizer::Error::Error(Kind kind, std::string message, std::exception_ptr underlying)
    : tessaphone::Error(std::move(message)), kind_(kind), underlying_(std::move(underlying)) {}

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const std::filesystem::path& folder) {
    return Error(Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name,
                                                     const std::filesystem::path& folder) {
    return Error(Kind::missingFile, "Missing required file '" + name + "' in " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
    // The underlying error appears twice: described in the message and kept as a pointer for
    // callers to rethrow.
    return Error(Kind::initializationFailed,
                 "Failed to initialize HuggingFace tokenizer: " + describe(underlying), underlying);
}

CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(Kind::applicationSupportNotFound, "Application Support directory not found");
}

CtcTokenizer::CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer)
    : bpeTokenizer_(std::move(bpeTokenizer)) {}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() {
    std::filesystem::path folder;
    try {
        // A system_error while resolving the default directory becomes applicationSupportNotFound.
        // The folder is always the 110M repository's.
        folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
    } catch (const std::system_error&) {
        throw Error::applicationSupportNotFound();
    }
    return load(folder);
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const std::filesystem::path& folder) {
    std::error_code error;
    // The file check comes first, so a missing tokenizer.json reports tokenizerNotFound rather
    // than initializationFailed.
    if (!std::filesystem::exists(folder / "tokenizer.json", error)) throw Error::tokenizerNotFound(folder);
    try {
        // The constructor is private, so make_shared cannot reach it; plain new inside the class
        // is used instead.
        return std::shared_ptr<const CtcTokenizer>(new CtcTokenizer(BpeTokenizer::load(folder)));
    } catch (...) {
        throw Error::initializationFailed(std::current_exception());
    }
}

std::vector<int64_t> CtcTokenizer::encode(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, true);
}

std::vector<int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    std::vector<std::vector<int64_t>> variants{encode(text)};
    std::vector<int64_t> unbounded = encodeWithoutBoundary(text);
    // Equal encodings, compared element by element, leave a single list.
    if (unbounded != variants.front()) variants.push_back(std::move(unbounded));
    return variants;
}

}  // namespace tessaphone
