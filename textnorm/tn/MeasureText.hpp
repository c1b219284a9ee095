#pragma once

// The measure taggers of German, Spanish, French, Hindi, Japanese and Chinese share one reading:
// a written number followed by a unit symbol, the candidates tried longest first. A language gives
// its unit table (tn/<code>/Measure+Units.cpp), its words and its rules as a `MeasureLanguage`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "textnorm/Text.hpp"

namespace wordshaper::tn {

/// A language's unit table: unit symbols (compared byte for byte) to their spoken forms, built once
/// on first use from any thread and read-only afterwards. Its iteration order means nothing.
template <class Info>
using UnitTable = std::unordered_map<std::string_view, Info>;

/// A unit's spoken forms: `singular` after an integer of magnitude one, `plural` after any other
/// number (decimals included).
struct UnitNames {
    std::string_view singular;
    std::string_view plural;
};

/// A unit's one spoken form, used after every number.
struct UnitWord {
    std::string_view spoken;
};

/// A unit's names after a count of one and after any other number.
struct MeasureNames {
    std::string_view one;
    std::string_view other;
};

inline MeasureNames measureNames(const UnitNames& unit) {
    return {unit.singular, unit.plural};
}
inline MeasureNames measureNames(const UnitWord& unit) {
    return {unit.spoken, unit.spoken};
}

struct MeasureLanguage {
    std::string_view minus;       // "minus", "menos", ...
    std::string_view point;       // "komma", "coma", ...
    std::string_view separators;  // ",." (',' else '.') or "." (Chinese)
    std::string (*number_to_words)(std::int64_t);
    std::string (*spell_digits)(std::string_view);
    /// The values the language's reader speaks; none: every value.
    bool (*in_range)(std::int64_t) = nullptr;
    /// The words of an integer count with its sign; none: `minus` and the number's words.
    std::string (*integer_words)(std::int64_t value, bool negative) = nullptr;
};

/// Reads the trimmed span `text` against its candidate units (longest first); none when no
/// candidate reads. The number before the unit holds only ASCII digits, ',', '.', U+0020 and
/// U+00A0 after an optional '-': a span with words in front is not a measure.
std::optional<std::string> parse_measure(
    std::string_view text, const std::vector<std::pair<std::string_view, MeasureNames>>& candidates,
    const MeasureLanguage& language);

/// The number part of a measure: the characters 0-9, "," and "." of the text, in order.
std::string number_part(std::string_view text);

/// A language's measure tagger: the trimmed text against the units `candidates` finds at its end
/// (tn/LookupTable.hpp's `tableCandidates` over the language's table), after the language's own
/// `first` reading of the trimmed text when it has one; none for an empty text. Inlined into each
/// language's tagger, so that its table and its first reading are called directly.
template <class Info>
[[gnu::always_inline]] inline std::optional<std::string> parse_measure_span(
    std::string_view text,
    std::vector<std::pair<std::string_view, const Info*>> (*candidates)(std::string_view),
    const MeasureLanguage& language, std::optional<std::string> (*first)(std::string_view) = nullptr) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    if (first != nullptr) {
        if (auto read = first(t)) return read;
    }
    std::vector<std::pair<std::string_view, MeasureNames>> named;
    for (const auto& [symbol, info] : candidates(t))
        named.emplace_back(symbol, measureNames(*info));
    return parse_measure(t, named, language);
}

}  // namespace wordshaper::tn
