/*
 * Formats dates, durations and download sizes for display. Date formatters come from ICU skeletons
 * in the default locale, each created once on first use, and format falls back to an ISO date
 * whenever a formatter is null. Day headings compare calendar days in local time.
 */
#include "app/Views/Brand/DayLabel.hpp"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vesk {

namespace {

using Formatter = std::unique_ptr<icu::DateFormat>;

Formatter skeleton(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    Formatter formatter(icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(pattern),
                                                                   icu::Locale::getDefault(), status));
    // On failure the formatter is left null, which format turns into the ISO fallback.
    if (U_FAILURE(status)) formatter.reset();
    return formatter;
}

const Formatter& weekday() {
    static const Formatter formatter = skeleton("EEEE");
    return formatter;
}
const Formatter& monthDay() {
    static const Formatter formatter = skeleton("MMMMd");
    return formatter;
}
const Formatter& monthDayYear() {
    static const Formatter formatter = skeleton("MMMMdyyyy");
    return formatter;
}
const Formatter& time() {
    // Not checked for failure here; a null result also falls back to ISO in format.
    static const Formatter formatter(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
    return formatter;
}

int64_t milliseconds(DayLabel::Date date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

QString format(const Formatter& formatter, DayLabel::Date date) {
    if (!formatter) return QDateTime::fromMSecsSinceEpoch(milliseconds(date)).toString(Qt::ISODate);
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(milliseconds(date)), text);
    // ICU's buffer is UTF-16, the same layout as QChar, so it is copied directly.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString DayLabel::string(Date date, Date now) {
    const QDate day = QDateTime::fromMSecsSinceEpoch(milliseconds(date)).date();
    const QDate today = QDateTime::fromMSecsSinceEpoch(milliseconds(now)).date();
    // Counts from the date to today; future dates give negative counts and fall into the weekday
    // branch.
    const qint64 days = day.daysTo(today);
    if (days == 0) return QStringLiteral("Today");
    if (days == 1) return QStringLiteral("Yesterday");
    if (days < 7) return format(weekday(), date);
    if (day.year() == today.year()) return format(monthDay(), date);
    return format(monthDayYear(), date);
}

QString DayLabel::timeString(Date date) {
    return format(time(), date);
}

QString DurationText::string(double seconds) {
    // llround rounds halves away from zero: 59.5 becomes 60, which prints "1:00".
    const auto whole = static_cast<long long>(std::llround(seconds));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

QString ClockText::string(double seconds) {
    // Negative input clamps to 0; 75.9 truncates to 75, which prints "01:15".
    const long long whole = std::max(0LL, static_cast<long long>(std::trunc(seconds)));
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

long long ProgressText::percent(double fraction) {
    // Adding 1e-7 lifts 28.999999… back to 29 before flooring.
    return static_cast<long long>(std::floor(fraction * 100 + 1e-7));
}

QString ProgressText::megabytes(int64_t bytes) {
    // The threshold is 999,500 so that sizes which would round to "1000 KB" print "1 MB" instead;
    // 999,499 bytes stays "999 KB".
    if (bytes >= 999'500)
        return QString::number(static_cast<long long>(std::llround(double(bytes) / 1e6))) +
               QStringLiteral(" MB");
    // The floor of 1 makes 400 bytes print "1 KB" rather than "0 KB".
    return QString::number(std::max(1LL, static_cast<long long>(std::llround(double(bytes) / 1e3)))) +
           QStringLiteral(" KB");
}

}  // namespace vesk
