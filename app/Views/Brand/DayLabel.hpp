#pragma once

#include <QString>
#include <chrono>

namespace vesk {

/// Day headings and clock times of the history and failed-recording rows, in
/// the user's locale and time zone. GUI thread only (the formatters are
/// built once and shared).
namespace DayLabel {

using Date = std::chrono::system_clock::time_point;

/// "Today", "Yesterday", the weekday's name for the days before that (and for
/// days ahead), then the month and day within the current year, else month,
/// day and year. Days are counted between the starts of the calendar days.
QString string(Date date, Date now = std::chrono::system_clock::now());

/// The clock time of the date in the user's short style.
QString timeString(Date date);

}  // namespace DayLabel

namespace DurationText {

/// Minutes and seconds of a duration, "m:ss", rounded to the nearest second
/// (halves away from zero): 95.4 gives "1:35", 59.5 gives "1:00".
QString string(double seconds);

}  // namespace DurationText

namespace ClockText {

/// A running clock, "mm:ss": the whole minutes and remaining seconds of the
/// truncated seconds (never below 0), minutes uncapped: 75.9 s reads 01:15,
/// 3725 s reads 62:05.
QString string(double seconds);

}  // namespace ClockText

namespace ProgressText {

/// Whole percent of a fraction, truncated. Progress comes in whole hundredths, and a small
/// allowance keeps 0.29 at 29 although 0.29 × 100 is a hair under 29 in binary.
long long percent(double fraction);

/// A download's size in decimal units, rounded: "612 MB", or "48 KB" below a megabyte (at least 1 KB).
QString megabytes(int64_t bytes);

}  // namespace ProgressText

}  // namespace vesk
