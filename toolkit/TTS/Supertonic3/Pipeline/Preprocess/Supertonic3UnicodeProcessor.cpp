/*
 * Turns raw text into model token ids. normalize runs a fixed sequence: NFKD decomposition,
 * dropping scalars in four code-point ranges, literal replacement tables in array order,
 * collapsing doubled quote marks, collapsing whitespace runs to one space, trimming, and appending
 * a full stop unless the text already ends in a closing mark. encode checks each language,
 * normalizes the text, wraps it in <lang> tags, maps each scalar through `indexer`, truncates to
 * the fixed width and builds a matching mask. preprocess and taggedLength reuse normalize, so
 * their lengths agree with what encode sees before truncation.
 */
#include "toolkit/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "platform/text/CharacterSet.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

namespace tessaphone {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Applied in this order, with each entry as its own full pass; the targets become plain ASCII or a
// space, and the whitespace collapse later merges those spaces.
constexpr std::array<Pair, 17> symbolReplacements = {{
    {"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "},  {"\u201C", "\""}, {"\u201D", "\""},
    {"\u2018", "'"}, {"\u2019", "'"}, {"\u00B4", "'"}, {"`", "'"}, {"[", " "},       {"]", " "},
    {"|", " "},      {"/", " "},      {"#", " "},      {"\u2192", " "}, {"\u2190", " "},
}};

constexpr std::array<std::string_view, 5> decorativeSymbols = {"\u2665", "\u2606", "\u2661", "\u00A9", "\\"};

// Runs after the symbol table, so "a@b" becomes "a at b"; the e.g. and i.e. forms match only when
// followed by a comma.
constexpr std::array<Pair, 3> expressionReplacements = {{
    {"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "},
}};

// Runs before the whitespace collapse and removes a single space only: "a  ," becomes "a ," and
// the collapse keeps it that way.
constexpr std::array<Pair, 7> spacesBeforePunctuation = {{
    {" ,", ","}, {" .", "."}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}, {" '", "'"},
}};

/// Literal replace-all, one left-to-right pass.
std::string replacingAll(std::string_view text, std::string_view search, std::string_view replacement) {
    // Matches do not overlap and the output is not rescanned, so replacing "''" with "'" in "''''"
    // gives "''". Every search used here is non-empty; an empty one would be found at the same
    // position forever.
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    while (true) {
        const size_t found = text.find(search, start);
        if (found == std::string_view::npos) break;
        result.append(text.substr(start, found - start));
        result.append(replacement);
        start = found + search.size();
    }
    result.append(text.substr(start));
    return result;
}

// Scalars in any of these four inclusive ranges are removed outright, not replaced by a space.
bool isEmojiOrPictograph(char32_t scalar) {
    return (scalar >= 0x2600 && scalar <= 0x27BF) || (scalar >= 0x1F1E6 && scalar <= 0x1F1FF) ||
           (scalar >= 0x1F300 && scalar <= 0x1F64F) || (scalar >= 0x1F680 && scalar <= 0x1FAFF);
}

