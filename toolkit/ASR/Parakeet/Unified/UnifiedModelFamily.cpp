/*
 * Derives a family's display name, repository, blank id, prompt id and bundle file names from its
 * kind and optional language. Every file name starts with a per-kind prefix from filePrefix.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedModelFamily.hpp"

#include <string_view>

namespace tessaphone {

namespace {

// Returns an empty view for a value outside the two kinds, which would leave the file names
// without a prefix.
std::string_view filePrefix(UnifiedModelFamily::Kind kind) {
    switch (kind) {
        case UnifiedModelFamily::Kind::nemotronMultilingual:
            return "nemotron_unified";
        case UnifiedModelFamily::Kind::parakeetEnglish:
            return "parakeet_unified";
    }
    return {};
}

}  // namespace

std::string UnifiedModelFamily::displayName() const {
    if (kind_ == Kind::parakeetEnglish) return "Parakeet Unified 0.6B";
    // The multilingual factory always sets language_, so the dereference below relies on this
    // branch being taken only for that kind.
    std::string name = "Nemotron Unified ASR 0.6B (";
    name += rawValue(*language_);
    name += ")";
    return name;
}

Repo UnifiedModelFamily::repo() const {
    return kind_ == Kind::parakeetEnglish ? Repo::parakeetUnified : Repo::nemotronUnified;
}

int64_t UnifiedModelFamily::blankIdx() const {
    // Every multilingual language gets 4095, because the language does not enter this choice.
    return kind_ == Kind::parakeetEnglish ? 1024 : 4095;
}

std::optional<int64_t> UnifiedModelFamily::promptId() const {
    if (kind_ == Kind::parakeetEnglish) return std::nullopt;
    // The qualified name calls the free function on the language, not this member.
    return tessaphone::promptId(*language_);
}

std::string UnifiedModelFamily::decoderFile() const {
    return std::string(filePrefix(kind_)) + "_decoder.mlmodelc";
}

std::string UnifiedModelFamily::jointDecisionFile() const {
    return std::string(filePrefix(kind_)) + "_joint_decision_single_step.mlmodelc";
}

std::string UnifiedModelFamily::streamingEncoderFile(UnifiedEncoderPrecision precision,
                                                     std::string_view contextSuffix) const {
    std::string file(filePrefix(kind_));
    file += "_encoder_streaming_";
    file += contextSuffix;
    // Example: the English family with suffix "70_13_13" and int8 gives
    // "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc".
    file += precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc";
    return file;
}

std::string UnifiedModelFamily::offlineEncoderFile(UnifiedEncoderPrecision precision) const {
    std::string file(filePrefix(kind_));
    // Example: the English family with fp16 gives "parakeet_unified_encoder.mlmodelc".
    file += precision == UnifiedEncoderPrecision::int8 ? "_encoder_int8.mlmodelc" : "_encoder.mlmodelc";
    return file;
}

}  // namespace tessaphone
