/*
 * Reads custom-vocabulary files in a JSON form or a line-based plain-text form and turns them into
 * a CustomVocabularyContext. Both loaders read through readVocabularyFile, which enforces the byte
 * limit, then hand the bytes to parseJson or parseSimpleFormat. Each term text and alias passes
 * through sanitizeVocabularyTerm, which collects warnings and, when a control character is
 * present, drops whitespace-like characters other than the plain space. Limits on term and alias
 * counts surface as FileError, and tokenizingMissingCtcTokens fills in CTC ids afterwards through
 * an encoder the caller supplies.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyJson.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

using Json = nlohmann::json;
namespace text = platform::text;

// The kind lets callers tell a size limit from an encoding failure without reading the message.
CustomVocabularyContext::FileError::FileError(Kind kind, std::string message)
    : tessaphone::Error(std::move(message)), kind_(kind) {}

CustomVocabularyContext::FileError CustomVocabularyContext::FileError::limitExceeded(std::string what) {
    return FileError(Kind::limitExceeded, "Custom vocabulary file too large: " + what);
}

CustomVocabularyContext::FileError CustomVocabularyContext::FileError::invalidUtf8(
    const std::filesystem::path& path) {
    return FileError(Kind::invalidUtf8, "Custom vocabulary file is not valid UTF-8: " + path.string());
}

// Terms are always written, but only the settings that are present; from_json treats a missing key
// as absent, so absent settings stay absent across a round trip.
void to_json(Json& json, const CustomVocabularyConfig& config) {
    json = Json::object();
    if (config.alpha) json["alpha"] = jsonNumber(*config.alpha);
    json["terms"] = config.terms;
    if (config.minCtcScore) json["minCtcScore"] = jsonNumber(*config.minCtcScore);
    if (config.minSimilarity) json["minSimilarity"] = jsonNumber(*config.minSimilarity);
    if (config.minCombinedConfidence)
        json["minCombinedConfidence"] = jsonNumber(*config.minCombinedConfidence);
    if (config.minTermLength) json["minTermLength"] = *config.minTermLength;
}

void from_json(const Json& json, CustomVocabularyConfig& config) {
    using namespace vocabularyjson;
    // These checks raise the same nlohmann exception types and codes the library uses (302 type
    // error, 403 missing key), so callers catching nlohmann::json exceptions see them too.
    if (!json.is_object()) throw Json::type_error::create(302, "the root must be an object", &json);
    const auto terms = json.find("terms");
    if (terms == json.end() || terms->is_null())
        throw Json::out_of_range::create(403, "key 'terms' not found", &json);
    if (!terms->is_array())
        throw Json::type_error::create(
            302, std::string("value of \"terms\" must be an array, but is ") + terms->type_name(), &*terms);
    // The term count is checked before any term is decoded, so an oversized list fails without
    // building a single term.
    if (terms->size() > CustomVocabularyContext::maxTerms)
        throw CustomVocabularyContext::FileError::limitExceeded(
            std::to_string(terms->size()) + " terms (at most " +
            std::to_string(CustomVocabularyContext::maxTerms) + ")");
    config.alpha = optionalFloat(json, "alpha");
    // Clearing first makes a reused config hold only this document's terms.
    config.terms.clear();
    config.terms.reserve(terms->size());
    for (const Json& term : *terms)
        config.terms.push_back(term.get<CustomVocabularyTerm>());
    config.minCtcScore = optionalFloat(json, "minCtcScore");
    config.minSimilarity = optionalFloat(json, "minSimilarity");
    config.minCombinedConfidence = optionalFloat(json, "minCombinedConfidence");
    config.minTermLength = optionalInteger(json, "minTermLength");
}

namespace detail {

namespace {

// LF, VT, FF and CR (0x0A through 0x0D), NEL, and the Unicode line and paragraph separators.
bool isNewlineScalar(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

/// NFD without its nonspacing marks: "Zoë" folds to "Zoe".
std::string foldDiacritics(std::string_view value) {
    std::u32string kept;
    for (const char32_t c : text::scalars(text::nfd(value)))
        if (text::scalar::generalCategory(c) != text::GeneralCategory::nonspacingMark) kept.push_back(c);
    // Mark-free scalars are recomposed, so text without nonspacing marks comes back canonically
    // equal to the input.
    return text::nfc(text::fromScalars(kept));
}

}  // namespace

// Control characters are looked for scalar by scalar. Only when one is found does the text get
// rebuilt grapheme by grapheme, keeping or dropping each cluster whole, judged by its first
// scalar. A newline or whitespace scalar drops the cluster, while the plain space is kept.
SanitizedTerm sanitizeVocabularyTerm(std::string_view input) {
    SanitizedTerm result;
    const auto& controls = text::CharacterSet::controlCharacters();
    bool hasControl = false;
    for (const char32_t c : text::scalars(input))
        hasControl = hasControl || controls.contains(c);
    if (hasControl) {
        result.warnings.emplace_back("contains control characters");
        for (const std::string_view character : text::characters(input)) {
            const char32_t first = text::decodeScalar(character, 0).scalar;
            if (first != U' ' && (isNewlineScalar(first) || text::scalar::isWhitespace(first))) continue;
            result.sanitized.append(character);
        }
    } else {
        result.sanitized = std::string(input);
    }
    // The remaining checks run on the cleaned text; only the control-character warning describes
    // the raw input.
    const std::u32string scalars = text::scalars(result.sanitized);
    // Folding removes nonspacing marks, so any such mark makes the folded text differ, as "Zoë"
    // against "Zoe".
    if (!text::canonicallyEqual(foldDiacritics(result.sanitized), result.sanitized))
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    bool hasDigit = false;
    bool hasUnusual = false;
    for (const char32_t c : scalars) {
        const auto category = text::scalar::generalCategory(c);
        hasDigit = hasDigit || category == text::GeneralCategory::decimalNumber;
        // Decimal digits are neither letters nor marks, so "4ever" gets both "contains numbers"
        // and "contains unusual characters".
        const bool usual = text::isLetterCategory(category) || text::isMarkCategory(category) ||
                           category == text::GeneralCategory::spaceSeparator || c == U'\t' || c == U'-' ||
                           c == U'\'';
        hasUnusual = hasUnusual || !usual;
    }
    if (hasDigit) result.warnings.emplace_back("contains numbers");
    if (hasUnusual) result.warnings.emplace_back("contains unusual characters");
    return result;
}

}  // namespace detail

namespace {

// Created once on first use; every log line of this file carries the "CustomVocabulary" category.
const AppLogger& logger() {
    static const AppLogger instance("CustomVocabulary");
    return instance;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

/// The cleaned, non-empty aliases; absent when none is left.
std::optional<std::vector<std::string>> cleanedAliases(
    const std::optional<std::vector<std::string>>& aliases) {
    if (!aliases) return std::nullopt;
    std::vector<std::string> cleaned;
    for (const std::string& alias : *aliases) {
        std::string sanitized = detail::sanitizeVocabularyTerm(alias).sanitized;
        // Order is kept and duplicates are not removed.
        if (!sanitized.empty()) cleaned.push_back(std::move(sanitized));
    }
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

// Turns the platform reader's file_too_large error into FileError limitExceeded naming the file
// and the limit; every other system error is rethrown unchanged.
std::string readVocabularyFile(const std::filesystem::path& file) {
    try {
        return platform::sys::readFile(file, CustomVocabularyContext::maxFileBytes);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::file_too_large)
            throw CustomVocabularyContext::FileError::limitExceeded(
                file.string() + " is larger than " + std::to_string(CustomVocabularyContext::maxFileBytes) +
                " bytes");
        throw;
    }
}

// Callers pass the count the list would reach after adding a term, so the term that would be
// number maxTerms + 1 throws.
void checkTermCount(size_t count) {
    if (count > CustomVocabularyContext::maxTerms)
        throw CustomVocabularyContext::FileError::limitExceeded(
            "more than " + std::to_string(CustomVocabularyContext::maxTerms) + " terms");
}

}  // namespace

// The file is read here only to pick the form, then read again by the chosen loader. An empty or
// whitespace-only file has no "{", so it goes to the plain-text loader and yields an empty list.
CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& file) {
    const std::string bytes = readVocabularyFile(file);
    const size_t first = bytes.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && bytes[first] == '{') return load(file);
    return loadFromSimpleFormat(file);
}

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& file) {
    return parseJson(readVocabularyFile(file));
}

CustomVocabularyContext CustomVocabularyContext::parseJson(std::string_view bytes) {
    // Syntax, type and limit errors all throw here, before any field of the context is set.
    const CustomVocabularyConfig config = Json::parse(bytes).get<CustomVocabularyConfig>();
    CustomVocabularyContext context;
    context.alpha = config.alpha.value_or(ContextBiasingConstants::defaultAlpha);
    context.minCtcScore = config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore);
    context.minSimilarity = config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity);
    context.minCombinedConfidence =
        config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence);
    // Absent settings fall back to the same defaults the struct's members carry, e.g.
    // minTermLength 3.
    context.minTermLength = config.minTermLength.value_or(3);

    // The terms are the user's own words: they go to the debug log only, the warnings carry counts.
    int64_t withWarnings = 0;
    int64_t skipped = 0;
    context.terms.reserve(config.terms.size());
    for (const CustomVocabularyTerm& term : config.terms) {
        const detail::SanitizedTerm cleaned = detail::sanitizeVocabularyTerm(term.text);
        // A term can be counted as questionable and still be kept; only an empty sanitized text
        // skips it.
        if (!cleaned.warnings.empty()) {
            ++withWarnings;
            logger().debug("Term '" + term.text + "': " + joined(cleaned.warnings, ", "));
        }
        if (cleaned.sanitized.empty()) {
            ++skipped;
            logger().debug("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        // tokenIds and ctcTokenIds are taken from the file as given; they are not recomputed for
        // the sanitized text.
        context.terms.emplace_back(cleaned.sanitized, term.weight, cleanedAliases(term.aliases),
                                   term.tokenIds, term.ctcTokenIds, term.minSimilarity);
    }
    // Example: with 2 flagged terms among 5, this logs "2 of 5 custom vocabulary terms have
    // questionable characters".
    if (withWarnings > 0)
        logger().warning(std::to_string(withWarnings) + " of " + std::to_string(config.terms.size()) +
                         " custom vocabulary terms have questionable characters");
    if (skipped > 0)
        logger().warning(std::to_string(skipped) +
                         " custom vocabulary terms are empty after sanitization, skipping");
    return context;
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& file) {
    return parseSimpleFormat(readVocabularyFile(file), file);
}

CustomVocabularyContext CustomVocabularyContext::parseSimpleFormat(std::string_view bytes,
                                                                   const std::filesystem::path& source) {
    // UTF-8 is checked over the whole buffer before any line is split, so one bad byte anywhere
    // refuses the file.
    if (!text::isValidUtf8(bytes)) throw FileError::invalidUtf8(source);
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);

    const auto& whitespaces = text::CharacterSet::whitespaces();
    CustomVocabularyContext context;
    for (const std::string& rawLine : text::components(bytes, text::CharacterSet::newlines())) {
        if (rawLine.empty()) continue;
        const std::string line =
            text::trimmingCharacters(rawLine, text::CharacterSet::whitespacesAndNewlines());
        // Only a "#" at the start of the trimmed line makes it a comment; a "#" later in a line
        // stays part of the term.
        if (line.empty() || line.starts_with('#')) continue;

        std::string termText;
        std::optional<std::vector<std::string>> aliases;
        // Only the first colon splits the line, so "A: b:c, d" gives the term "A" with the aliases
        // "b:c" and "d".
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            termText = line;
        } else {
            termText = text::trimmingCharacters(std::string_view(line).substr(0, colon), whitespaces);
            std::vector<std::string> pieces;
            for (const std::string& piece : text::components(std::string_view(line).substr(colon + 1),
                                                             text::CharacterSet::charactersIn(","))) {
                std::string trimmed = text::trimmingCharacters(piece, whitespaces);
                if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
            }
            // The limit counts non-empty pieces before they are sanitized, so "x: ,,," counts zero
            // aliases and yields no alias list.
            if (pieces.size() > maxListLength)
                throw FileError::limitExceeded("a line with " + std::to_string(pieces.size()) +
                                               " aliases (at most " + std::to_string(maxListLength) + ")");
            if (!pieces.empty()) aliases = std::move(pieces);
        }
        std::string sanitized = detail::sanitizeVocabularyTerm(termText).sanitized;
        // A term that is empty after sanitizing is skipped silently here, without the debug line
        // and warning count that the JSON path produces.
        if (sanitized.empty()) continue;
        checkTermCount(context.terms.size() + 1);
        // Plain-text terms get a fixed weight of 10 and no ids or own similarity; the list-level
        // thresholds keep their defaults.
        context.terms.emplace_back(std::move(sanitized), 10.0F, cleanedAliases(aliases));
    }
    return context;
}

CustomVocabularyContext::TokenizedContext CustomVocabularyContext::tokenizingMissingCtcTokens(
    const std::function<std::vector<int64_t>(std::string_view)>& encode) const {
    TokenizedContext result;
    // The copy keeps every list-level setting; only the terms are rebuilt, in their original
    // order.
    result.context = *this;
    result.context.terms.clear();
    result.context.terms.reserve(terms.size());
    for (const CustomVocabularyTerm& term : terms) {
        // A non-empty id list is kept as it is; an empty list counts as missing and is encoded
        // again.
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
            result.context.terms.push_back(term);
            continue;
        }
        std::vector<int64_t> ids = encode(term.text);
        if (ids.empty()) {
            // Dropped terms are reported by text. tokenizedCount counts only newly encoded terms,
            // not the ones kept with their own ids.
            result.droppedTerms.push_back(term.text);
            continue;
        }
        result.context.terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids),
                                          term.minSimilarity);
        ++result.tokenizedCount;
    }
    return result;
}

}  // namespace tessaphone