// Returns nullopt for a pattern that fails to compile, and normalize then skips that step.
std::optional<platform::text::Regex> compiled(std::string_view pattern) {
    try {
        return platform::text::Regex(pattern);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace

std::string Supertonic3UnicodeProcessor::normalize(std::string_view input) {
    std::u32string kept;
    // Decomposing first means compatibility forms, such as full-width letters and ligatures, reach
    // the tables in their plain form.
    for (const char32_t scalar : platform::text::scalars(platform::text::nfkd(input)))
        if (!isEmojiOrPictograph(scalar)) kept.push_back(scalar);
    std::string text = platform::text::fromScalars(kept);

    for (const auto& [search, replacement] : symbolReplacements) text = replacingAll(text, search, replacement);
    for (const auto symbol : decorativeSymbols) text = replacingAll(text, symbol, "");
    for (const auto& [search, replacement] : expressionReplacements) text = replacingAll(text, search, replacement);
    for (const auto& [search, replacement] : spacesBeforePunctuation) text = replacingAll(text, search, replacement);
    for (const std::string_view pair : {"\"\"", "''", "``"}) {
        while (text.find(pair) != std::string::npos) text = replacingAll(text, pair, pair.substr(1));
    }

    // [\s] is \s as a bracketed set, which ICU loops without a backtrack entry per character.
    static const auto whitespaceRun = compiled("[\\s]+");
    // Runs after all replacements, so the spaces they insert collapse too; newlines and tabs
    // become single spaces.
    if (whitespaceRun) text = whitespaceRun->replaceAll(text, " ");
    text = platform::text::trimmingCharacters(text, platform::text::CharacterSet::whitespacesAndNewlines());

    static const auto closingMark = compiled(
        "[.!?;:,'\"\\u201C\\u201D\\u2018\\u2019)\\]}\\u2026\\u3002\\u300D\\u300F\\u3011\\u3009\\u300B\\u203A\\u00BB]$");
    // "Hello" becomes "Hello.", while "Hi!" and text ending in a closing bracket or quote stay as
    // they are. Empty text stays empty, which encode reports as emptyText.
    if (!text.empty() && closingMark && !closingMark->isMatch(text)) text += ".";
    return text;
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    const std::string tag(lang);
    return "<" + tag + ">" + normalize(text) + "</" + tag + ">";
}

int64_t Supertonic3UnicodeProcessor::taggedLength(std::string_view text, std::string_view lang) {
    // Counts scalars, the unit encode maps to ids: "Hi" in "en" is 4 + 3 ("Hi.") + 5 = 12.
    return static_cast<int64_t>(platform::text::scalars(preprocess(text, lang)).size());
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<int64_t>& lengths,
                                                                               int64_t maxLen) {
    std::vector<std::vector<std::vector<float>>> masks;
    masks.reserve(lengths.size());
    // A negative maxLen gives empty rows instead of an invalid size.
    const int64_t width = std::max<int64_t>(maxLen, 0);
    for (const int64_t length : lengths) {
        std::vector<float> row(static_cast<size_t>(width), 0.0f);
        // Lengths are clamped to 0..width: lengths {3, 7} with maxLen 5 give the rows 1,1,1,0,0
        // and 1,1,1,1,1.
        std::fill_n(row.begin(), std::clamp<int64_t>(length, 0, width), 1.0f);
        // Each text gets a 1 × width matrix, which is where the extra level of nesting comes from.
        masks.push_back({std::move(row)});
    }
    return masks;
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                         const std::vector<std::string>& languages) const {
    // Checked first, so mismatched lists fail before any language or text is looked at.
    if (texts.size() != languages.size())
        throw std::invalid_argument("Supertonic3 encode needs one language per text (" + std::to_string(texts.size()) +
                                    " texts, " + std::to_string(languages.size()) + " languages)");
    const auto& available = Supertonic3Constants::availableLanguages();
    const int64_t width = Supertonic3Constants::textTFixed;
    Encoded encoded;
    std::vector<int64_t> lengths;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& language = languages[i];
        // Checked for each text in order, before that text is normalized, so the first bad pair
        // throws and nothing is returned.
        if (std::find(available.begin(), available.end(), language) == available.end())
            throw Supertonic3Error::unsupportedLanguage(language);
        const std::string normalized = normalize(texts[i]);
        if (normalized.empty()) throw Supertonic3Error::emptyText();
        const std::u32string tagged =
            platform::text::scalars("<" + language + ">" + normalized + "</" + language + ">");
        // Longer tagged text is silently cut to the fixed width here; callers that must refuse it
        // compare taggedLength first.
        const int64_t length = std::min<int64_t>(static_cast<int64_t>(tagged.size()), width);
        std::vector<int64_t> row(static_cast<size_t>(width), 0);
        for (int64_t j = 0; j < length; ++j) {
            const auto value = static_cast<size_t>(tagged[static_cast<size_t>(j)]);
            // Scalar value v indexes the table directly, and values at or past its end get -1;
            // positions after the text stay 0.
            row[static_cast<size_t>(j)] = value < indexer.size() ? indexer[value] : -1;
        }
        encoded.ids.push_back(std::move(row));
        lengths.push_back(length);
    }
    encoded.mask = mask(lengths, width);
    return encoded;
}

}  // namespace tessaphone
