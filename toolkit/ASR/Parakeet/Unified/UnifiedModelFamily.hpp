#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/ASR/Parakeet/Unified/NemotronUnifiedLanguage.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {

/// The model family of a unified (offline and streaming) transducer recognizer: the multilingual
/// Nemotron model steered by a language, or the English Parakeet model. The family decides the
/// prefix of its bundle names ("nemotron_unified" or "parakeet_unified").
///
/// Swift's enumeration with an associated value becomes a small value class with one factory per
/// case; two families are equal when both are `parakeetEnglish`, or both are
/// `nemotronMultilingual` with the same language.
class UnifiedModelFamily {
public:
    enum class Kind { nemotronMultilingual, parakeetEnglish };

    static UnifiedModelFamily nemotronMultilingual(NemotronUnifiedLanguage language) {
        return UnifiedModelFamily(Kind::nemotronMultilingual, language);
    }
    static UnifiedModelFamily parakeetEnglish() {
        return UnifiedModelFamily(Kind::parakeetEnglish, std::nullopt);
    }

    Kind kind() const { return kind_; }
    /// The language of `nemotronMultilingual`; nothing for `parakeetEnglish`.
    std::optional<NemotronUnifiedLanguage> language() const { return language_; }

    /// "Parakeet Unified 0.6B" or "Nemotron Unified ASR 0.6B (<language code>)".
    std::string displayName() const;
    /// The catalogue repository: `Repo::parakeetUnified` or `Repo::nemotronUnified`.
    Repo repo() const;
    /// The family's blank token id: 1024 (English) or 4095 (multilingual, whatever the language).
    int64_t blankIdx() const;
    /// The language's prompt id for the multilingual family; nothing for the English one.
    std::optional<int64_t> promptId() const;
    /// "vocab.json" and "metadata.json" for both families.
    std::string_view vocab() const { return "vocab.json"; }
    std::string_view metadata() const { return "metadata.json"; }
    /// The family prefix followed by "_decoder.mlmodelc".
    std::string decoderFile() const;
    /// The family prefix followed by "_joint_decision_single_step.mlmodelc".
    std::string jointDecisionFile() const;
    /// The offline encoder bundle: the family prefix followed by "_encoder_int8.mlmodelc" for
    /// `int8` or "_encoder.mlmodelc" for `fp16`.
    std::string offlineEncoderFile(UnifiedEncoderPrecision precision) const;
    /// The streaming encoder bundle: the family prefix, "_encoder_streaming_", the suffix unchanged,
    /// then "_int8.mlmodelc" for `int8` or ".mlmodelc" for `fp16`.
    std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) const;

    friend bool operator==(const UnifiedModelFamily&, const UnifiedModelFamily&) = default;

private:
    UnifiedModelFamily(Kind kind, std::optional<NemotronUnifiedLanguage> language)
        : kind_(kind), language_(language) {}

    Kind kind_;
    std::optional<NemotronUnifiedLanguage> language_;
};

}  // namespace tessaphone
