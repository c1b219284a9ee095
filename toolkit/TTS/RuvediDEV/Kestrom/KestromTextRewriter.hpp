#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tessaphone {

/// The word-level rewriter of the Kestrom front end. `rewriteText` cuts the normaliser's scalars into
/// words at spaces and replaces words, or short runs of words, that a speech model would misread:
/// amounts with scale words, digit runs, card endings, ranks, numbers and currency, dash- and
/// underscore-separated digit groups, e-mail and web addresses, abbreviations, stretched words and
/// words joined by "/", "+" or "@". Each rule returns replacement text or declines; the first rule
/// that accepts a word wins, and a word no rule takes comes back as written. Groups below a thousand stay as
/// digits (the model reads them); only scale words, units, signs and separators are written out, and
/// identifiers are spelled digit by digit. A word is a run of Unicode scalars without spaces.
namespace KestromTextRewriter {

using Word = std::u32string;
using WordView = std::u32string_view;

/// Whether the scalar is one of ! ? . : , ; and U+2026.
bool isPunctuation(char32_t scalar);
/// (body, suffix): the suffix is the longest run of trailing punctuation.
std::pair<Word, Word> splitSuffix(WordView word);
/// The scalars when every one is punctuation (an empty input too).
std::optional<Word> suffix(WordView scalars);
/// Drops "-", then writes each scalar as a word (digits as digit words), space-separated.
std::string spell(WordView scalars);

/// The number in words (digit groups with scale words) and the trailing punctuation.
std::optional<std::pair<std::string, Word>> numberWords(WordView scalars);
/// Leading-zero identifiers, ranges and numbers (with a trailing word after a hyphen).
std::optional<std::string> numbers(WordView word);
/// Amounts with a currency sign before or after.
std::optional<std::string> currency(WordView word);
/// Phone numbers and codes read group by group; the count is the words consumed.
std::optional<std::pair<std::string, int>> digitRun(std::span<const Word> words);
/// "ending in -4242" and the like; `previous` is the last piece output so far.
std::optional<std::pair<std::string, int>> endingIn(const std::optional<std::string>& previous,
                                                    std::span<const Word> words);

/// The driver: the words of `scalars` (cut at every space, empty pieces kept), rewritten and joined
/// with single spaces.
std::string rewriteText(std::u32string_view scalars);

/// Digit groups separated by "-" or "_" (not dates): short groups as written, long ones digit by digit.
std::optional<std::string> dashedDigits(WordView word);
/// local@domain.tld read out ("jane dot doe at mail dot example dot I-O").
std::optional<std::string> emails(WordView word);
/// Web addresses whose last label is a top-level domain, with an optional http(s) scheme and path.
std::optional<std::string> urls(WordView word);
/// Ranks, months, days and a few short forms ("Jan." gives "January").
std::optional<std::string> abbreviations(WordView word);
/// Stretched words shortened ("Sooo!" gives "So!").
std::optional<std::string> elongations(WordView word);

enum class Currency { dollar, euro, pound, yen, cent };
/// The currency of a sign scalar ($ € £ ¥ ¢).
std::optional<Currency> currencyOfSign(char32_t scalar);
/// (currency, amount) when the word starts or ends with a currency sign.
std::optional<std::pair<Currency, Word>> splitSymbol(WordView body);
/// "<number in words> <scale> <plural unit>", when the number reads with nothing after it.
std::optional<std::string> withScale(WordView number, const std::string& scale, Currency currency);

}  // namespace KestromTextRewriter

}  // namespace tessaphone
