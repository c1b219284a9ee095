#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/TTS/SSML/SSMLTypes.hpp"

/// Expands the SSML elements phoneme (by its own text), sub (by its alias) and say-as (by the
/// say-as interpreter's words) in place and returns the plain text with one phonetic override per
/// phoneme element. Everything else (other markup, elements without their required attribute,
/// the outer one of nested elements, entities) stays as written; no spaces are added or removed.
namespace tessaphone::SSMLProcessor {

SSMLProcessingResult process(std::string_view text);

/// The number of words closed before the byte offset `index` (the text is counted up to there).
/// Word characters: letters (Alphabetic first scalar), numbers (numeric first scalar), the
/// phonetic apostrophes ' ʼ ‛ ‵ ′ and emoji; any other character closes an open word.
int64_t countWordsBeforeIndex(std::string_view text, std::size_t index);

/// `countWordsBeforeIndex` at each of the ascending offsets, in one pass over the text.
std::vector<int64_t> countWordsBeforeIndices(std::string_view text, std::span<const std::size_t> indices);

/// The phoneme tokens of a ph value: trimmed of spaces and tabs, then split at spaces (U+0020)
/// without empty pieces; a value without a space is one token, even when empty.
std::vector<std::string> tokenizePhonemes(std::string_view ph);

/// Whether any scalar of the character has the Emoji_Presentation or the Emoji property.
bool isEmoji(std::string_view character);

}  // namespace tessaphone::SSMLProcessor
