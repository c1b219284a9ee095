/*
 * Speaks Japanese dates. The shared date reader gets the Japanese settings plus parse_kanji_date,
 * which reads year, month and day written with the 年, 月 and 日 signs. Days use the traditional
 * readings of day_to_romaji and months add "gatsu". Years use the plain cardinal words.
 */
#include "textnorm/tn/ja/Date.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/DateSteps.hpp"
#include "textnorm/tn/ja/Numbers.hpp"

namespace wordshaper::tn::ja::date {

namespace {

constexpr std::string_view YEAR_SIGN = "\u5e74";   // 年
constexpr std::string_view MONTH_SIGN = "\u6708";  // 月
constexpr std::string_view DAY_SIGN = "\u65e5";    // 日

std::string day_words(std::uint32_t day) { return day_to_romaji(day); }
std::string year_words(std::string_view, std::uint32_t year) { return number_to_words(year); }
std::string decade_words(std::string_view, std::uint32_t value) { return number_to_words(value); }

// The year template "{y} nen {m} {d}" is also filled directly by parse_kanji_date, so a change to
// it changes both paths.
const DateLanguage JAPANESE = {"{} nen dai", decade_words, day_words, month_to_romaji, year_words,
                               "{y} nen {m} {d}", "{m} {d}", false, DateFieldOrder::YearMonthDay};

// "2024年1月1日"; text after "日" is kept beside the reading ("2024年1月1日です").
std::optional<std::string> parse_kanji_date(std::string_view t) {
    const auto y = t.find(YEAR_SIGN);
    if (y == std::string_view::npos) return std::nullopt;
    const auto year = read_u32_field(t.substr(0, y));
    if (!year) return std::nullopt;
    const std::string_view afterYear = t.substr(y + YEAR_SIGN.size());
    const auto m = afterYear.find(MONTH_SIGN);
    if (m == std::string_view::npos) return std::nullopt;
    const auto month = read_u32_field(afterYear.substr(0, m));
    // Only the month range is checked here; the day's range is left to read_day_field.
    if (!month || *month < 1 || *month > 12) return std::nullopt;
    std::string_view dayText = afterYear.substr(m + MONTH_SIGN.size());
    std::string_view after;
    // When 日 is present, whatever follows it is kept. Without 日, the trimmed remainder must be the
    // whole day, so "2024年1月1" still reads.
    if (const auto d = dayText.find(DAY_SIGN); d != std::string_view::npos) {
        after = dayText.substr(d + DAY_SIGN.size());
        dayText = dayText.substr(0, d);
    } else {
        dayText = trim(dayText);
    }
    const auto day = read_day_field(dayText);
    if (!day) return std::nullopt;
    // For example, "2024年1月1日です" fills the template with "tsuitachi", the month reading and the
    // year words, and keeps "です" beside the result.
    return with_kept_text(
        fill_date_template(JAPANESE.withYear, day_to_romaji(*day), month_to_romaji(*month), number_to_words(*year)),
        after);
}

}  // namespace

std::string day_to_romaji(std::uint32_t day) {
    // Days 1 to 10, 14, 20 and 24 have irregular readings. Every other value is the cardinal plus
    // "nichi", e.g. 15 gives number_to_words(15) + " nichi". No range check is made here.
    switch (day) {
        case 1: return "tsuitachi";
        case 2: return "futsuka";
        case 3: return "mikka";
        case 4: return "yokka";
        case 5: return "itsuka";
        case 6: return "muika";
        case 7: return "nanoka";
        case 8: return "youka";
        case 9: return "kokonoka";
        case 10: return "tooka";
        case 14: return "juu yokka";
        case 20: return "hatsuka";
        case 24: return "ni juu yokka";
        default: return number_to_words(day) + " nichi";
    }
}

std::string month_to_romaji(std::uint32_t month) { return number_to_words(month) + " gatsu"; }

std::optional<std::string> parse(std::string_view text) {
    return parse_date(text, JAPANESE, parse_kanji_date, nullptr);
}

}  // namespace wordshaper::tn::ja::date
