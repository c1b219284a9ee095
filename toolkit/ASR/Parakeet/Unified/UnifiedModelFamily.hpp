#pragma once

#include <optional>
#include <string>

#include "toolkit/ASR/Parakeet/Unified/NemotronUnifiedLanguage.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"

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

    /// The offline encoder bundle: the family prefix followed by "_encoder_int8.mlmodelc" for
    /// `int8` or "_encoder.mlmodelc" for `fp16`.
    std::string offlineEncoderFile(UnifiedEncoderPrecision precision) const;

    friend bool operator==(const UnifiedModelFamily&, const UnifiedModelFamily&) = default;

private:
    UnifiedModelFamily(Kind kind, std::optional<NemotronUnifiedLanguage> language)
        : kind_(kind), language_(language) {}

    Kind kind_;
    std::optional<NemotronUnifiedLanguage> language_;
};

}  // namespace tessaphone
