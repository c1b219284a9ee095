#pragma once

#include <string_view>

/// The application's plain console lines (the stand-in for the platform's
/// console logging): each call writes one line, as given, to standard error;
/// `printLine` writes one to standard output. Lines are written whole, with a
/// single write each, so lines of different threads never interleave.
namespace vesk::console {

void logLine(std::string_view line);
void printLine(std::string_view line);

}  // namespace vesk::console
