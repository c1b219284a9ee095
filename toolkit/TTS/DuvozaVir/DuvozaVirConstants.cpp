/*
 * Defines the per-variant voice lists, each built once in a function-local static, and maps each
 * variant to its repository, default voice and voice list. It also converts DuvozaVirVersion to
 * and from its raw text. `fromRawValue` and `allCases` both walk `kAllVersions`, so a version
 * missing from that array can be neither parsed nor listed.
 */
#include "toolkit/TTS/DuvozaVir/DuvozaVirConstants.hpp"

#include <array>
#include <cstdio>

namespace tessaphone {

namespace {

/// prefix + three-digit number for each number of the ranges (inclusive), ascending.
void appendNumbered(std::vector<std::string>& names, const char* prefix,
                    std::initializer_list<std::pair<int, int>> ranges) {
    // Names come out in the order the ranges are given. A range whose first number exceeds its
    // last adds nothing.
    for (const auto& [first, last] : ranges) {
        for (int number = first; number <= last; ++number) {
            char text[16];
            // %03d pads to three digits, so 1 gives "zf_001" and 100 gives "zf_100". snprintf
            // truncates rather than overrunning the 16-byte buffer.
            std::snprintf(text, sizeof text, "%s%03d", prefix, number);
            names.emplace_back(text);
        }
    }
}

// This order is the order `allCases` reports.
constexpr std::array kAllVersions = {DuvozaVirVersion::legacy, DuvozaVirVersion::v3};

}  // namespace

namespace DuvozaVirConstants {

const std::vector<std::string>& englishVoices() {
    // The list also holds voices of other languages: "ef_dora" appears here and in the Spanish
    // list, and "jf_alpha" here and in the Japanese list.
    static const std::vector<std::string> voices = {
        "af_alloy",    "af_aoede",   "af_bella",    "af_heart",    "af_jessica", "af_kore",    "af_nicole",
        "af_nova",     "af_river",   "af_sarah",    "af_sky",      "am_adam",    "am_echo",    "am_eric",
        "am_fenrir",   "am_liam",    "am_michael",  "am_onyx",     "am_puck",    "am_santa",   "bf_alice",
        "bf_emma",     "bf_isabella", "bf_lily",    "bm_daniel",   "bm_fable",   "bm_george",  "bm_lewis",
        "ef_dora",     "em_alex",    "em_santa",    "ff_siwis",    "hf_alpha",   "hf_beta",    "hm_omega",
        "hm_psi",      "if_sara",    "im_nicola",   "jf_alpha",    "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
        "jm_kumo",     "pf_dora",    "pm_alex",     "pm_santa",    "zf_xiaobei", "zf_xiaoni",  "zf_xiaoxiao",
        "zf_xiaoyi",   "zm_yunjian", "zm_yunxi",    "zm_yunxia",   "zm_yunyang"};
    return voices;
}

const std::vector<std::string>& mandarinVoices() {
    // Built by an immediately invoked lambda on first call. The three unnumbered names come first,
    // then every zf_ number, then every zm_ number. The two range sets together cover each number
    // from 1 to 100 exactly once, so the list has 103 names and is ordered by prefix, not by
    // number. The Mandarin default "zf_001" is the first zf_ entry.
    static const std::vector<std::string> voices = [] {
        std::vector<std::string> names = {"af_maple", "af_sol", "bf_vale"};
        appendNumbered(names, "zf_",
                       {{1, 8}, {17, 19}, {21, 24}, {26, 28}, {32, 32}, {36, 36}, {38, 40}, {42, 44}, {46, 49},
                        {51, 51}, {59, 60}, {67, 67}, {70, 79}, {83, 88}, {90, 90}, {92, 94}, {99, 99}});
        appendNumbered(names, "zm_",
                       {{9, 16}, {20, 20}, {25, 25}, {29, 31}, {33, 35}, {37, 37}, {41, 41}, {45, 45}, {50, 50},
                        {52, 58}, {61, 66}, {68, 69}, {80, 82}, {89, 89}, {91, 91}, {95, 98}, {100, 100}});
        return names;
    }();
    return voices;
}

const std::vector<std::string>& japaneseVoices() {
    static const std::vector<std::string> voices = {"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
                                                    "jm_kumo"};
    return voices;
}

const std::vector<std::string>& spanishVoices() {
    static const std::vector<std::string> voices = {"ef_dora", "em_alex", "em_santa"};
    return voices;
}

const std::vector<std::string>& frenchVoices() {
    static const std::vector<std::string> voices = {"ff_siwis"};
    return voices;
}

const std::vector<std::string>& japaneseG2PFiles() {
    static const std::vector<std::string> files = {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"};
    return files;
}

}  // namespace DuvozaVirConstants

Repo repo(DuvozaVirVariant variant) {
    switch (variant) {
        // Only Mandarin and Japanese have their own repositories. English, Spanish and French fall
        // through to the shared one.
        case DuvozaVirVariant::mandarin: return Repo::duvozaVirZh;
        case DuvozaVirVariant::japanese: return Repo::duvozaVirJa;
        case DuvozaVirVariant::english:
        case DuvozaVirVariant::spanish:
        case DuvozaVirVariant::french: break;
    }
    return Repo::duvozaVir;
}

std::string_view defaultVoice(DuvozaVirVariant variant) {
    switch (variant) {
        case DuvozaVirVariant::english: return DuvozaVirConstants::defaultVoice;
        case DuvozaVirVariant::mandarin: return DuvozaVirConstants::defaultVoiceMandarin;
        case DuvozaVirVariant::japanese: return DuvozaVirConstants::defaultVoiceJapanese;
        case DuvozaVirVariant::spanish: return DuvozaVirConstants::defaultVoiceSpanish;
        case DuvozaVirVariant::french: return DuvozaVirConstants::defaultVoiceFrench;
    }
    // Reached only for a value outside the enumerators, such as a cast integer.
    return DuvozaVirConstants::defaultVoice;
}

const std::vector<std::string>& knownVoices(DuvozaVirVariant variant) {
    switch (variant) {
        case DuvozaVirVariant::english: return DuvozaVirConstants::englishVoices();
        case DuvozaVirVariant::mandarin: return DuvozaVirConstants::mandarinVoices();
        case DuvozaVirVariant::japanese: return DuvozaVirConstants::japaneseVoices();
        case DuvozaVirVariant::spanish: return DuvozaVirConstants::spanishVoices();
        case DuvozaVirVariant::french: return DuvozaVirConstants::frenchVoices();
    }
    // The same fallback as `defaultVoice`: a value that matches no enumerator gets the English
    // list.
    return DuvozaVirConstants::englishVoices();
}

bool useVoicesSubdir(DuvozaVirVariant variant) {
    // True for exactly the two variants that `repo` sends to their own repositories.
    return variant == DuvozaVirVariant::mandarin || variant == DuvozaVirVariant::japanese;
}

std::string_view rawValue(DuvozaVirVersion version) {
    // Any value other than v3 yields "legacy".
    return version == DuvozaVirVersion::v3 ? "v3" : "legacy";
}

}  // namespace tessaphone

template <>
std::optional<tessaphone::DuvozaVirVersion> platform::fromRawValue<tessaphone::DuvozaVirVersion>(std::string_view raw) {
    // Exact, case-sensitive match against each raw value, so "V3" yields nullopt.
    for (const auto version : tessaphone::kAllVersions)
        if (tessaphone::rawValue(version) == raw) return version;
    return std::nullopt;
}

template <>
std::span<const tessaphone::DuvozaVirVersion> platform::allCases<tessaphone::DuvozaVirVersion>() {
    return tessaphone::kAllVersions;
}
