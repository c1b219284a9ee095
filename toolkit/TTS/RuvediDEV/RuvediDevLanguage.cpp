/*
 * Maps each language pack to its raw name, its repository folder and its layer count, and lists
 * all packs for the platform's allCases and fromRawValue. The languageCases array drives both the
 * listing and the parsing, so it must hold every enumerator in declaration order.
 */
#include "toolkit/TTS/RuvediDEV/RuvediDevLanguage.hpp"

#include <array>

namespace tessaphone {

namespace {

// Adding an enumerator needs an entry here, as well as cases in rawValue and transformerLayers.
constexpr std::array<RuvediDevLanguage, 10> languageCases = {
    RuvediDevLanguage::english,    RuvediDevLanguage::french24L,     RuvediDevLanguage::german,
    RuvediDevLanguage::german24L,  RuvediDevLanguage::italian,       RuvediDevLanguage::italian24L,
    RuvediDevLanguage::portuguese, RuvediDevLanguage::portuguese24L, RuvediDevLanguage::spanish,
    RuvediDevLanguage::spanish24L,
};

}  // namespace

std::string_view rawValue(RuvediDevLanguage language) {
    switch (language) {
        case RuvediDevLanguage::english: return "english";
        case RuvediDevLanguage::french24L: return "french_24l";
        case RuvediDevLanguage::german: return "german";
        case RuvediDevLanguage::german24L: return "german_24l";
        case RuvediDevLanguage::italian: return "italian";
        case RuvediDevLanguage::italian24L: return "italian_24l";
        case RuvediDevLanguage::portuguese: return "portuguese";
        case RuvediDevLanguage::portuguese24L: return "portuguese_24l";
        case RuvediDevLanguage::spanish: return "spanish";
        case RuvediDevLanguage::spanish24L: return "spanish_24l";
    }
    // An out-of-range value gets an empty name, which fromRawValue can never match against a real
    // pack.
    return {};
}

std::string repoSubdirectory(RuvediDevLanguage language) {
    // For example, german24L gives "v2.1/german_24l".
    return "v2.1/" + std::string(rawValue(language));
}

int64_t transformerLayers(RuvediDevLanguage language) {
    switch (language) {
        case RuvediDevLanguage::french24L:
        case RuvediDevLanguage::german24L:
        case RuvediDevLanguage::italian24L:
        case RuvediDevLanguage::portuguese24L:
        case RuvediDevLanguage::spanish24L:
            return 24;
        case RuvediDevLanguage::english:
        case RuvediDevLanguage::german:
        case RuvediDevLanguage::italian:
        case RuvediDevLanguage::portuguese:
        case RuvediDevLanguage::spanish:
            return 6;
    }
    // Out-of-range values fall back to the 6-layer count.
    return 6;
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::RuvediDevLanguage> platform::allCases<tessaphone::RuvediDevLanguage>() {
    // The span views a static array, so it stays valid for the whole program.
    return tessaphone::languageCases;
}

template <>
std::optional<tessaphone::RuvediDevLanguage> platform::fromRawValue<tessaphone::RuvediDevLanguage>(
    std::string_view raw) {
    // A linear search over the ten packs. The unqualified rawValue call resolves to
    // tessaphone::rawValue by argument-dependent lookup.
    for (auto language : tessaphone::languageCases) {
        if (rawValue(language) == raw) return language;
    }
    return std::nullopt;
}
