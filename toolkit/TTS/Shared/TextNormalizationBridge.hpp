#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

/// The synthesis front end's one way into the text-normalisation library's written-to-spoken
/// grammars (`vesk_tn_fst` / `vesk_free_string`), shared by `VeskTextNormalizer` and
/// `EnglishTextNormalizer`.
///
/// The library reads its text up to the first NUL. So that nothing after a NUL is lost, callers
/// hand their text to `mapNulSeparatedPieces`, which calls them once per NUL-free piece and joins
/// the results with the NULs kept; `writtenToSpoken` then only ever sees NUL-free text.
namespace tessaphone::TextNormalizationBridge {

/// The library function's shape (`vesk_tn_fst`): a malloc'ed string released by
/// `vesk_free_string`, or NULL.
using LibraryFunction = char* (*)(const char* text, const char* lang);

/// The library's spoken form of one NUL-free text for a language code ("en", "zh", ...): the
/// returned string copied (ill-formed UTF-8 repaired) and released, or nothing when the library
/// returned NULL. Never throws for library failures (they read as NULL).
std::optional<std::string> writtenToSpoken(std::string_view text, std::string_view languageCode);

/// Splits the text at every NUL, maps each piece (possibly empty) and joins the results with one
/// NUL between each two, as in the input. Text without a NUL is mapped as one piece.
std::string mapNulSeparatedPieces(std::string_view text, const std::function<std::string(std::string_view)>& map);

/// Replaces the library function for the rest of the process (tests that need the library to
/// return NULL, the same text or another text); returns the previous one. `nullptr` restores the
/// real library. Strings the replacement returns must come from malloc.
LibraryFunction replaceLibraryFunctionForTesting(LibraryFunction function);

}  // namespace tessaphone::TextNormalizationBridge
