#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaphone {

/// The Kokoro phoneme vocabulary ("vocab.json"): one token id per single-character phoneme. An
/// immutable value.
struct DuvozaVirVocab {
    /// Character (its UTF-8 text) to token id.
    std::unordered_map<std::string, int32_t> map;

    /// Reads "vocab.json": a JSON object whose one-character members with integer values are the
    /// entries; other members are ignored. Throws DuvozaVirError vocabMissing, vocabParseFailed (also
    /// for an id outside the 32-bit range, which is never wrapped), read and JSON errors.
    static DuvozaVirVocab load(const std::filesystem::path& url);

    /// [0, the ids of the known scalars, 0]; throws phonemeSequenceTooLong above 510 scalars.
    std::vector<int32_t> encode(std::string_view phonemes) const;

    /// The text of every token.
    std::set<std::string> tokens() const;
    /// The tokens that are neither letters, numbers nor white space: the punctuation a phonemizer keeps.
    std::set<std::string> punctuation() const;

    /// The number of Unicode scalars.
    static int64_t phonemeLength(std::string_view phonemes);
};

}  // namespace tessaphone
