/*
 * Parses and formats the fixed-field date form: a three-letter weekday and comma, day,
 * three-letter month, four-digit year, hh:mm:ss, then GMT, converted to and from system_clock time
 * points. parseHTTPDate walks the text with small readers that each consume a matched prefix of
 * the string_view and fail otherwise. It then validates the fields and turns the civil date into
 * seconds since the epoch with daysFromCivil. formatHTTPDate goes the other way through gmtime_r
 * and the same name tables, so both directions spell the names identically.
 */
#include "platform/net/HTTPDate.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace platform::net {
namespace {

// The index order follows struct tm, where tm_wday 0 is Sunday and tm_mon 0 is January;
// formatHTTPDate indexes these arrays directly with those fields.
constexpr std::array<std::string_view, 7> weekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

/// Reads between `minDigits` and `maxDigits` decimal digits.
bool readNumber(std::string_view& text, std::size_t minDigits, std::size_t maxDigits, int& value) {
    std::size_t count = 0;
    value = 0;
    // Stops at maxDigits even if more digits follow and leaves them in the text, so an overlong
    // field fails at the next literal rather than here; at most four digits are read, so value
    // fits in an int.
    while (count < text.size() && count < maxDigits && text[count] >= '0' && text[count] <= '9') {
        value = value * 10 + (text[count] - '0');
        ++count;
    }
    if (count < minDigits) return false;
    text.remove_prefix(count);
    return true;
}

bool readLiteral(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal)) return false;
    text.remove_prefix(literal.size());
    return true;
}

template <std::size_t N>
bool readName(std::string_view& text, const std::array<std::string_view, N>& names, int& index) {
    // Only the first three characters are compared, case-insensitively, so a spelled-out name
    // leaves its remaining letters behind and then fails at the literal that follows.
    if (text.size() < 3) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (equalsIgnoringCase(text.substr(0, 3), names[i])) {
            index = static_cast<int>(i);
            text.remove_prefix(3);
            return true;
        }
    }
    return false;
}

/// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Counts years from March so that the leap day falls at the end of the year. Tracing the epoch
    // itself: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and
    // 4*146097+135080 is 719468, so the result is 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text) {
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!readName(text, weekdays, weekday) || !readLiteral(text, ", ")) return std::nullopt;
    if (!readNumber(text, 1, 2, day) || !readLiteral(text, " ")) return std::nullopt;
    if (!readName(text, months, month) || !readLiteral(text, " ")) return std::nullopt;
    if (!readNumber(text, 4, 4, year) || !readLiteral(text, " ")) return std::nullopt;
    if (!readNumber(text, 2, 2, hour) || !readLiteral(text, ":")) return std::nullopt;
    if (!readNumber(text, 2, 2, minute) || !readLiteral(text, ":")) return std::nullopt;
    if (!readNumber(text, 2, 2, second) || !readLiteral(text, " ")) return std::nullopt;
    // readName gave a zero-based index, while daysInMonth and daysFromCivil expect months 1 to 12.
    ++month;
    // A second of 60 passes this check and is simply added to the total, so it lands on the first
    // second of the next minute.
    if (day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    if (text.size() < 3 ||
        !(equalsIgnoringCase(text.substr(0, 3), "GMT") || equalsIgnoringCase(text.substr(0, 3), "UTC"))) {
        return std::nullopt;
    }
    text.remove_prefix(3);
    int64_t offsetSeconds = 0;
    // An optional numeric offset may follow the zone name: a sign, one or two hour digits, an
    // optional colon, then exactly two minute digits, and nothing after them.
    if (!text.empty()) {
        const char sign = text.front();
        if (sign != '+' && sign != '-') return std::nullopt;
        text.remove_prefix(1);
        int offsetHours = 0, offsetMinutes = 0;
        if (!readNumber(text, 1, 2, offsetHours)) return std::nullopt;
        readLiteral(text, ":");
        if (!text.empty() && !readNumber(text, 2, 2, offsetMinutes)) return std::nullopt;
        if (!text.empty() || offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        // Subtracting the offset turns the stated local time into UTC: with +02:00, offsetSeconds
        // is 7200 and a stated 10:00 becomes 08:00.
        offsetSeconds = (sign == '+' ? 1 : -1) * (offsetHours * 3600 + offsetMinutes * 60);
    }
    const int64_t seconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string formatHTTPDate(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    // gmtime_r breaks the time down in UTC, which matches the fixed GMT suffix whatever the
    // process's local time zone is.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekdays[parts.tm_wday].data(),
                  parts.tm_mday, months[parts.tm_mon].data(), parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace platform::net
