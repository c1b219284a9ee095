#pragma once

// The measure taggers of German, Spanish, French, Hindi, Japanese and Chinese share one reading:
// a written number followed by a unit symbol, the candidates tried longest first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wordshaper::tn {

/// A unit's names after a count of one and after any other number.
struct MeasureNames {
    std::string_view one;
    std::string_view other;
};

struct MeasureLanguage {
    std::string_view minus;       // "minus", "menos", ...
    std::string_view point;       // "komma", "coma", ...
    std::string_view separators;  // ",." (',' else '.') or "." (Chinese)
    std::string (*number_to_words)(std::int64_t);
    std::string (*spell_digits)(std::string_view);
    bool (*in_range)(std::int64_t);  // values the language's reader speaks
    /// The words of an integer count (its sign already applied by the caller's language).
    std::string (*integer_words)(std::int64_t value, bool negative);
};

/// Reads the trimmed span `text` against its candidate units (longest first); none when no
/// candidate reads. The number before the unit holds only ASCII digits, ',', '.', U+0020 and
/// U+00A0 after an optional '-': a span with words in front is not a measure.
std::optional<std::string> parse_measure(
    std::string_view text, const std::vector<std::pair<std::string_view, MeasureNames>>& candidates,
    const MeasureLanguage& language);

}  // namespace wordshaper::tn
