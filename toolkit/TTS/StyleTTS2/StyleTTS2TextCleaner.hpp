#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

/// The StyleTTS2 symbol table: the pad "$" (id 0), 16 punctuation characters (1-16, the last a space),
/// the ASCII letters (17-68) and 108 IPA symbols (69-176). Symbols are user-perceived characters
/// compared in NFC, so "'" with U+0329 is one symbol and a decomposed ç is id 78. Built once, on
/// first use, thread-safely.
namespace tessaphone::StyleTTS2TextCleaner {

inline constexpr std::string_view padSymbol = "$";
/// ;:,.!?¡¿—…"«»“” and a space.
inline constexpr std::string_view punctuation =
    ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
inline constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
std::string_view ipaLetters();

/// Every symbol in id order.
const std::vector<std::string>& symbols();
/// Symbol (NFC) to id.
const std::map<std::string, int32_t, std::less<>>& dictionary();
int64_t vocabularySize();

/// The ids of the text's symbols, the pad first when `prependPad`; unknown symbols are dropped.
std::vector<int32_t> encode(std::string_view text, bool prependPad);

}  // namespace tessaphone::StyleTTS2TextCleaner
