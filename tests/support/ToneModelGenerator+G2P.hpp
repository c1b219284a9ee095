#pragma once

// Grapheme-to-phoneme models of speech synthesis (ToneModelGenerator+G2P.cpp)
//
// Not tone models, but the same kind of designed set: a Kokoro repository whose neural models spell
// known phonemes for known words, run by the real interpreter.
//
// English ("g2p_vocab.json", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"): "a".."z" and "'" have
// the input ids 4..30 (ids 1, 2, 3 start, end and unknown); each letter's id is also its output id,
// spelling `g2pLetterPhoneme(letter)` ("'" and the id 31 spell nothing). The encoder gives the
// one-hot rows of the ids ([1, L, 32]); the decoder reads, for its last position, the encoder row
// `position_ids - 1` (the next grapheme) through a [32, 32] table: a letter to itself, the end id to
// the end id, anything else to 31. So "cat" decodes to k æ t, and an unknown grapheme vanishes.
//
// Multilingual ("MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"): byte ids
// (byte + 3); the encoder gives their one-hot rows ([1, L, 259]); the decoder reads encoder row
// m - 1 + 7 (past a seven-byte tag such as "<fra>: "), answers the end id 1 once past the word (the
// mask's sum), and otherwise the byte through a table: "c" and "q" become "k", "h" becomes id 2
// (dropped), every other byte stays. So "chat" comes back "kat" and "été" stays "été".

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct G2PToneModelOptions {
    /// Write "bos_token_id", "eos_token_id" and "unk_token_id" (with their default values).
    bool optionalIds = true;
    /// The largest L the English encoder's "input_ids" accepts ([1, 1...bound]).
    int64_t maxInputLength = 64;
    /// An English decoder that picks the phoneme of "a" at every step (never the end id).
    bool decoderNeverEnds = false;
    /// A multilingual decoder that picks the byte "a" at every step (never the end id).
    bool multilingualNeverEnds = false;
};

/// The English model's phoneme token of a letter "a".."z" (a -> "æ", c -> "k", ...).
std::string g2pLetterPhoneme(char letter);
/// The concatenated phonemes the English model gives a lower-case word of "a".."z" and "'".
std::string g2pExpectedPhonemes(std::string_view word);

void writeG2PToneModel(const std::filesystem::path& folder, const G2PToneModelOptions& options = {});
void writeMultilingualG2PToneModel(const std::filesystem::path& folder, const G2PToneModelOptions& options = {});

/// A lexicon cache file: "lower" and "caseSensitive", each word's pronunciation cut into one token per
/// Unicode scalar.
void writeG2PLexiconCache(const std::filesystem::path& file,
                          const std::vector<std::pair<std::string, std::string>>& lower,
                          const std::vector<std::pair<std::string, std::string>>& caseSensitive,
                          const std::vector<std::string>& hAspire = {});

/// The Kokoro repository of grapheme-to-phoneme assets: both neural models and the lexicon caches
/// "us_lexicon_cache.json", "gb_lexicon_cache.json", "fr_lexicon_cache.json" and "es_lexicon_cache.json".
struct G2PLexiconEntries {
    std::vector<std::pair<std::string, std::string>> lower;
    std::vector<std::pair<std::string, std::string>> caseSensitive;
};
const G2PLexiconEntries& kokoroUsLexicon();
const G2PLexiconEntries& kokoroGbLexicon();
/// The French lexicon ("fr_lexicon_cache.json"), whose "hAspire" list is `kokoroFrHAspire`.
const G2PLexiconEntries& kokoroFrLexicon();
const std::vector<std::string>& kokoroFrHAspire();
/// The Spanish lexicon ("es_lexicon_cache.json").
const G2PLexiconEntries& kokoroEsLexicon();
void writeKokoroG2PRepository(const std::filesystem::path& folder, const G2PToneModelOptions& options = {});

}  // namespace tessaphone::testing
