#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

/// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"), as used by "Retry-After", "Last-Modified" and
/// "If-Range": the pattern "EEE, dd MMM yyyy HH:mm:ss zzz" with English names.
namespace platform::net {

/// The instant of an HTTP date, or nothing when the text does not match the pattern. The weekday must
/// be one of the seven English abbreviations (it is not checked against the date); the day may have one
/// or two digits; the zone is "GMT" or "UTC", optionally followed by an offset "+hh:mm" / "-hh:mm" /
/// "+hhmm". Names compare without regard to case.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text);

/// The HTTP date of an instant, in GMT, to whole seconds.
std::string formatHTTPDate(std::chrono::system_clock::time_point time);

}  // namespace platform::net
